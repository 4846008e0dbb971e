#ifndef DALVENOR_KERNEL_HPP
#define DALVENOR_KERNEL_HPP

// Include after the dependency's Eigen plugins where they are used.
#include <Eigen/Core>
#include <kernel_matern32.hpp>
#include <kernel_matern52.hpp>
#include <kernel_periodic.hpp>
#include <kernel_se.hpp>
#include <vector>

namespace dalvenor {
namespace kernel {

/** The kernel codes of the collapsed models' data. */
enum kernel_code {
  se_code = 1,
  matern32_code = 2,
  matern52_code = 3,
  periodic_code = 4,
  se_periodic_code = 5
};

/**
 * The covariance of a collapsed model: one kernel, or for code 5 the sum of
 * a squared-exponential and a periodic part, each with its magnitude and
 * length-scale. Its parameters are (alpha, rho) for one kernel and (alpha,
 * rho, alpha_periodic, rho_periodic) for the sum.
 */
struct kernel_choice {
  int code = se_code;
  double period = 0;

  bool is_sum() const { return code == se_periodic_code; }
  bool has_periodic_part() const { return code >= periodic_code; }
  /** The number of parts: 1, or 2 for the sum. */
  int part_count() const { return is_sum() ? 2 : 1; }

  /**
   * f(part) for part k (0 or 1) as the kernel's struct: generic code calls
   * each part's covariance and derivative through it.
   */
  template <typename F>
  auto visit(int k, F&& f) const {
    const int part = is_sum() ? (k == 0 ? se_code : periodic_code) : code;
    switch (part) {
      case se_code:
        return f(se{});
      case matern32_code:
        return f(matern32{});
      case matern52_code:
        return f(matern52{});
      default:
        return f(periodic{period});
    }
  }

  /** k(d) summed over the parts; theta holds each part's (alpha, rho). */
  template <typename Scalar>
  Scalar covariance(Scalar d, const Scalar* theta) const {
    Scalar k = visit(0, [&](auto part) {
      return part.covariance(d, theta[0], theta[1]);
    });
    if (is_sum())
      k += visit(1, [&](auto part) {
        return part.covariance(d, theta[2], theta[3]);
      });
    return k;
  }

  /** sqrt(k(0)), the curve's prior sd, which sets rounding tolerances. */
  double prior_sd(const double* theta) const {
    return is_sum() ? std::hypot(theta[0], theta[2]) : theta[0];
  }
};

/**
 * K(a_i, b_j) of one part (k = 0 or 1) of the kernel, or of all of them
 * for k = -1, in Scalar arithmetic; theta as kernel_choice::covariance.
 * With `symmetric` (a is b) the lower triangle is mirrored, as the
 * dependency's covariance functions do.
 */
template <typename Scalar>
Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic> covariance_matrix(
    const kernel_choice& kernel, const std::vector<double>& a,
    const std::vector<double>& b, const double* theta, int k = -1,
    bool symmetric = false) {
  Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic> K(a.size(), b.size());
  Scalar parameters[4];
  for (int p = 0; p < 2 * kernel.part_count(); ++p) parameters[p] = theta[p];
  for (Eigen::Index j = 0; j < K.cols(); ++j)
    for (Eigen::Index i = symmetric ? j : 0; i < K.rows(); ++i) {
      const Scalar d = static_cast<Scalar>(a[i]) - static_cast<Scalar>(b[j]);
      const Scalar value =
          k < 0 ? kernel.covariance(d, parameters)
                : kernel.visit(k, [&](auto part) {
                    return part.covariance(d, parameters[2 * k],
                                           parameters[2 * k + 1]);
                  });
      K(i, j) = value;
      if (symmetric) K(j, i) = value;
    }
  return K;
}

namespace internal {

// K_k and dK_k / drho_k of one part at entry (i, j), d = t_i - t_j.
template <typename Part>
void part_entry(const Part& part, const Eigen::MatrixXd* /*squared_sines*/,
                Eigen::Index /*i*/, Eigen::Index /*j*/, double d, double alpha,
                double rho, double* value, double* rho_derivative) {
  *value = part.covariance(d, alpha, rho);
  *rho_derivative = part.rho_derivative(d, *value, alpha, rho);
}

// The periodic part from the points' squared sines where they are given.
inline void part_entry(const periodic& part,
                       const Eigen::MatrixXd* squared_sines, Eigen::Index i,
                       Eigen::Index j, double d, double alpha, double rho,
                       double* value, double* rho_derivative) {
  const double s2 = squared_sines ? (*squared_sines)(i, j) : part.squared_sine(d);
  *value = periodic::covariance_at(s2, alpha, rho);
  *rho_derivative = periodic::rho_derivative_at(s2, *value, rho);
}

}  // namespace internal

/**
 * sin^2(pi (t_i - t_j) / period) of the kernel's periodic part at the
 * points, T x T (the lower half filled), for covariance_with_derivatives;
 * empty without a periodic part.
 */
inline Eigen::MatrixXd periodic_squared_sines(const kernel_choice& kernel,
                                              const std::vector<double>& t) {
  if (!kernel.has_periodic_part()) return Eigen::MatrixXd();
  const periodic part{kernel.period};
  const Eigen::Index size = t.size();
  Eigen::MatrixXd squared_sines(size, size);
  for (Eigen::Index j = 0; j < size; ++j)
    for (Eigen::Index i = j; i < size; ++i)
      squared_sines(i, j) = part.squared_sine(t[i] - t[j]);
  return squared_sines;
}

/**
 * The T x T covariance of the points and its derivatives in the kernel's
 * parameters: `parts` gets each part's K_k, `rho_derivatives` each part's
 * dK_k / drho_k (dK_k / dalpha_k is 2 K_k / alpha_k, left to the caller).
 * A periodic part reads `squared_sines` (periodic_squared_sines() at t)
 * where given: its sines cost more than the rest of an entry.
 */
inline Eigen::MatrixXd covariance_with_derivatives(
    const kernel_choice& kernel, const std::vector<double>& t,
    const double* theta, std::vector<Eigen::MatrixXd>* parts,
    std::vector<Eigen::MatrixXd>* rho_derivatives,
    const Eigen::MatrixXd* squared_sines = nullptr) {
  const Eigen::Index size = t.size();
  if (squared_sines && squared_sines->size() == 0) squared_sines = nullptr;
  parts->assign(kernel.part_count(), Eigen::MatrixXd(size, size));
  rho_derivatives->assign(kernel.part_count(), Eigen::MatrixXd(size, size));
  for (int k = 0; k < kernel.part_count(); ++k)
    kernel.visit(k, [&](auto part) {
      const double alpha = theta[2 * k], rho = theta[2 * k + 1];
      Eigen::MatrixXd& K = (*parts)[k];
      Eigen::MatrixXd& K_rho = (*rho_derivatives)[k];
      for (Eigen::Index j = 0; j < size; ++j)
        for (Eigen::Index i = j; i < size; ++i) {
          double value, derivative;
          internal::part_entry(part, squared_sines, i, j, t[i] - t[j], alpha,
                               rho, &value, &derivative);
          K(i, j) = K(j, i) = value;
          K_rho(i, j) = K_rho(j, i) = derivative;
        }
      return 0;
    });
  return kernel.is_sum() ? Eigen::MatrixXd((*parts)[0] + (*parts)[1])
                         : (*parts)[0];
}

}  // namespace kernel
}  // namespace dalvenor

#endif
