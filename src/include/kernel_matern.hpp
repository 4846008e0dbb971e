#ifndef DALVENOR_KERNEL_MATERN_HPP
#define DALVENOR_KERNEL_MATERN_HPP

#include <cmath>

namespace dalvenor {
namespace kernel {
namespace internal {

/**
 * The spectral density on the real line of a Matern kernel of smoothness
 * nu and magnitude alpha, length-scale rho: S(omega) = c alpha^2
 * lambda^(2 nu) / (lambda^2 + omega^2)^(nu + 1/2), lambda^2 = 2 nu / rho^2,
 * c = 2 sqrt(pi) Gamma(nu + 1/2) / Gamma(nu), given as `log_constant`
 * (Rasmussen and Williams 2006, eq. 4.15), in logs.
 */
inline double matern_log_spectral_density(double omega, double alpha,
                                          double rho, double nu,
                                          double log_constant) {
  const double lambda_squared = 2 * nu / (rho * rho);
  return log_constant + 2 * std::log(alpha) +
         nu * std::log(lambda_squared) -
         (nu + 0.5) * std::log(lambda_squared + omega * omega);
}

/** d log S / d log rho = -2 nu + (2 nu + 1) lambda^2 / (lambda^2 + omega^2). */
inline double matern_log_spectral_density_log_rho(double omega, double rho,
                                                  double nu) {
  const double lambda_squared = 2 * nu / (rho * rho);
  return -2 * nu +
         (2 * nu + 1) * lambda_squared / (lambda_squared + omega * omega);
}

}  // namespace internal
}  // namespace kernel
}  // namespace dalvenor

#endif
