#ifndef DALVENOR_TREND_HPP
#define DALVENOR_TREND_HPP

// Stan's Eigen plugins must be seen before any other Eigen include.
// clang-format off
#include <stan/math/prim/mat/fun/Eigen.hpp>
// clang-format on

#include <cmath>
#include <data_reader.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

namespace dalvenor {

/**
 * A trend in the curve's mean: P covariates over the T points (the columns
 * of H) whose coefficients beta ~ normal(beta_mean, diag(beta_sd^2)) are
 * Gaussian, so that the collapsed models integrate them out exactly with
 * the curve: its prior becomes normal(mu + H beta_mean, K + G G') with
 * G = H diag(beta_sd). The trend's covariance is constant in (mu, alpha,
 * rho), so the likelihood's gradient keeps its form. P = 0 is no trend.
 */
struct trend {
  int P = 0;
  Eigen::MatrixXd H;          // T x P
  Eigen::VectorXd beta_mean;  // P
  Eigen::VectorXd beta_sd;    // P

  /** The entries `P`, `H`, `beta_mean` and `beta_sd` as read. */
  static trend read(const data_values& data) {
    trend out;
    out.P = data.integer("P");
    out.H = data.matrix("H");
    out.beta_mean = data.vector("beta_mean");
    out.beta_sd = data.vector("beta_sd");
    return out;
  }

  /**
   * The checks of transformed data: covariates and prior means finite, prior
   * scales positive and finite, so that the prior is proper.
   * @throw std::domain_error naming the first entry that fails
   */
  void check() const {
    for (Eigen::Index j = 0; j < H.cols(); ++j)
      for (Eigen::Index i = 0; i < H.rows(); ++i)
        if (!std::isfinite(H(i, j)))
          fail("H[" + std::to_string(i + 1) + ", " + std::to_string(j + 1) +
               "] is " + text(H(i, j)) + ", but must be finite");
    for (Eigen::Index k = 0; k < P; ++k) {
      if (!std::isfinite(beta_mean(k)))
        fail("beta_mean[" + std::to_string(k + 1) + "] is " +
             text(beta_mean(k)) + ", but must be finite for a proper prior");
      if (!(beta_sd(k) > 0 && std::isfinite(beta_sd(k))))
        fail("beta_sd[" + std::to_string(k + 1) + "] is " + text(beta_sd(k)) +
             ", but must be positive and finite for a proper prior");
    }
  }

  /** G = H diag(beta_sd), T x P: the trend's covariance is G G'. */
  Eigen::MatrixXd factor() const { return H * beta_sd.asDiagonal(); }

  /** H beta_mean, the trend's prior mean at the points. */
  Eigen::VectorXd prior_mean() const { return H * beta_mean; }

 private:
  [[noreturn]] static void fail(const std::string& message) {
    throw std::domain_error(message);
  }
  static std::string text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
  }
};

}  // namespace dalvenor

#endif
