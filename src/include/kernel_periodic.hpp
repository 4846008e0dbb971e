#ifndef DALVENOR_KERNEL_PERIODIC_HPP
#define DALVENOR_KERNEL_PERIODIC_HPP

#include <cmath>
#include <limits>
#include <vector>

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
    return covariance_at(squared_sine(d), alpha, rho);
  }

  /** dk/drho = k 4 sin^2(pi d / period) / rho^3. */
  template <typename Scalar>
  Scalar rho_derivative(Scalar d, Scalar k, Scalar /*alpha*/,
                        Scalar rho) const {
    return rho_derivative_at(squared_sine(d), k, rho);
  }

  /** sin^2(pi d / period), through which alone the kernel reads d: fixed
   * for fixed points, so a model can take it once. */
  template <typename Scalar>
  Scalar squared_sine(Scalar d) const {
    const Scalar s = std::sin(phase(d));
    return s * s;
  }

  /** k and dk/drho at a squared sine s2. */
  template <typename Scalar>
  static Scalar covariance_at(Scalar s2, Scalar alpha, Scalar rho) {
    return alpha * alpha * std::exp(-2 * s2 / (rho * rho));
  }
  template <typename Scalar>
  static Scalar rho_derivative_at(Scalar s2, Scalar k, Scalar rho) {
    return k * 4 * s2 / (rho * rho * rho);
  }

  /** omega_0 = 2 pi / period, the frequency of the first harmonic. */
  double fundamental() const { return 2 * std::acos(-1.0) / period; }

  /**
   * log(q_j^2) for alpha = 1, the weight of harmonic j in the series, in
   * `log_weight`, and with `slope` non-null d log(q_j^2) / d log rho =
   * -2 z (I_j'(z) / I_j(z) - 1) there (I_j' = (I_{j-1} + I_{j+1}) / 2,
   * I_0' = I_1), for j = 0..harmonics at once: the basis evaluates them at
   * every gradient, and one recurrence costs less than one Bessel function.
   */
  static void log_series_weights(int harmonics, double rho,
                                 std::vector<double>* log_weight,
                                 std::vector<double>* slope = nullptr) {
    const double z = 1 / (rho * rho);
    log_weight->resize(harmonics + 1);
    if (slope) slope->resize(harmonics + 1);
    if (z > max_recurrence_z) {
      for (int j = 0; j <= harmonics; ++j) {
        (*log_weight)[j] = std::log((j == 0 ? 1.0 : 2.0) *
                                    asymptotic_scaled_bessel(j, z));
        if (slope) (*slope)[j] = asymptotic_log_slope(j, z);
      }
      return;
    }
    // s_j = I_{j-1}(z) / I_j(z) by the backward recurrence s_j = 2 j / z +
    // 1 / s_{j+1}, stable since I_j is its minimal solution, from far
    // enough past the harmonics that I_j / I_0 (about exp(-j^2 / 2 z))
    // has fallen below rounding. Ratios neither overflow nor underflow.
    const int start = harmonics + 32 + static_cast<int>(9 * std::sqrt(z));
    std::vector<double> s(start + 2);
    s[start + 1] = std::numeric_limits<double>::infinity();
    for (int j = start; j >= 1; --j) s[j] = 2 * j / z + 1 / s[j + 1];
    // exp(z) = I_0 + 2 sum_j I_j normalises: q_0^2 = I_0 e^-z.
    double sum = 1, term = 1, log_term = 0;
    for (int j = 1; j <= start; ++j) sum += 2 * (term /= s[j]);
    const double log_q0 = -std::log(sum);
    for (int j = 0; j <= harmonics; ++j) {
      if (j > 0) log_term -= std::log(s[j]);
      (*log_weight)[j] = (j == 0 ? 0.0 : std::log(2.0)) + log_q0 + log_term;
      if (!slope) continue;
      const double ratio =
          j == 0 ? 1 / s[1] : 0.5 * (s[j] + 1 / s[j + 1]);
      (*slope)[j] = -2 * z * (ratio - 1);
    }
  }

  /**
   * The number of harmonics past the constant that the series needs for
   * roughness down to rho_lo: weights fall with j (faster for larger rho),
   * so the series stops where the weights past it, at rho_lo, sum to at
   * most `tolerance` of the total, 1. At most max_terms, which roughness 0
   * (a white noise within the period) takes.
   */
  static int harmonics_for(double rho_lo, double tolerance, int max_terms) {
    if (!(rho_lo > 0)) return max_terms;
    std::vector<double> log_weight;
    log_series_weights(max_terms, rho_lo, &log_weight);
    // Tail sums from the smallest weight up, without cancellation.
    double left_out = 0;
    int j = max_terms;
    while (j > 0 && left_out + std::exp(log_weight[j]) <= tolerance)
      left_out += std::exp(log_weight[j--]);
    return j;
  }

 private:
  template <typename Scalar>
  Scalar phase(Scalar d) const {
    return Scalar(std::acos(-1.0)) * d / Scalar(period);
  }

  // Past this z (rho below 0.001) the recurrence's length, which grows as
  // sqrt(z), would cost more than the leading terms of the asymptotic form
  // lose: the kernel is then white noise within a period.
  static constexpr double max_recurrence_z = 1e6;

  // I_j(z) exp(-z) and its log-rho slope by the asymptotic form's leading
  // terms, for z past max_recurrence_z.
  static double asymptotic_scaled_bessel(int j, double z) {
    const double pi = std::acos(-1.0);
    const double mu = 4.0 * j * j;
    return (1 - (mu - 1) / (8 * z) + (mu - 1) * (mu - 9) / (128 * z * z)) /
           std::sqrt(2 * pi * z);
  }
  static double asymptotic_log_slope(int j, double z) {
    const double below = asymptotic_scaled_bessel(j == 0 ? 1 : j - 1, z);
    const double ratio = 0.5 * (below + asymptotic_scaled_bessel(j + 1, z)) /
                         asymptotic_scaled_bessel(j, z);
    return -2 * z * (ratio - 1);
  }
};

}  // namespace kernel
}  // namespace dalvenor

#endif
