#ifndef DALVENOR_CPP_FUZZ_DIFFERENTIAL_HPP
#define DALVENOR_CPP_FUZZ_DIFFERENTIAL_HPP

// Shared by the differential fuzz targets: bytes become a small valid data
// set and a parameter point; a model's log density and gradient there are
// compared with a long-double reference, with a relative tolerance that
// grows with the condition of the covariance the density solves against
// (for the marginal model times the cancellation in its residual).
// A mismatch, a refusal of a point whose covariance is well-conditioned,
// and anything but a standard exception with a message abort.

// clang-format off
#include "fuzz_model.hpp"
#include "../tests/long_double_reference.hpp"
// clang-format on

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <stan/model/log_prob_grad.hpp>
#include <string>
#include <vector>

namespace dalvenor_fuzz {

constexpr int max_differential_extent = 8;

// Beyond this condition the long-double literal formula itself keeps fewer
// than about 7 digits, so only the absence of crashes is checked.
constexpr long double max_compared_condition = 1e12L;

inline double fuzzed_in(FuzzedDataProvider& bytes, double lo, double hi) {
  return bytes.ConsumeFloatingPointInRange<double>(lo, hi);
}

// N and T from 1 to 8, points 0.05 to 3 apart, x with about half its
// entries zero and the others on [-1, 1], y_mean on [-5, 5], y_sigma
// log-uniform on [1e-3, 3], and proper prior settings.
inline dalvenor_test::data_set fuzzed_data_set(FuzzedDataProvider& bytes) {
  const int N = bytes.ConsumeIntegralInRange(1, max_differential_extent);
  const int T = bytes.ConsumeIntegralInRange(1, max_differential_extent);
  dalvenor_test::data_set data = dalvenor_test::valid_data(N, T);
  double at = fuzzed_in(bytes, -5, 5);
  for (double& v : data["t"].values) {
    v = at;
    at += fuzzed_in(bytes, 0.05, 3);
  }
  for (double& v : data["x"].values)
    v = bytes.ConsumeBool() ? 0.0 : fuzzed_in(bytes, -1, 1);
  for (double& v : data["y_mean"].values) v = fuzzed_in(bytes, -5, 5);
  for (double& v : data["y_sigma"].values)
    v = std::exp(fuzzed_in(bytes, std::log(1e-3), std::log(3.0)));
  data["mu_df"] =
      dalvenor_test::int_scalar(bytes.ConsumeIntegralInRange(1, 10));
  data["mu_mean"] = dalvenor_test::real_scalar(fuzzed_in(bytes, -3, 3));
  data["mu_sd"] = dalvenor_test::real_scalar(fuzzed_in(bytes, 0.1, 5));
  data["rho_mean"] = dalvenor_test::real_scalar(fuzzed_in(bytes, 0, 3));
  data["rho_sd"] = dalvenor_test::real_scalar(fuzzed_in(bytes, 0.1, 2));
  data["alpha_mean"] = dalvenor_test::real_scalar(fuzzed_in(bytes, 0, 3));
  data["alpha_sd"] = dalvenor_test::real_scalar(fuzzed_in(bytes, 0.1, 2));
  return data;
}

// The marginal model's priors drawn from their families: mu normal or
// student_t, alpha and rho any of the three, with numbers that make them
// proper.
inline void fuzz_priors(FuzzedDataProvider& bytes,
                        dalvenor_test::data_set& data) {
  for (const char* name : {"mu", "alpha", "rho"}) {
    const bool real_line = std::string(name) == "mu";
    const int family = bytes.ConsumeIntegralInRange(1, real_line ? 2 : 3);
    dalvenor_test::set_prior(
        data, name, family,
        {fuzzed_in(bytes, 0.5, 10), fuzzed_in(bytes, -3, 3),
         fuzzed_in(bytes, 0.1, 5)});
  }
}

// (mu, log alpha, log rho) on [-5, 5] x [-2, 1.5]^2, then `extra` values on
// [-5, 5].
inline std::vector<double> fuzzed_point(FuzzedDataProvider& bytes,
                                        std::size_t extra) {
  std::vector<double> u = {fuzzed_in(bytes, -5, 5), fuzzed_in(bytes, -2, 1.5),
                           fuzzed_in(bytes, -2, 1.5)};
  for (std::size_t i = 0; i < extra; ++i) u.push_back(fuzzed_in(bytes, -5, 5));
  return u;
}

// max(1, |size| / |value|) in the maximum norm: how much rounding of the
// terms of `size` can grow relative to `value` by cancellation. Infinite
// for a zero value.
inline long double cancellation(const dalvenor_test::long_vector& size,
                                const dalvenor_test::long_vector& value) {
  const long double largest = value.cwiseAbs().maxCoeff();
  if (!(largest > 0)) return std::numeric_limits<long double>::infinity();
  return std::max(1.0L, size.cwiseAbs().maxCoeff() / largest);
}

// What the marginal likelihood's value and gradient lose besides the
// condition of C: the cancellation in the residual r = y_mean - mu x 1 and
// in v = x' C^-1 r, whose square enters the gradient (componentwise, as
// (|y_mean| + |mu| |x 1|) against |r| and |x|' |C^-1 r| against |v|).
inline long double marginal_cancellation(const dalvenor_test::long_data& d,
                                         const dalvenor_test::long_matrix& C,
                                         long double mu) {
  const dalvenor_test::long_vector s = d.x.rowwise().sum();
  const dalvenor_test::long_vector r = d.y - mu * s;
  const dalvenor_test::long_vector a = C.ldlt().solve(r);
  return cancellation(d.y.cwiseAbs() + std::fabs(mu) * s.cwiseAbs(), r) *
         cancellation(d.x.cwiseAbs().transpose() * a.cwiseAbs(),
                      d.x.transpose() * a);
}

// Relative tolerance for a result computed in double against a covariance
// of condition `condition`. The gradient's traces cancel beyond what the
// condition says: 100 eps kappa was once exceeded by 4 % on a well-posed
// case (kept as a seed), so the factor is 1000.
inline double tolerance(long double condition) {
  return 1e-9 +
         1e3 * std::numeric_limits<double>::epsilon() * double(condition);
}

// Aborts, with both values printed, unless |value - reference| stays
// within `relative` of max(1, |reference|).
inline void expect_near(const char* what, long double reference, double value,
                        double relative, long double condition) {
  const long double error = std::fabs(value - reference);
  if (error <= relative * std::max(1.0L, std::fabs(reference))) return;
  std::fprintf(stderr,
               "%s: model %.17g, reference %.17Lg, relative error %.3Lg, "
               "tolerance %.3g, condition %.3Lg\n",
               what, value, reference,
               error / std::max(1.0L, std::fabs(reference)), relative,
               condition);
  fail("the model disagrees with the long-double reference");
}

// The same for a gradient, in the maximum norm.
inline void expect_near(const char* what,
                        const std::vector<long double>& reference,
                        const std::vector<double>& value, double relative,
                        long double condition) {
  if (value.size() != reference.size()) fail("a gradient of the wrong length");
  long double scale = 1;
  for (long double g : reference) scale = std::max(scale, std::fabs(g));
  for (std::size_t k = 0; k < value.size(); ++k) {
    const std::string label =
        std::string(what) + ", coordinate " + std::to_string(k);
    const long double error = std::fabs(value[k] - reference[k]);
    if (error > relative * scale)
      expect_near(label.c_str(), reference[k] / scale, value[k] / scale,
                  relative, condition);
  }
}

inline std::vector<long double> to_long(const std::vector<double>& u) {
  return std::vector<long double>(u.begin(), u.end());
}

// The complete density with the Jacobian and the autodiff gradient of the
// proportional one (which differs by constants only).
template <typename Model>
double density_and_gradient(const Model& model, std::vector<double> u,
                            std::vector<double>& gradient) {
  std::vector<int> no_integers;
  const double value =
      model.template log_prob<false, true>(u, no_integers, nullptr);
  stan::model::log_prob_grad<true, true>(model, u, no_integers, gradient);
  return value;
}

// Runs `evaluate`; a refusal is a finding unless the covariance is too
// ill-conditioned to be factored (`may_refuse`). Returns whether it ran.
template <typename Evaluate>
bool evaluated(Evaluate&& evaluate, bool may_refuse) {
  try {
    evaluate();
    return true;
  } catch (const std::exception& e) {
    if (e.what() == nullptr || e.what()[0] == '\0')
      fail("an exception without a message");
    if (!may_refuse) {
      std::fprintf(stderr, "refused: %s\n", e.what());
      fail("a point with a well-conditioned covariance was refused");
    }
    return false;
  }
}

// The model's complete density and gradient at u, compared with
// `reference` (of the unconstrained point in long double, giving a
// long_density) where the condition allows.
template <typename Model, typename Reference>
void check_density(const Model& model, const std::vector<double>& u,
                   Reference&& reference, long double condition,
                   bool may_refuse) {
  std::vector<double> gradient;
  double value = 0;
  if (!evaluated([&] { value = density_and_gradient(model, u, gradient); },
                 may_refuse) ||
      !(condition <= max_compared_condition))
    return;
  const dalvenor_test::long_density expected = reference(to_long(u));
  const double relative = tolerance(condition);
  expect_near("log density", expected.value, value, relative, condition);
  expect_near("gradient of the log density", expected.gradient, gradient,
              relative, condition);
}

}  // namespace dalvenor_fuzz

#endif
