// Accuracy of the marginal likelihood (src/model_linRegGP_marginal_gp.cpp)
// where the noise is tiny beside the signal: its value and gradient against
// a long-double reference, in both spaces and down to y_sigma = 1e-8, where
// the textbook Woodbury form loses most digits and C itself is too
// ill-conditioned to factor in double.

// clang-format off
#include <model_linRegGP_marginal.hpp>
#include "long_double_reference.hpp"
#include "model_fixture.hpp"
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

using dalvenor_test::data_set;
using dalvenor_test::long_result;
using model_linRegGP_marginal_namespace::model_linRegGP_marginal;

// N measurements over T points 1 apart of the curve 0.4 + sin(t / 2), with
// noise of sd `sigma`: dense weights on [0, 1] where N > T, windows
// averaging 1 to 4 consecutive cells where N < T.
data_set tiny_noise_data(int N, int T, double sigma, unsigned seed) {
  std::mt19937 rng(seed);
  data_set data = dalvenor_test::valid_data(N, T);
  std::vector<double> x(size_t(N) * T, 0.0), y(N, 0.0);
  for (int n = 0; n < N; ++n) {
    const int width = N > T ? T : 1 + rng() % 4;
    const int start = N > T ? 0 : rng() % (T - width + 1);
    for (int i = start; i < start + width; ++i)
      x[size_t(i) * N + n] =
          N > T ? dalvenor_test::draw_uniform(rng, 0, 1) : 1.0 / width;
  }
  for (int n = 0; n < N; ++n) {
    for (int i = 0; i < T; ++i)
      y[n] += x[size_t(i) * N + n] * (0.4 + std::sin(i / 2.0));
    y[n] += sigma * dalvenor_test::draw_uniform(rng, -1.7, 1.7);
  }
  data["x"] = dalvenor_test::real_matrix(N, T, x);
  data["y_mean"] = dalvenor_test::real_array(y);
  data["y_sigma"] = dalvenor_test::real_array(std::vector<double>(N, sigma));
  return dalvenor_test::marginal_data(data);
}

// |value - reference| / max(1, |reference|).
double relative_error(long double reference, double value) {
  return double(std::fabs(value - reference) /
                std::max(1.0L, std::fabs(reference)));
}

// The digits left depend on the noise against the signal and, where N < T
// and rho is long beside the spacing, on how nearly singular K is; each row
// bounds the relative error of the value and of each gradient coordinate.
struct accuracy_case {
  int N, T;
  double rho, sigma;
  double value_tolerance, gradient_tolerance;
};

const accuracy_case accuracy_cases[] = {
    {12, 5, 0.9, 1e-2, 1e-14, 1e-14}, {12, 5, 0.9, 1e-4, 1e-12, 1e-13},
    {12, 5, 0.9, 1e-6, 1e-10, 1e-11}, {12, 5, 0.9, 1e-8, 1e-8, 1e-8},
    {8, 12, 3.0, 1e-2, 1e-11, 1e-11}, {8, 12, 3.0, 1e-4, 1e-7, 1e-7},
    {8, 12, 3.0, 1e-6, 1e-10, 1e-10}, {8, 12, 3.0, 1e-8, 1e-9, 1e-8},
};

TEST(MarginalAccuracy, TinyNoiseKeepsTheDigitsTheConditioningAllows) {
  const double mu = 0.4, alpha = 1.3;
  for (const accuracy_case& c : accuracy_cases) {
    const std::string row = "N = " + std::to_string(c.N) +
                            ", T = " + std::to_string(c.T) +
                            ", y_sigma = " + dalvenor_test::streamed(c.sigma);
    const data_set data = tiny_noise_data(c.N, c.T, c.sigma, 7);
    const dalvenor_test::long_data d = dalvenor_test::to_long_data(data);
    const long_result reference =
        dalvenor_test::structured_log_likelihood(d, mu, alpha, c.rho);
    // The dense formula, which loses digits with 1/y_sigma^2 even in long
    // double, vouches for the structured one where the noise is not tiny.
    if (c.sigma >= 1e-4) {
      const long_result literal =
          dalvenor_test::literal_log_likelihood(d, mu, alpha, c.rho);
      EXPECT_LE(relative_error(reference.value, double(literal.value)), 1e-11)
          << row;
      for (int k = 0; k < 3; ++k)
        EXPECT_LE(
            relative_error(reference.gradient[k], double(literal.gradient[k])),
            1e-10)
            << row << ", coordinate " << k;
    }
    stan::io::array_var_context context = dalvenor_test::to_context(data);
    const model_linRegGP_marginal model(context);
    double gradient[3];
    const double value = model.log_likelihood(mu, alpha, c.rho, gradient);
    EXPECT_LE(relative_error(reference.value, value), c.value_tolerance) << row;
    for (int k = 0; k < 3; ++k)
      EXPECT_LE(relative_error(reference.gradient[k], gradient[k]),
                c.gradient_tolerance)
          << row << ", coordinate " << k;
    // Without the gradient the value is the same.
    EXPECT_EQ(model.log_likelihood(mu, alpha, c.rho), value) << row;
  }
}

// Six points 0.05 apart under rho = 4.5: K's eigenvalues fall from 5 to
// below long double's rounding (its Cholesky factor fails even there), the
// noise is 1e-3 on most measurements and the weights take both signs, so
// v = x' C^-1 r reaches 8e6 and a form v' K v with K rounded in double
// would lose eps |K| |v|^2, about 1e-2, of an alpha gradient near 440.
TEST(MarginalAccuracy, NearlySingularKernelKeepsTheGradient) {
  const int N = 8, T = 6;
  data_set data = dalvenor_test::valid_data(N, T);
  data["t"] = dalvenor_test::real_array({5, 5.05, 5.1, 5.15, 5.2, 5.25});
  // Column-major; the last three measurements see only the last point.
  data["x"] =
      dalvenor_test::real_matrix(N, T, {1,   0,  -1, 0,  0,    0,  0,  0,  //
                                        0,   0,  0,  0,  0,    0,  0,  0,  //
                                        0.1, 0,  -1, 0,  0,    0,  0,  0,  //
                                        0,   0,  -1, -1, -0.1, 0,  0,  0,  //
                                        0,   -1, -1, 0,  0,    0,  0,  0,  //
                                        0,   0,  0,  0,  0.6,  -1, -1, -1});
  data["y_mean"] =
      dalvenor_test::real_array({0.5, 5, -5, -5, -1.2, -5, -5, -5});
  data["y_sigma"] =
      dalvenor_test::real_array({1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 5e-3, 3});
  data = dalvenor_test::marginal_data(data);
  const double mu = 0.5, alpha = 0.94, rho = 4.5;
  const long_result reference = dalvenor_test::literal_log_likelihood(
      dalvenor_test::to_long_data(data), mu, alpha, rho);
  stan::io::array_var_context context = dalvenor_test::to_context(data);
  const model_linRegGP_marginal model(context);
  double gradient[3];
  const double value = model.log_likelihood(mu, alpha, rho, gradient);
  EXPECT_LE(relative_error(reference.value, value), 1e-12);
  for (int k = 0; k < 3; ++k)
    EXPECT_LE(relative_error(reference.gradient[k], gradient[k]), 1e-7)
        << "coordinate " << k << ": model " << gradient[k] << ", reference "
        << double(reference.gradient[k]);
}

}  // namespace
