#ifndef DALVENOR_KERNEL_MATERN32_HPP
#define DALVENOR_KERNEL_MATERN32_HPP

#include <cmath>
#include <kernel_matern.hpp>

namespace dalvenor {
namespace kernel {

/**
 * The Matern kernel of smoothness 3/2, k(d) = alpha^2 (1 + s) exp(-s) with
 * s = sqrt(3) |d| / rho: curves once differentiable, rougher than the
 * squared exponential's (Rasmussen and Williams 2006, eq. 4.17).
 */
struct matern32 {
  template <typename Scalar>
  static Scalar covariance(Scalar d, Scalar alpha, Scalar rho) {
    const Scalar s = std::sqrt(Scalar(3)) * std::fabs(d) / rho;
    return alpha * alpha * (1 + s) * std::exp(-s);
  }

  /** dk/drho = alpha^2 s^2 exp(-s) / rho. */
  template <typename Scalar>
  static Scalar rho_derivative(Scalar d, Scalar /*k*/, Scalar alpha,
                               Scalar rho) {
    const Scalar s = std::sqrt(Scalar(3)) * std::fabs(d) / rho;
    return alpha * alpha * s * s * std::exp(-s) / rho;
  }

  /** log S(omega), S = 4 alpha^2 lambda^3 / (lambda^2 + omega^2)^2
   * with lambda = sqrt(3) / rho. */
  static double log_spectral_density(double omega, double alpha, double rho) {
    return internal::matern_log_spectral_density(omega, alpha, rho, 1.5,
                                                 std::log(4.0));
  }

  /** d log S / d log rho. */
  static double log_spectral_density_log_rho(double omega, double rho) {
    return internal::matern_log_spectral_density_log_rho(omega, rho, 1.5);
  }
};

}  // namespace kernel
}  // namespace dalvenor

#endif
