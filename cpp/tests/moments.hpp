#ifndef DALVENOR_TEST_MOMENTS_HPP
#define DALVENOR_TEST_MOMENTS_HPP

// Monte Carlo checks of conditional draws against a Gaussian's moments.

// clang-format off
// Stan's Eigen plugins must be seen before any other Eigen include.
#include <stan/math/prim/mat/fun/Eigen.hpp>
// clang-format on

#include <gtest/gtest.h>

#include <boost/random/additive_combine.hpp>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace dalvenor_test {

// The mean and covariance the draws should have.
struct conditional {
  Eigen::VectorXd mean;
  Eigen::MatrixXd covariance;
};

// Each sample mean, and each sample variance or with `all_covariances` each
// covariance, within 5 Monte Carlo standard errors of the expected one.
inline void expect_moments(const std::vector<Eigen::VectorXd>& draws,
                           const conditional& expected, bool all_covariances,
                           const std::string& what) {
  const double n = draws.size();
  const Eigen::Index T = expected.mean.size();
  Eigen::VectorXd mean = Eigen::VectorXd::Zero(T);
  for (const Eigen::VectorXd& d : draws) mean += d / n;
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Zero(T, T);
  for (const Eigen::VectorXd& d : draws)
    covariance += (d - mean) * (d - mean).transpose() / (n - 1);
  const Eigen::MatrixXd& S = expected.covariance;
  for (Eigen::Index i = 0; i < T; ++i) {
    EXPECT_NEAR(expected.mean(i), mean(i), 5 * std::sqrt(S(i, i) / n) + 1e-12)
        << what << ", mean " << i;
    for (Eigen::Index j = all_covariances ? 0 : i; j <= i; ++j)
      EXPECT_NEAR(
          S(i, j), covariance(i, j),
          5 * std::sqrt((S(i, i) * S(j, j) + S(i, j) * S(i, j)) / n) + 1e-12)
          << what << ", covariance " << i << ", " << j;
  }
}

// Draws of a collapsed model's generated quantities (`size` of them) at
// theta = (mu, alpha, rho, ...) through write_array with rstan's engine.
template <typename Model>
std::vector<Eigen::VectorXd> generated_draws(const Model& model,
                                             const std::vector<double>& theta,
                                             int count, unsigned seed,
                                             int size) {
  boost::ecuyer1988 rng(seed);
  // mu, then the positive parameters on the log scale.
  std::vector<double> u = {theta[0]};
  for (std::size_t j = 1; j < theta.size(); ++j)
    u.push_back(std::log(theta[j]));
  std::vector<int> no_integers;
  std::vector<Eigen::VectorXd> draws;
  for (int k = 0; k < count; ++k) {
    std::vector<double> vars;
    model.write_array(rng, u, no_integers, vars);
    EXPECT_EQ(vars.size(), theta.size() + size);
    for (std::size_t j = 0; j < theta.size(); ++j)
      EXPECT_NEAR(vars[j], theta[j], 1e-12);
    draws.push_back(
        Eigen::Map<Eigen::VectorXd>(vars.data() + theta.size(), size));
  }
  return draws;
}

}  // namespace dalvenor_test

#endif
