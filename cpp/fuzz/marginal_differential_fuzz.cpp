// Differential fuzz target for the marginal model: at a random small data
// set and point, its likelihood (value and closed-form gradient) against
// the literal dense formula in long double, and its complete density and
// autodiff gradient against the priors, that likelihood and the Jacobian. Every
// valid data set has a positive definite covariance of y_mean, so no point may
// be refused.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "differential.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using model_linRegGP_marginal_namespace::model_linRegGP_marginal;
  FuzzedDataProvider bytes(data, size);
  dalvenor_test::data_set set =
      dalvenor_test::marginal_data(dalvenor_fuzz::fuzzed_data_set(bytes));
  dalvenor_fuzz::fuzz_priors(bytes, set);
  const std::vector<double> u = dalvenor_fuzz::fuzzed_point(bytes, 0);
  const double mu = u[0], alpha = std::exp(u[1]), rho = std::exp(u[2]);

  stan::io::array_var_context context = dalvenor_test::to_context(set);
  const model_linRegGP_marginal model(context);
  const dalvenor_test::long_data d = dalvenor_test::to_long_data(set);
  dalvenor_test::long_matrix C =
      d.x * dalvenor_test::long_kernel(d.t, alpha, rho) * d.x.transpose();
  C.diagonal() += d.sigma.cwiseAbs2();
  const long double condition = dalvenor_test::condition_number(C) *
                                dalvenor_fuzz::marginal_cancellation(d, C, mu);
  const bool compared = condition <= dalvenor_fuzz::max_compared_condition;
  const double relative = dalvenor_fuzz::tolerance(condition);

  std::vector<double> gradient(3);
  double value = 0;
  if (dalvenor_fuzz::evaluated(
          [&] {
            value = model.log_likelihood(mu, alpha, rho, gradient.data());
          },
          false) &&
      compared) {
    const dalvenor_test::long_result reference =
        dalvenor_test::literal_log_likelihood(d, mu, alpha, rho);
    dalvenor_fuzz::expect_near("log likelihood", reference.value, value,
                               relative, condition);
    dalvenor_fuzz::expect_near(
        "gradient of the log likelihood",
        std::vector<long double>(reference.gradient, reference.gradient + 3),
        gradient, relative, condition);
  }

  dalvenor_fuzz::check_density(
      model, u,
      [&](const std::vector<long double>& v) {
        return dalvenor_test::marginal_log_density(set, v);
      },
      condition, false);
  stan::math::recover_memory();
  return 0;
}
