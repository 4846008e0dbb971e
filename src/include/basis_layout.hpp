#ifndef DALVENOR_BASIS_LAYOUT_HPP
#define DALVENOR_BASIS_LAYOUT_HPP

// Include after the dependency's Eigen plugins where they are used.
#include <Eigen/Core>
#include <cmath>
#include <kernel.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace dalvenor {
namespace basis {

/** The rule's constants: c >= 1 + boundary_reach rho_hi / S, and
 * omega_M rho_lo >= k pi / 2 with k = frequency_reach (or
 * frequency_reach_large for N in the thousands). */
constexpr double min_boundary_factor = 1.2;
constexpr double boundary_reach = 2.75;
constexpr double frequency_reach = 3.5;
constexpr double frequency_reach_large = 4.0;
constexpr int large_N = 1000;

/**
 * The rule's reaches for each smooth kernel: the squared exponential's
 * above, verified numerically; for the Matern kernels the same standards
 * carried over, not verified on data: omega_M rho_lo where the spectral
 * density has fallen to the squared exponential's S(omega_M) / S(0) at
 * k = 3.5 (and 4), and a margin where the correlation has fallen to the
 * squared exponential's at 2.75 rho (kernel_test.cpp checks both).
 */
struct smooth_reach {
  double frequency, frequency_large, boundary;
};
inline smooth_reach reach_of(int kernel_code) {
  switch (kernel_code) {
    case kernel::matern32_code:
      return {48.21, 153.3, 3.28};
    case kernel::matern52_code:
      return {17.61, 38.18, 3.115};
    default:
      return {frequency_reach, frequency_reach_large, boundary_reach};
  }
}

/** The periodic series never takes more harmonics than this. */
constexpr int max_harmonics = 500;

/**
 * The share of the prior variance that the periodic series leaves out at
 * the 1 % quantile of its rho: the share a squared-exponential part's sines
 * leave out at rho_lo, erfc(omega_M rho_lo / sqrt 2) with omega_M rho_lo =
 * k pi / 2 (4e-8 for k = 3.5, 3e-10 for k = 4 from N = 1000), so that
 * neither part of a sum is held to a stricter standard than the other.
 */
inline double periodic_left_out(int N) {
  const double k = N >= large_N ? frequency_reach_large : frequency_reach;
  return std::erfc(k * std::acos(-1.0) / (2 * std::sqrt(2.0)));
}

/** The harmonics of the periodic series for roughness down to rho_lo
 * with N measurements; max_harmonics means more than the basis takes. */
inline int harmonics_for(double rho_lo, int N) {
  return kernel::periodic::harmonics_for(rho_lo, periodic_left_out(N),
                                         max_harmonics);
}

/**
 * The columns of a kernel's basis and the prior variance of each, the
 * only part of the reduced-rank likelihood that depends on the kernel.
 *
 * A periodic part contributes its exact series first: the constant, then
 * cos(j omega_0 (t - centre)) and sin(j omega_0 (t - centre)) for
 * j = 1..harmonics, of variance alpha^2 q_j^2 (kernel_periodic.hpp). A
 * smooth part (se, matern32, matern52) contributes `sines` functions
 * L^-1/2 sin(omega_m (t - centre + L)), omega_m = m pi / (2 L), of
 * variance S(omega_m), its spectral density (Solin and Sarkka 2020). Within
 * each part the variances fall along the columns, so trailing columns are
 * the negligible ones.
 */
struct basis_layout {
  kernel::kernel_choice kernel;
  double centre = 0;
  double boundary = 0;  // L, for the sines
  int harmonics = 0;
  int sines = 0;

  bool has_smooth_part() const {
    return kernel.code != kernel::periodic_code;
  }
  int periodic_columns() const {
    return kernel.has_periodic_part() ? 1 + 2 * harmonics : 0;
  }
  int size() const { return periodic_columns() + sines; }
  /** The parameter pair (alpha, rho) of each part: 0 for the first part. */
  int smooth_part() const { return 0; }
  int periodic_part() const { return kernel.is_sum() ? 1 : 0; }

  /** The basis functions at the points, points x size(). */
  Eigen::MatrixXd functions_at(const std::vector<double>& t) const {
    Eigen::MatrixXd phi(t.size(), size());
    const double omega_0 =
        kernel.has_periodic_part() ? kernel::periodic{kernel.period}.fundamental()
                                   : 0;
    const double pi = std::acos(-1.0);
    const double scale = sines > 0 ? 1 / std::sqrt(boundary) : 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (kernel.has_periodic_part()) {
        phi(i, 0) = 1;
        for (int j = 1; j <= harmonics; ++j) {
          const double phase = j * omega_0 * (t[i] - centre);
          phi(i, 2 * j - 1) = std::cos(phase);
          phi(i, 2 * j) = std::sin(phase);
        }
      }
      for (int m = 0; m < sines; ++m) {
        const double omega = (m + 1) * (pi / (2 * boundary));
        phi(i, periodic_columns() + m) =
            scale * std::sin(omega * (t[i] - centre + boundary));
      }
    }
    return phi;
  }

  /** f(the smooth part's kernel struct). */
  template <typename F>
  auto with_smooth_kernel(F&& f) const {
    switch (kernel.code) {
      case kernel::matern32_code:
        return f(kernel::matern32{});
      case kernel::matern52_code:
        return f(kernel::matern52{});
      default:
        return f(kernel::se{});
    }
  }

  /**
   * log S of each column at the kernel's parameters theta (alpha, rho for
   * each part) in `log_S`, and in `derivatives[p]` d log S / d log theta_p.
   */
  void log_variances(const double* theta, Eigen::VectorXd* log_S,
                     std::vector<Eigen::VectorXd>* derivatives) const {
    const int count = 2 * kernel.part_count();
    log_S->resize(size());
    derivatives->assign(count, Eigen::VectorXd::Zero(size()));
    if (kernel.has_periodic_part()) {
      const int k = periodic_part();
      const double log_magnitude = 2 * std::log(theta[2 * k]);
      std::vector<double> weights, slopes;
      kernel::periodic::log_series_weights(harmonics, theta[2 * k + 1],
                                           &weights, &slopes);
      for (int j = 0; j <= harmonics; ++j) {
        for (int column : {2 * j - 1, 2 * j}) {
          if (column < 0) continue;
          (*log_S)(column) = log_magnitude + weights[j];
          (*derivatives)[2 * k](column) = 2;
          (*derivatives)[2 * k + 1](column) = slopes[j];
        }
      }
    }
    if (sines == 0) return;
    const double alpha = theta[0], rho = theta[1];
    const double pi = std::acos(-1.0);
    with_smooth_kernel([&](auto part) {
      for (int m = 0; m < sines; ++m) {
        const int column = periodic_columns() + m;
        const double omega = (m + 1) * (pi / (2 * boundary));
        (*log_S)(column) = part.log_spectral_density(omega, alpha, rho);
        (*derivatives)[0](column) = 2;
        (*derivatives)[1](column) =
            part.log_spectral_density_log_rho(omega, rho);
      }
      return 0;
    });
  }

};

}  // namespace basis
}  // namespace dalvenor

#endif
