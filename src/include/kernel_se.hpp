#ifndef DALVENOR_KERNEL_SE_HPP
#define DALVENOR_KERNEL_SE_HPP

#include <cmath>

namespace dalvenor {
namespace kernel {

/**
 * The squared-exponential kernel k(d) = alpha^2 exp(-d^2 / (2 rho^2)) of a
 * distance d, in the association of the dependency's cov_exp_quad, so that
 * the same inputs give the same bits in double.
 */
struct se {
  /** k(d). */
  template <typename Scalar>
  static Scalar covariance(Scalar d, Scalar alpha, Scalar rho) {
    const Scalar neg_half_inv_rho_squared = -0.5 / (rho * rho);
    return alpha * alpha * std::exp((d * d) * neg_half_inv_rho_squared);
  }

  /** dk/drho from k = covariance(d, alpha, rho): k d^2 / rho^3. */
  template <typename Scalar>
  static Scalar rho_derivative(Scalar d, Scalar k, Scalar /*alpha*/,
                               Scalar rho) {
    return k * (d * d) * (1 / (rho * rho * rho));
  }

  /** log S(omega), S(omega) = alpha^2 sqrt(2 pi) rho exp(-rho^2 omega^2 / 2),
   * the density of k on the real line. */
  static double log_spectral_density(double omega, double alpha, double rho) {
    const double pi = std::acos(-1.0);
    return 2 * std::log(alpha) + 0.5 * std::log(2 * pi) + std::log(rho) -
           0.5 * ((rho * omega) * (rho * omega));
  }

  /** d log S / d log rho = 1 - rho^2 omega^2. */
  static double log_spectral_density_log_rho(double omega, double rho) {
    return 1 - (rho * omega) * (rho * omega);
  }
};

}  // namespace kernel
}  // namespace dalvenor

#endif
