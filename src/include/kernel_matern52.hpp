#ifndef DALVENOR_KERNEL_MATERN52_HPP
#define DALVENOR_KERNEL_MATERN52_HPP

#include <cmath>
#include <kernel_matern.hpp>

namespace dalvenor {
namespace kernel {

/**
 * The Matern kernel of smoothness 5/2, k(d) = alpha^2 (1 + s + s^2 / 3)
 * exp(-s) with s = sqrt(5) |d| / rho: curves twice differentiable
 * (Rasmussen and Williams 2006, eq. 4.17).
 */
struct matern52 {
  template <typename Scalar>
  static Scalar covariance(Scalar d, Scalar alpha, Scalar rho) {
    const Scalar s = std::sqrt(Scalar(5)) * std::fabs(d) / rho;
    return alpha * alpha * (1 + s + s * s / 3) * std::exp(-s);
  }

  /** dk/drho = alpha^2 s^2 (1 + s) exp(-s) / (3 rho). */
  template <typename Scalar>
  static Scalar rho_derivative(Scalar d, Scalar /*k*/, Scalar alpha,
                               Scalar rho) {
    const Scalar s = std::sqrt(Scalar(5)) * std::fabs(d) / rho;
    return alpha * alpha * s * s * (1 + s) * std::exp(-s) / (3 * rho);
  }

  /** log S(omega), S = 16/3 alpha^2 lambda^5 / (lambda^2 + omega^2)^3
   * with lambda = sqrt(5) / rho. */
  static double log_spectral_density(double omega, double alpha, double rho) {
    return internal::matern_log_spectral_density(omega, alpha, rho, 2.5,
                                                 std::log(16.0 / 3));
  }

  /** d log S / d log rho. */
  static double log_spectral_density_log_rho(double omega, double rho) {
    return internal::matern_log_spectral_density_log_rho(omega, rho, 2.5);
  }
};

}  // namespace kernel
}  // namespace dalvenor

#endif
