// The kernels (src/include/kernel*.hpp): each covariance against its
// written-out formula, its length-scale derivative against central
// differences, the spectral densities against the covariance's Fourier
// transform, and the periodic series against the covariance it sums to.

// clang-format off
#include <stan/math/prim/mat/fun/Eigen.hpp>
#include <stan/math/prim/mat.hpp>
#include <kernel.hpp>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using dalvenor::kernel::kernel_choice;

const double pi = std::acos(-1.0);

struct kernel_case {
  std::string name;
  kernel_choice kernel;
  // The covariance as a textbook writes it, alpha = theta[0], rho = theta[1].
  std::function<double(double d, const double* theta)> formula;
};

std::vector<kernel_case> kernel_cases() {
  return {
      {"se", {1, 0},
       [](double d, const double* p) {
         return p[0] * p[0] * std::exp(-d * d / (2 * p[1] * p[1]));
       }},
      {"matern32", {2, 0},
       [](double d, const double* p) {
         const double r = std::sqrt(3.0) * std::fabs(d) / p[1];
         return p[0] * p[0] * (1 + r) * std::exp(-r);
       }},
      {"matern52", {3, 0},
       [](double d, const double* p) {
         const double r = std::sqrt(5.0) * std::fabs(d) / p[1];
         return p[0] * p[0] * (1 + r + r * r / 3) * std::exp(-r);
       }},
      {"periodic", {4, 2.5},
       [](double d, const double* p) {
         const double s = std::sin(pi * std::fabs(d) / 2.5);
         return p[0] * p[0] * std::exp(-2 * s * s / (p[1] * p[1]));
       }},
      {"se + periodic", {5, 2.5},
       [](double d, const double* p) {
         const double s = std::sin(pi * d / 2.5);
         return p[0] * p[0] * std::exp(-d * d / (2 * p[1] * p[1])) +
                p[2] * p[2] * std::exp(-2 * s * s / (p[3] * p[3]));
       }},
  };
}

const double distances[] = {0, 0.3, -0.7, 1.9, 4.2};
const double parameters[][4] = {
    {1.3, 0.8, 0.6, 1.1}, {0.4, 2.5, 1.7, 0.5}, {2.0, 0.35, 0.9, 3.0}};

TEST(Kernel, CovarianceMatchesItsFormula) {
  for (const kernel_case& c : kernel_cases())
    for (const double* theta : parameters)
      for (double d : distances) {
        const double expected = c.formula(d, theta);
        EXPECT_NEAR(c.kernel.covariance(d, theta), expected,
                    1e-14 * (1 + expected))
            << c.name << " at d = " << d;
        const long double long_theta[] = {theta[0], theta[1], theta[2],
                                          theta[3]};
        EXPECT_NEAR(c.kernel.covariance<long double>(d, long_theta), expected,
                    1e-14 * (1 + expected))
            << c.name << " in long double at d = " << d;
      }
}

// The derivatives the marginal model's gradient takes: dK_k/drho_k from the
// kernel, dK_k/dalpha_k as 2 K_k / alpha_k, against central differences of
// the summed covariance in each parameter.
TEST(Kernel, DerivativesMatchCentralDifferences) {
  const std::vector<double> t = {0.1, 0.5, 1.7, 3.2, 3.3};
  for (const kernel_case& c : kernel_cases())
    for (const double* theta : parameters) {
      std::vector<Eigen::MatrixXd> parts, rho_derivatives;
      const Eigen::MatrixXd K = dalvenor::kernel::covariance_with_derivatives(
          c.kernel, t, theta, &parts, &rho_derivatives);
      EXPECT_LT((K - dalvenor::kernel::covariance_matrix<double>(
                         c.kernel, t, t, theta))
                    .cwiseAbs()
                    .maxCoeff(),
                1e-15)
          << c.name;
      // The exact model's squared sines, taken once, give the same bits.
      const Eigen::MatrixXd squared_sines =
          dalvenor::kernel::periodic_squared_sines(c.kernel, t);
      std::vector<Eigen::MatrixXd> from_sines, rho_from_sines;
      dalvenor::kernel::covariance_with_derivatives(
          c.kernel, t, theta, &from_sines, &rho_from_sines, &squared_sines);
      for (int k = 0; k < c.kernel.part_count(); ++k) {
        EXPECT_TRUE((from_sines[k].array() == parts[k].array()).all())
            << c.name;
        EXPECT_TRUE(
            (rho_from_sines[k].array() == rho_derivatives[k].array()).all())
            << c.name;
      }
      for (int p = 0; p < 2 * c.kernel.part_count(); ++p) {
        const double h = 1e-6 * theta[p];
        double up[4], down[4];
        std::copy(theta, theta + 4, up);
        std::copy(theta, theta + 4, down);
        up[p] += h;
        down[p] -= h;
        const Eigen::MatrixXd difference =
            (dalvenor::kernel::covariance_matrix<double>(c.kernel, t, t, up) -
             dalvenor::kernel::covariance_matrix<double>(c.kernel, t, t,
                                                         down)) /
            (2 * h);
        const Eigen::MatrixXd derivative =
            p % 2 == 0 ? Eigen::MatrixXd(2 * parts[p / 2] / theta[p])
                       : rho_derivatives[p / 2];
        EXPECT_LT((derivative - difference).cwiseAbs().maxCoeff(),
                  1e-7 * (1 + difference.cwiseAbs().maxCoeff()))
            << c.name << ", parameter " << p;
      }
    }
}

// The default kernel keeps the bits of the dependency's covariance, which
// the marginal model used before the kernels were written out.
TEST(Kernel, SquaredExponentialIsTheDependencysBitForBit) {
  const std::vector<double> t = {-1.25, 0.1, 0.5, 1.7, 3.2, 3.3, 10};
  for (const double* theta : parameters) {
    const Eigen::MatrixXd expected =
        stan::math::cov_exp_quad(t, theta[0], theta[1]);
    const Eigen::MatrixXd K = dalvenor::kernel::covariance_matrix<double>(
        kernel_choice{1, 0}, t, t, theta, -1, true);
    EXPECT_TRUE((K.array() == expected.array()).all());
  }
}

// S(omega) = integral of k(d) cos(omega d) over the line, by the trapezoid
// rule on [-D, D] where k has fallen below 1e-17 of k(0).
template <typename Kernel>
double fourier_transform(const Kernel& kernel, double omega, double alpha,
                         double rho, double D) {
  const int steps = 400000;
  const double h = 2 * D / steps;
  double sum = 0;
  for (int i = 0; i <= steps; ++i) {
    const double d = -D + i * h;
    const double weight = (i == 0 || i == steps) ? 0.5 : 1;
    sum += weight * kernel.covariance(d, alpha, rho) * std::cos(omega * d);
  }
  return sum * h;
}

template <typename Kernel>
void expect_spectral_density(const Kernel& kernel, const std::string& name,
                             double D_per_rho) {
  for (double rho : {0.5, 1.3})
    for (double omega : {0.0, 0.7, 2.1, 5.0}) {
      const double alpha = 1.4;
      const double S =
          std::exp(kernel.log_spectral_density(omega, alpha, rho));
      EXPECT_NEAR(S, fourier_transform(kernel, omega, alpha, rho,
                                       D_per_rho * rho),
                  1e-7 * S + 1e-12)
          << name << " at omega = " << omega << ", rho = " << rho;
      const double h = 1e-6;
      const double difference =
          (kernel.log_spectral_density(omega, alpha, rho * std::exp(h)) -
           kernel.log_spectral_density(omega, alpha, rho * std::exp(-h))) /
          (2 * h);
      EXPECT_NEAR(kernel.log_spectral_density_log_rho(omega, rho), difference,
                  1e-6 * (1 + std::fabs(difference)))
          << name;
    }
}

TEST(Kernel, SpectralDensitiesAreTheFourierTransforms) {
  expect_spectral_density(dalvenor::kernel::se{}, "se", 12);
  expect_spectral_density(dalvenor::kernel::matern32{}, "matern32", 30);
  expect_spectral_density(dalvenor::kernel::matern52{}, "matern52", 30);
}

// alpha^2 (q_0^2 + sum_j q_j^2 cos(j omega_0 d)) is the covariance, with
// the harmonics the truncation keeps at that rho, and the weights' log-rho
// derivative matches differences.
TEST(Kernel, PeriodicSeriesSumsToTheCovariance) {
  using series = dalvenor::kernel::periodic;
  const series kernel{2.5};
  for (double rho : {0.03, 0.15, 0.6, 2.0, 8.0}) {
    const int J = series::harmonics_for(rho, 1e-17, 500);
    EXPECT_LT(J, 500) << rho;
    const double h = 1e-6;
    std::vector<double> log_weight, slope, above, below;
    const int count = std::max(J, 12);
    series::log_series_weights(count, rho, &log_weight, &slope);
    series::log_series_weights(count, rho * std::exp(h), &above);
    series::log_series_weights(count, rho * std::exp(-h), &below);
    for (double d : distances) {
      double sum = std::exp(log_weight[0]);
      for (int j = 1; j <= J; ++j)
        sum += std::exp(log_weight[j]) * std::cos(j * kernel.fundamental() * d);
      EXPECT_NEAR(0.81 * sum, kernel.covariance(d, 0.9, rho), 1e-14)
          << "rho = " << rho << ", d = " << d;
    }
    // Against the library's Bessel functions, of which the recurrence's
    // weights are the scaled values (where I_j(z) stays finite).
    const double z = 1 / (rho * rho);
    for (int j : {0, 1, 4, 12}) {
      if (z > 700) break;
      const double scaled =
          (j == 0 ? 1 : 2) * boost::math::cyl_bessel_i(j, z) * std::exp(-z);
      EXPECT_NEAR(std::exp(log_weight[j]), scaled, 1e-13 * scaled)
          << "rho = " << rho << ", j = " << j;
    }
    for (int j : {0, 1, 4}) {
      const double difference = (above[j] - below[j]) / (2 * h);
      EXPECT_NEAR(slope[j], difference, 1e-6 * (1 + std::fabs(difference)))
          << "rho = " << rho << ", j = " << j;
    }
  }
}

}  // namespace
