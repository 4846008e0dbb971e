#ifndef DALVENOR_GP_PRIOR_LPDF_HPP
#define DALVENOR_GP_PRIOR_LPDF_HPP

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stan/math/rev/mat.hpp>
#include <vector>

namespace dalvenor {
namespace internal {

// Name of the multivariate normal whose checks the prior runs.
constexpr const char* multi_normal_function = "multi_normal_cholesky_lpdf";

// The argument tests of the multivariate normal over a Cholesky factor, in
// its order and under its labels, for the mean vector the statement builds.
template <typename T_y, typename T_mean, typename T_factor>
void check_multi_normal_cholesky(const T_y& y, const T_mean& mean,
                                 const T_factor& factor) {
  using stan::math::check_size_match;
  const char* function = multi_normal_function;
  stan::math::check_consistent_sizes_mvt(function, "y", y, "mu", mean);
  check_size_match(function, "Size of random variable", y.size(),
                   "size of location parameter", mean.size());
  check_size_match(function, "Size of random variable", y.size(),
                   "rows of covariance parameter", factor.rows());
  check_size_match(function, "Size of random variable", y.size(),
                   "columns of covariance parameter", factor.cols());
  stan::math::check_finite(function, "Location parameter", mean);
  stan::math::check_not_nan(function, "Random variable", y);
}

// What the density needs of r = y - mu once K = L L' is known.
struct whitened_residual {
  Eigen::VectorXd z;       // L^-1 r
  double quadratic_form;   // r' K^-1 r = |z|^2
  double log_determinant;  // sum log L[i][i], half of log det K
};

// Only the lower triangle of `factor` is read, so the caller may keep other
// data in its strict upper triangle.
inline whitened_residual whiten(const Eigen::MatrixXd& factor,
                                const Eigen::VectorXd& y, double mu) {
  whitened_residual w{(y.array() - mu).matrix(), 0, 0};
  factor.triangularView<Eigen::Lower>().solveInPlace(w.z);
  w.quadratic_form = w.z.squaredNorm();
  w.log_determinant = factor.diagonal().array().log().sum();
  return w;
}

// The density's value from its parts, in the order the dependency adds them.
template <bool propto>
double gaussian_log_density(const whitened_residual& w, Eigen::Index size) {
  double lp = 0;
  if (!propto) lp += stan::math::NEG_LOG_SQRT_TWO_PI * size;
  lp -= 0.5 * w.quadratic_form;
  lp -= w.log_determinant;
  return lp;
}

// The labels under which the dependency's covariance and factorisation
// report their arguments: its plain-real and autodiff overloads differ.
struct factor_labels {
  const char* magnitude;
  const char* length_scale;
  const char* matrix;
};
constexpr factor_labels plain_labels{"magnitude", "length scale", "m"};
constexpr factor_labels autodiff_labels{"sigma", "length_scale", "A"};

// Below this exponent exp gives exactly 0, so the call can be skipped; most
// pairs of distant points take this branch.
constexpr double exp_underflow = -746;

/**
 * The factor of the squared-exponential covariance of `t`: the steps of
 * cholesky_decompose(cov_exp_quad(t, alpha, rho)) with their checks in
 * order, computed in plain reals and in place.
 * @return L in the lower triangle and K's entries in the strict upper one
 * @throw std::domain_error as the dependency's functions throw
 */
inline Eigen::MatrixXd exp_quad_cholesky(const std::vector<double>& t,
                                         double alpha, double rho,
                                         const factor_labels& labels) {
  static const char* covariance_function = "gp_exp_quad_cov";
  static const char* factor_function = "cholesky_decompose";
  stan::math::check_positive(covariance_function, labels.magnitude, alpha);
  stan::math::check_positive(covariance_function, labels.length_scale, rho);
  for (double t_i : t) stan::math::check_not_nan(covariance_function, "x", t_i);

  // The autodiff kernel's expression, bitwise equal to the plain one's.
  const size_t size = t.size();
  const double sigma_sq = alpha * alpha;
  const double inv_half_sq_l = 0.5 / (rho * rho);
  Eigen::MatrixXd factor(size, size);
  for (size_t j = 0; j + 1 < size; ++j) {
    for (size_t i = j + 1; i < size; ++i) {
      const double dist_sq = stan::math::squared_distance(t[i], t[j]);
      const double exponent = -dist_sq * inv_half_sq_l;
      factor(i, j) =
          sigma_sq * (exponent < exp_underflow ? 0.0 : std::exp(exponent));
      factor(j, i) = factor(i, j);
    }
  }
  factor.diagonal().setConstant(sigma_sq);

  stan::math::check_square(factor_function, labels.matrix, factor);
  // K is symmetric bit for bit, so only a non-finite entry fails the test.
  if (!factor.allFinite())
    stan::math::check_symmetric(factor_function, labels.matrix, factor);
  const Eigen::LLT<Eigen::Ref<Eigen::MatrixXd>, Eigen::Lower> llt(factor);
  stan::math::check_pos_definite(factor_function, "m", llt);
  return factor;
}

// Below this order the commutator solve is one triangular solve.
constexpr Eigen::Index commutator_leaf = 16;

// |Y|_F^2 for the diagonal block of Y = L^-1 C at `offset`, where
// C = diag(t) L - L diag(t) is strictly lower triangular and L is the lower
// triangle of `factor`. Halving the block, L Y = C splits into
// L11 Y11 = C11, L22 Y21 = C21 - L21 Y11 and L22 Y22 = C22, so the large
// steps are a product and a solve with many right-hand sides.
inline double commutator_solve(const Eigen::MatrixXd& factor,
                               const std::vector<double>& t,
                               Eigen::Index offset,
                               Eigen::Ref<Eigen::MatrixXd> Y) {
  const Eigen::Index size = Y.rows();
  const auto commutator = [&](Eigen::Index row, Eigen::Index col) {
    return (t[row] - t[col]) * factor(row, col);
  };
  if (size <= commutator_leaf) {
    for (Eigen::Index c = 0; c < size; ++c)
      for (Eigen::Index r = 0; r < size; ++r)
        Y(r, c) = r > c ? commutator(offset + r, offset + c) : 0.0;
    factor.block(offset, offset, size, size)
        .triangularView<Eigen::Lower>()
        .solveInPlace(Y);
    return Y.squaredNorm();
  }
  const Eigen::Index half = size / 2, rest = size - half;
  double sum_sq =
      commutator_solve(factor, t, offset, Y.topLeftCorner(half, half));
  auto Y21 = Y.bottomLeftCorner(rest, half);
  for (Eigen::Index c = 0; c < half; ++c)
    for (Eigen::Index r = 0; r < rest; ++r)
      Y21(r, c) = commutator(offset + half + r, offset + c);
  Y21.noalias() -=
      factor.block(offset + half, offset, rest, half) *
      Y.topLeftCorner(half, half).triangularView<Eigen::StrictlyLower>();
  factor.block(offset + half, offset + half, rest, rest)
      .triangularView<Eigen::Lower>()
      .solveInPlace(Y21);
  sum_sq += Y21.squaredNorm();
  return sum_sq + commutator_solve(factor, t, offset + half,
                                   Y.bottomRightCorner(rest, rest));
}

// -0.5 rho^3 tr(K^-1 dK/drho) for K = L L'. With S = diag(t) and
// dK/drho = K .* D^2 / rho^3, D[i][j] = t[i] - t[j], the trace equals
// -2 |L^-1 (S L - L S)|_F^2 / rho^3; the commutator is strictly lower
// triangular and exact in its entries, so nothing cancels.
inline double exp_quad_trace_term(const std::vector<double>& t,
                                  const Eigen::MatrixXd& factor) {
  Eigen::MatrixXd Y(factor.rows(), factor.cols());
  return commutator_solve(factor, t, 0, Y);
}

}  // namespace internal

/**
 * The Gaussian-process prior of `y`: the log density of
 * multi_normal_cholesky(y | rep_vector(mu, T),
 * cholesky_decompose(cov_exp_quad(t, alpha, rho))) for plain reals: the
 * dependency's steps and checks, with the factorisation in place and a
 * triangular solve instead of the inverse of L.
 * @tparam propto drop the terms constant in the parameters (all of them here)
 * @param[in] y the latent vector, one value per point
 * @param[in] mu the common mean
 * @param[in] t the points
 * @param[in] alpha the magnitude, the kernel's marginal standard deviation
 * @param[in] rho the length-scale
 * @return the log density, or 0 when `propto` drops every term
 * @throw std::domain_error as the dependency's plain-real functions throw,
 *   in their order and words
 */
template <bool propto>
double gp_prior_lpdf(const Eigen::VectorXd& y, double mu,
                     const std::vector<double>& t, double alpha, double rho) {
  const Eigen::MatrixXd factor =
      internal::exp_quad_cholesky(t, alpha, rho, internal::plain_labels);
  internal::check_multi_normal_cholesky(y, stan::math::rep_vector(mu, t.size()),
                                        factor);
  if (propto || y.size() == 0) return 0;
  return internal::gaussian_log_density<propto>(internal::whiten(factor, y, mu),
                                                y.size());
}

/**
 * The same prior for autodiff variables as one operation with closed-form
 * partials: K and its factor are computed in plain reals, and with
 * r = y - mu, b = K^-1 r the partials are -b for y, sum(b) for mu,
 * (r'b - T) / alpha for alpha and 0.5 tr((b b' - K^-1) dK/drho) for rho.
 * No inverse is formed. The checks are those of the dependency's autodiff
 * overloads, whose labels differ from the plain-real ones.
 * @tparam propto drop -T/2 log(2 pi)
 * @return the log density as a variable whose operands are y, mu, alpha
 *   and rho
 * @throw std::domain_error as the literal statement throws, in its order
 *   and words
 */
template <bool propto>
stan::math::var gp_prior_lpdf(
    const Eigen::Matrix<stan::math::var, Eigen::Dynamic, 1>& y,
    const stan::math::var& mu, const std::vector<double>& t,
    const stan::math::var& alpha, const stan::math::var& rho) {
  using stan::math::var;
  using stan::math::vari;
  Eigen::MatrixXd factor = internal::exp_quad_cholesky(
      t, alpha.val(), rho.val(), internal::autodiff_labels);
  internal::check_multi_normal_cholesky(y, stan::math::rep_vector(mu, t.size()),
                                        factor);

  const Eigen::Index size = y.size();
  if (size == 0) return 0;
  internal::whitened_residual w =
      internal::whiten(factor, stan::math::value_of(y), mu.val());
  const double lp = internal::gaussian_log_density<propto>(w, size);
  Eigen::VectorXd& b = w.z;
  factor.triangularView<Eigen::Lower>().transpose().solveInPlace(b);

  // 0.5 b' (K .* D^2) b, with K[i][j] read from the strict upper triangle.
  double weighted = 0;
  for (Eigen::Index i = 1; i < size; ++i)
    for (Eigen::Index j = 0; j < i; ++j)
      weighted += b(i) * b(j) * factor(j, i) * stan::math::square(t[i] - t[j]);
  const double rho_d = rho.val();
  const double trace_term = internal::exp_quad_trace_term(t, factor);

  auto& arena = stan::math::ChainableStack::instance_->memalloc_;
  const size_t operands = size + 3;
  vari** varis = arena.alloc_array<vari*>(operands);
  double* partials = arena.alloc_array<double>(operands);
  for (Eigen::Index i = 0; i < size; ++i) {
    varis[i] = y(i).vi_;
    partials[i] = -b(i);
  }
  varis[size] = mu.vi_;
  partials[size] = b.sum();
  varis[size + 1] = alpha.vi_;
  partials[size + 1] = (w.quadratic_form - size) / alpha.val();
  varis[size + 2] = rho.vi_;
  partials[size + 2] = (weighted + trace_term) / (rho_d * rho_d * rho_d);
  return var(new stan::math::precomputed_gradients_vari(lp, operands, varis,
                                                        partials));
}

}  // namespace dalvenor

#endif
