#ifndef DALVENOR_KERNEL_PERIODIC_HPP
#define DALVENOR_KERNEL_PERIODIC_HPP

#include <boost/math/special_functions/bessel.hpp>
#include <cmath>

namespace dalvenor {
namespace kernel {

/**
 * The periodic kernel k(d) = alpha^2 exp(-2 sin^2(pi d / period) / rho^2)
 * (MacKay 1998), rho dimensionless: the roughness within one period.
 *
 * With z = rho^-2 and exp(z cos u) = I_0(z) + 2 sum_j I_j(z) cos(j u), k is
 * exactly the series alpha^2 sum_j q_j^2 cos(j omega_0 d), omega_0 =
 * 2 pi / period, q_0^2 = I_0(z) exp(-z) and q_j^2 = 2 I_j(z) exp(-z): a
 * constant plus cosine and sine pairs of the harmonics j omega_0, which
 * gives a basis without any boundary.
 */
struct periodic {
  double period;

  template <typename Scalar>
  Scalar covariance(Scalar d, Scalar alpha, Scalar rho) const {
    const Scalar s = std::sin(phase(d));
    return alpha * alpha * std::exp(-2 * s * s / (rho * rho));
  }

  /** dk/drho = k 4 sin^2(pi d / period) / rho^3. */
  template <typename Scalar>
  Scalar rho_derivative(Scalar d, Scalar k, Scalar /*alpha*/,
                        Scalar rho) const {
    const Scalar s = std::sin(phase(d));
    return k * 4 * s * s / (rho * rho * rho);
  }

  /** omega_0 = 2 pi / period, the frequency of the first harmonic. */
  double fundamental() const { return 2 * std::acos(-1.0) / period; }

  /** log(q_j^2) for alpha = 1: the weight of harmonic j in the series. */
  static double log_series_weight(int j, double rho) {
    const double z = 1 / (rho * rho);
    const double weight = (j == 0 ? 1.0 : 2.0) * scaled_bessel(j, z);
    return std::log(weight);
  }

  /** d log(q_j^2) / d log rho = -2 z (I_j'(z) / I_j(z) - 1), with
   * I_j' = (I_{j-1} + I_{j+1}) / 2 (and I_0' = I_1). */
  static double log_series_weight_log_rho(int j, double rho) {
    const double z = 1 / (rho * rho);
    const double below = scaled_bessel(j == 0 ? 1 : j - 1, z);
    const double ratio =
        0.5 * (below + scaled_bessel(j + 1, z)) / scaled_bessel(j, z);
    return -2 * z * (ratio - 1);
  }

  /**
   * The number of harmonics past the constant that the series needs for
   * length-scales down to rho_lo: weights fall with j (faster for larger
   * rho), so the series stops where the weight at rho_lo falls below
   * `tolerance` of the total, 1. At most max_terms.
   */
  static int harmonics_for(double rho_lo, double tolerance, int max_terms) {
    int j = 0;
    while (j < max_terms && std::exp(log_series_weight(j + 1, rho_lo)) >
                                tolerance)
      ++j;
    return j;
  }

 private:
  template <typename Scalar>
  Scalar phase(Scalar d) const {
    return Scalar(std::acos(-1.0)) * d / Scalar(period);
  }

  // I_j(z) exp(-z), through the asymptotic form's leading factor once
  // I_j(z) itself would overflow.
  static double scaled_bessel(int j, double z) {
    if (z < 600) return boost::math::cyl_bessel_i(j, z) * std::exp(-z);
    const double pi = std::acos(-1.0);
    const double mu = 4.0 * j * j;
    return (1 - (mu - 1) / (8 * z) + (mu - 1) * (mu - 9) / (128 * z * z)) /
           std::sqrt(2 * pi * z);
  }
};

}  // namespace kernel
}  // namespace dalvenor

#endif
