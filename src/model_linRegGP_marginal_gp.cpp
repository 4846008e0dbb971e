// The collapsed Gaussian process in plain reals: the marginal likelihood of
// y_mean with its closed-form gradient, and the exact conditional draw of
// the latent vector.

// clang-format off
#include <model_linRegGP_marginal.hpp>
// clang-format on

#include <cmath>
#include <exception>
#include <inverse_of_upper.hpp>
#include <kernel.hpp>
#include <limits>
#include <program_lines.hpp>
#include <stan/lang/rethrow_located.hpp>
#include <stan/math/prim/mat.hpp>
#include <stdexcept>
#include <vector>

namespace model_linRegGP_marginal_namespace {

namespace {

constexpr const char* function__ =
    "model_linRegGP_marginal_namespace::model_linRegGP_marginal";
constexpr int draw_line =
    dalvenor::program_lines::linRegGP_marginal::interval_assign;

/**
 * Pivoted Cholesky factor of a positive semi-definite K: B with K = B B' up
 * to a remainder whose diagonal stays at most `tolerance`. The point with
 * the largest variance left goes next, and the factor stops once none above
 * the tolerance is left, so a K singular to working precision gives fewer
 * columns instead of a failed factorisation, and never a negative pivot
 * (Harbrecht, Peters and Schneider 2012, "On the low-rank approximation by
 * the pivoted Cholesky decomposition"). Cost T r^2 for r columns.
 */
template <typename Scalar>
Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic> pivoted_cholesky(
    const Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>& K,
    Scalar tolerance) {
  using matrix = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
  using vector = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
  const Eigen::Index size = K.rows();
  vector left = K.diagonal();
  std::vector<Eigen::Index> pivots;
  pivots.reserve(size);
  matrix B(size, size);
  Eigen::Index rank = 0;
  while (rank < size) {
    Eigen::Index pivot = 0;
    const Scalar largest = left.maxCoeff(&pivot);
    if (!(largest > tolerance)) break;
    auto column = B.col(rank);
    column = K.col(pivot);
    column.noalias() -= B.leftCols(rank) * B.row(pivot).head(rank).transpose();
    column /= std::sqrt(largest);
    // Earlier pivots have no variance left, exactly.
    for (const Eigen::Index earlier : pivots) column(earlier) = 0;
    left = (left - column.cwiseAbs2()).cwiseMax(Scalar(0));
    left(pivot) = 0;
    pivots.push_back(pivot);
    ++rank;
  }
  B.conservativeResize(Eigen::NoChange, rank);
  return B;
}

/**
 * A factor B of K = B B' that tolerates a semi-definite K: the blocked
 * Cholesky factor where it exists (backward stable, and its entries bounded
 * by the prior sd), else the pivoted one, which stops where what is left of
 * K lies below the rounding in a sum of T terms of size sd^2. `triangular` says
 * which: only the Cholesky factor is square and lower triangular.
 */
Eigen::MatrixXd factor_of(const Eigen::MatrixXd& K, double sd,
                          bool* triangular = nullptr) {
  const Eigen::LLT<Eigen::MatrixXd> llt(K);
  const bool full = llt.info() == Eigen::Success;
  if (triangular) *triangular = full;
  if (full) return llt.matrixL();
  const double tolerance =
      sd * sd * K.rows() * std::numeric_limits<double>::epsilon();
  return pivoted_cholesky<double>(K, tolerance);
}

/**
 * factor_of for the kernel's K at t formed and factored in long double,
 * then rounded: where the noise is tiny, the rounding of K in
 * double (eps alpha^2 an entry) and a pivoted factor's truncation at that
 * level outweigh the noise and hide eigenvalues of K that the likelihood
 * still sees, while a factor rounded entry by entry keeps them.
 */
Eigen::MatrixXd long_double_factor(const dalvenor::kernel::kernel_choice& kernel,
                                   const std::vector<double>& t,
                                   const double* theta, bool* triangular) {
  using long_matrix =
      Eigen::Matrix<long double, Eigen::Dynamic, Eigen::Dynamic>;
  const Eigen::Index size = t.size();
  const long double sd = kernel.prior_sd(theta);
  const long double magnitude = sd * sd;
  const long_matrix K =
      dalvenor::kernel::covariance_matrix<long double>(kernel, t, t, theta,
                                                       -1, true);
  const Eigen::LLT<long_matrix> llt(K);
  *triangular = llt.info() == Eigen::Success;
  if (*triangular) return long_matrix(llt.matrixL()).cast<double>();
  const long double tolerance =
      magnitude * size * std::numeric_limits<long double>::epsilon();
  return pivoted_cholesky(K, tolerance).cast<double>();
}

/**
 * C = x K x' + S, S = diag(y_sigma^2), factored in whichever space is
 * cheaper, with what the density, its gradient and the draw need: x' C^-1 u
 * for a vector u, log det C, and tr(x' C^-1 x D) for a symmetric T x T D.
 *
 * Cost of one gradient, with x as sparse as measurement windows make it
 * (z non-zeros). N-space: forming x K x' and x K_rho x' (z T + z N each),
 * the Cholesky factor of C and C^-1 (N^3), and traces of N x N products.
 * T-space (Woodbury): a factor K = B B' of r <= T columns (T^3 / 3, or
 * T r^2 where K is singular and the factor pivoted), H = x B (z r, in
 * the QR form below), M = I + B' P B with P = x' S^-1 x formed sparse
 * once at construction (for a sparse P from S^-1/2 x B in z r, else from
 * B' P in T^2 r), its Cholesky factor (r^3 / 3) and W = x' C^-1 x
 * (T^2 r); here log det C = log det S + log det M. T-space does not grow with N
 * beyond the z r of H and of x' S^-1 u, and N-space not with T beyond the T^2
 * of K and the z T of its products, so the form of the smaller dimension is
 * taken: T-space when N >= T, and also when C is too ill-conditioned to be
 * factored accurately (tiny noise beside a nearly singular x K x'), since
 * M has eigenvalues >= 1 and its factorisation cannot fail.
 *
 * Tiny noise makes S^-1 huge, and the textbook Woodbury forms subtract
 * terms of size 1/y_sigma^2 to get results of order one. With F = S^-1/2 x
 * and A = F B, C = S^1/2 (I + A A') S^1/2 and, for vectors f and g,
 * f' (I + A A')^-1 g = (f - A z_f)' (g - A z_g) + z_f' z_g at the
 * least-squares solutions z of [A; I] z = [f; 0]: sums of positive terms,
 * no differences. The formed M, and a K rounded in double (by up to
 * T eps alpha^2 in norm), lose about eps T alpha^2 max P of the result;
 * once T alpha^2 max P exceeds max_signal_to_noise_of_formed_M, K is
 * factored in long double and these problems are solved with a QR
 * factorisation of [A; I], whose condition is the square root of that of
 * M, the residuals taken from Q rather than by subtraction. Otherwise M is
 * formed and the quadratic still taken as |S^-1/2 (u - H w)|^2 + |w|^2.
 * Where B is triangular, max P is large and 1/min B_ii^2 is below it,
 * x' C^-1 u = B^-T w and W = B^-T M^-1 B' P lose fewer digits than the
 * other forms. Always tr(W K) = r - tr(M^-1).
 *
 * A trend adds G G' (G = H diag(beta_sd), T x P) to K: in N-space
 * (x G)(x G)' to C, in T-space P more columns beside the factor of K, so
 * that B B' = K + G G' (B then is not triangular) and tr(W K) is taken
 * from W.
 */
class collapsed_covariance {
 public:
  collapsed_covariance(const model_linRegGP_marginal& model,
                       const Eigen::SparseMatrix<double>& x,
                       const Eigen::SparseMatrix<double>& precision_x,
                       double log_det_noise, const Eigen::MatrixXd& K,
                       const double* theta, const Eigen::MatrixXd& trend_factor,
                       bool with_traces)
      : model_(model),
        x_(x),
        K_(K),
        trend_factor_(trend_factor),
        t_space_(model.N >= model.T) {
    if (!t_space_) t_space_ = !factor_in_n_space(K, with_traces);
    if (t_space_)
      factor_in_t_space(precision_x, log_det_noise, K, theta, with_traces);
  }

  double log_det() const { return log_det_; }

  /** v = x' C^-1 u; with `quadratic` non-null also u' C^-1 u there, and
   * with `of_K` non-null v' K v for the K it was made with. */
  Eigen::VectorXd solve(const Eigen::VectorXd& u, double* quadratic,
                        double* of_K = nullptr) const {
    if (t_space_) {
      const Eigen::ArrayXd sigma = model_.y_sigma.array();
      Eigen::VectorXd w, weighted_gap;
      if (by_qr_) {
        Eigen::MatrixXd residual;
        w = least_squares((u.array() / sigma).matrix(), &residual);
        weighted_gap = (residual.array() / sigma).matrix();
        if (quadratic) *quadratic = residual.squaredNorm() + w.squaredNorm();
      } else {
        w = M_solve(B_.transpose() *
                    (x_.transpose() * (u.array() / sigma.square()).matrix()));
        const Eigen::VectorXd gap = u - x_ * (B_ * w);
        weighted_gap = (gap.array() / sigma.square()).matrix();
        if (quadratic) *quadratic = gap.dot(weighted_gap) + w.squaredNorm();
      }
      // B' v = w (the normal equations), so v' K v is |w|^2 over K's
      // columns of B: v grows as 1/y_sigma^2, and a form in v with K
      // rounded in double would lose eps |K| |v|^2.
      if (of_K) *of_K = w.head(B_.cols() - trend_factor_.cols()).squaredNorm();
      if (through_factor_) return B_transposed_solve(w);
      return x_.transpose() * weighted_gap;
    }
    const Eigen::VectorXd half = C_llt_.matrixL().solve(u);
    if (quadratic) *quadratic = half.squaredNorm();
    Eigen::VectorXd v = x_.transpose() * C_llt_.matrixU().solve(half);
    if (of_K) *of_K = v.dot(K_ * v);
    return v;
  }

  /** tr(x' C^-1 x D) for a symmetric D; only when made `with_traces`. */
  double trace(const Eigen::MatrixXd& D) const {
    return t_space_ ? W_.cwiseProduct(D).sum()
                    : C_inverse_.cwiseProduct(x_K_x(D)).sum();
  }

  /** tr(x' C^-1 x K) for the K it was made with; only `with_traces`. */
  double trace_of_K(const Eigen::MatrixXd& K) const {
    const bool shortcut = t_space_ && trend_factor_.cols() == 0;
    return shortcut ? B_.cols() - trace_of_M_inverse_ : trace(K);
  }

  /** A factor B of K = B B' that tolerates a semi-definite K, whose
   * prior sd is `sd`. */
  Eigen::MatrixXd factor_of_K(const Eigen::MatrixXd& K, double sd) const {
    return t_space_
               ? Eigen::MatrixXd(B_.leftCols(B_.cols() - trend_factor_.cols()))
               : factor_of(K, sd);
  }

 private:
  // The Cholesky factor of C where it exists and (max L_ii / min L_ii)^2,
  // a lower bound on the condition of C, stays below 1/sqrt(eps): beyond
  // that its solves may lose more than half the digits.
  bool factor_in_n_space(const Eigen::MatrixXd& K, bool with_traces) {
    Eigen::MatrixXd C = x_K_x(K);
    if (trend_factor_.cols() > 0) {
      const Eigen::MatrixXd x_G = x_ * trend_factor_;
      C.selfadjointView<Eigen::Lower>().rankUpdate(x_G);
      C = C.selfadjointView<Eigen::Lower>();
    }
    C.diagonal() += model_.y_sigma.cwiseAbs2();
    C_llt_.compute(C);
    if (C_llt_.info() != Eigen::Success) return false;
    const Eigen::ArrayXd diagonal = C_llt_.matrixLLT().diagonal().array();
    const double spread = diagonal.maxCoeff() / diagonal.minCoeff();
    if (!(spread * spread < 1 / std::sqrt(epsilon))) return false;
    log_det_ = 2 * diagonal.log().sum();
    if (with_traces)
      C_inverse_ = C_llt_.solve(Eigen::MatrixXd::Identity(model_.N, model_.N));
    return true;
  }

  void factor_in_t_space(const Eigen::SparseMatrix<double>& precision_x,
                         double log_det_noise, const Eigen::MatrixXd& K,
                         const double* theta, bool with_traces) {
    const double largest_precision =
        Eigen::VectorXd(precision_x.diagonal()).maxCoeff();
    const double sd = model_.kernel().prior_sd(theta);
    by_qr_ = sd * sd * model_.T * largest_precision >
             max_signal_to_noise_of_formed_M;
    bool triangular = false;
    B_ = by_qr_ ? long_double_factor(model_.kernel(), model_.t, theta,
                                     &triangular)
                : factor_of(K, sd, &triangular);
    if (trend_factor_.cols() > 0) {
      B_.conservativeResize(Eigen::NoChange, B_.cols() + trend_factor_.cols());
      B_.rightCols(trend_factor_.cols()) = trend_factor_;
      triangular = false;
    }
    const Eigen::Index rank = B_.cols();
    // B' P serves M and the traces alike.
    Eigen::MatrixXd B_P;
    if (by_qr_) {
      Eigen::MatrixXd stacked(model_.N + rank, rank);
      stacked.topRows(model_.N) =
          model_.y_sigma.cwiseInverse().asDiagonal() * (x_ * B_);
      stacked.bottomRows(rank).setIdentity();
      qr_.compute(stacked);
      U_ = qr_.matrixQR().topRows(rank).triangularView<Eigen::Upper>();
    } else {
      // M = I + B' P B: T r^2 products from B' P, or N r^2 / 2 for the
      // lower half of A' A, A = S^-1/2 x B; the factorisation reads only
      // the lower half. Of rank 0, M = I: Eigen's triangular products, as
      // its update of W below, would read an empty factor's first entry.
      Eigen::MatrixXd M = Eigen::MatrixXd::Identity(rank, rank);
      if (precision_x.nonZeros() > max_sparse_share * precision_x.size()) {
        // A P a sizeable share full (short series, wide windows) is
        // faster as a dense product.
        B_P = B_.transpose() * Eigen::MatrixXd(precision_x);
        if (rank > 0) M.triangularView<Eigen::Lower>() += B_P * B_;
      } else {
        // From x's non-zeros, z r each: A' = B' x' S^-1/2, and
        // B' P = A' S^-1/2 x where the traces or a long x ask for it.
        const Eigen::VectorXd inverse_sigma = model_.y_sigma.cwiseInverse();
        const Eigen::MatrixXd A_transposed =
            times_x_transposed(B_.transpose()) * inverse_sigma.asDiagonal();
        const bool from_B_P = model_.N > 2 * model_.T;
        if (with_traces || from_B_P)
          B_P = times_x(A_transposed * inverse_sigma.asDiagonal());
        if (rank > 0 && from_B_P)
          M.triangularView<Eigen::Lower>() += B_P * B_;
        else if (rank > 0)
          M.selfadjointView<Eigen::Lower>().rankUpdate(A_transposed);
      }
      U_ = Eigen::LLT<Eigen::MatrixXd>(M).matrixU();
    }
    log_det_ = log_det_noise + 2 * U_.diagonal().array().abs().log().sum();
    // B^-T loses digits as 1/min B_ii^2 grows, the differences without it
    // as max P does, eps max P absolutely: the smaller decides, once the
    // latter reaches max_precision_of_differences.
    through_factor_ =
        triangular && rank > 0 &&
        largest_precision > max_precision_of_differences &&
        1 / B_.diagonal().cwiseAbs2().minCoeff() < largest_precision;
    if (!with_traces) return;
    const Eigen::MatrixXd U_inverse = dalvenor::inverse_of_upper(U_);
    trace_of_M_inverse_ = U_inverse.squaredNorm();
    Eigen::MatrixXd residual, Z;
    if (by_qr_)
      Z = least_squares(model_.y_sigma.cwiseInverse().asDiagonal() * model_.x,
                        &residual);
    else if (through_factor_)
      Z = M_solve(B_P);
    if (through_factor_) {
      W_ = B_transposed_solve(Z);
      W_ = 0.5 * (W_ + W_.transpose()).eval();
    } else if (by_qr_) {
      W_ = residual.transpose() * residual + Z.transpose() * Z;
    } else {
      W_ = Eigen::MatrixXd(precision_x);
      // K of rank 0 (alpha^2 underflows) leaves W = P; Eigen's update would
      // read the empty factor's first entry.
      if (rank > 0) {
        // U'^-1 B' P as a triangular product: half the time of the solve.
        const Eigen::MatrixXd G =
            U_inverse.transpose().triangularView<Eigen::Lower>() * B_P;
        W_.selfadjointView<Eigen::Lower>().rankUpdate(G.transpose(), -1.0);
        W_ = W_.selfadjointView<Eigen::Lower>();
      }
    }
  }

  // For the columns f of `top`: z = M^-1 A' f, the least-squares solution
  // of [A; I] z = [f; 0] from the QR factors, and in `residual` f - A z,
  // taken from the trailing part of Q' [f; 0] rather than by subtraction.
  Eigen::MatrixXd least_squares(const Eigen::MatrixXd& top,
                                Eigen::MatrixXd* residual) const {
    const Eigen::Index rank = U_.rows();
    Eigen::MatrixXd rhs = Eigen::MatrixXd::Zero(qr_.rows(), top.cols());
    rhs.topRows(top.rows()) = top;
    rhs.applyOnTheLeft(qr_.householderQ().adjoint());
    const Eigen::MatrixXd z =
        U_.triangularView<Eigen::Upper>().solve(rhs.topRows(rank));
    rhs.topRows(rank).setZero();
    rhs.applyOnTheLeft(qr_.householderQ());
    *residual = rhs.topRows(top.rows());
    return z;
  }

  // B'^-1 c, for a triangular B.
  Eigen::MatrixXd B_transposed_solve(const Eigen::MatrixXd& c) const {
    return B_.transpose().triangularView<Eigen::Upper>().solve(c);
  }

  // U'^-1 c and M^-1 c = U^-1 U'^-1 c.
  Eigen::MatrixXd U_transposed_solve(const Eigen::MatrixXd& c) const {
    return U_.transpose().triangularView<Eigen::Lower>().solve(c);
  }

  Eigen::MatrixXd M_solve(const Eigen::MatrixXd& c) const {
    return U_.triangularView<Eigen::Upper>().solve(U_transposed_solve(c));
  }

  // x D x' for a symmetric D, as (D x')' x'. Each product M x' gathers the
  // columns of M that each row of x touches, z times a unit-stride column,
  // where Eigen's sparse times dense product walks M across its rows.
  Eigen::MatrixXd x_K_x(const Eigen::MatrixXd& D) const {
    return times_x_transposed(times_x_transposed(D).transpose());
  }

  Eigen::MatrixXd times_x_transposed(const Eigen::MatrixXd& M) const {
    Eigen::MatrixXd product = Eigen::MatrixXd::Zero(M.rows(), x_.rows());
    for (Eigen::Index k = 0; k < x_.outerSize(); ++k)
      for (Eigen::SparseMatrix<double>::InnerIterator it(x_, k); it; ++it)
        product.col(it.row()).noalias() += it.value() * M.col(k);
    return product;
  }

  // M x, the same way: each column of the product gathers the columns of M
  // that a column of x touches.
  Eigen::MatrixXd times_x(const Eigen::MatrixXd& M) const {
    Eigen::MatrixXd product = Eigen::MatrixXd::Zero(M.rows(), x_.cols());
    for (Eigen::Index k = 0; k < x_.outerSize(); ++k)
      for (Eigen::SparseMatrix<double>::InnerIterator it(x_, k); it; ++it)
        product.col(k).noalias() += it.value() * M.col(it.row());
    return product;
  }

  static constexpr double epsilon = std::numeric_limits<double>::epsilon();
  // 1e6 eps, about 2e-10: beyond it the QR form's extra cost (2 (N + r) r^2
  // and a long-double factor of K) buys digits.
  static constexpr double max_signal_to_noise_of_formed_M = 1e6;
  // Above this share of non-zeros, P's products are taken dense.
  static constexpr double max_sparse_share = 0.125;
  // eps times 1e4, about 2e-12: below it P - P B M^-1 B' P is accurate
  // enough, and cheaper than the forms through B^-T.
  static constexpr double max_precision_of_differences = 1e4;

  const model_linRegGP_marginal& model_;
  const Eigen::SparseMatrix<double>& x_;
  const Eigen::MatrixXd& K_;
  const Eigen::MatrixXd& trend_factor_;
  bool t_space_;
  bool by_qr_ = false;
  bool through_factor_ = false;
  double log_det_ = 0;
  double trace_of_M_inverse_ = 0;
  Eigen::LLT<Eigen::MatrixXd> C_llt_;
  Eigen::MatrixXd C_inverse_;
  Eigen::MatrixXd B_;
  Eigen::MatrixXd U_;  // M = U' U
  Eigen::HouseholderQR<Eigen::MatrixXd> qr_;
  Eigen::MatrixXd W_;
};

// The checks of both the density and the draw; the data ones repeat at each
// call, as in model_linRegGP, where these data fail only when used.
void check_inputs(const model_linRegGP_marginal& model,
                  const Eigen::SparseMatrix<double>& sparse_x,
                  const std::vector<double>& theta) {
  model.kernel_parameters(function__, theta);
  stan::math::check_finite(function__, "y_mean", model.y_mean);
  stan::math::check_positive_finite(function__, "y_sigma", model.y_sigma);
  stan::math::check_finite(function__, "t", model.t);
  // The non-zeros hold every value that can fail, in nnz(x); the dense
  // check then names the first one.
  if (!Eigen::Map<const Eigen::ArrayXd>(sparse_x.valuePtr(),
                                        sparse_x.nonZeros())
           .allFinite())
    stan::math::check_finite(function__, "x", model.x);
}

}  // namespace

double model_linRegGP_marginal::log_likelihood(
    const std::vector<double>& theta, double* gradient) const {
  check_inputs(*this, sparse_x_, theta);
  const double mu = theta[0];
  // The kernel's parameters, (alpha, rho) for each part.
  const double* parameters = theta.data() + 1;
  std::vector<Eigen::MatrixXd> parts, rho_derivatives;
  const Eigen::MatrixXd K =
      gradient ? dalvenor::kernel::covariance_with_derivatives(
                     kernel(), t, parameters, &parts, &rho_derivatives,
                     &squared_sines_)
               : dalvenor::kernel::covariance_matrix<double>(
                     kernel(), t, t, parameters, -1, true);
  const collapsed_covariance C(*this, sparse_x_, precision_x_, log_det_noise_,
                               K, parameters, trend_factor_,
                               gradient != nullptr);
  Eigen::VectorXd residual = y_mean - mu * row_sums_;
  if (trend_.P > 0) residual -= trend_shift_;
  // A sum's gradient takes each part's form in v instead of v' K v.
  const bool one_part = parts.size() == 1;
  double quadratic = 0, v_K_v = 0;
  const Eigen::VectorXd v =
      C.solve(residual, &quadratic, gradient && one_part ? &v_K_v : nullptr);
  const double log_2_pi = std::log(2 * stan::math::pi());
  const double value = -0.5 * (quadratic + C.log_det() + N * log_2_pi);
  if (gradient) {
    // d/dtheta = 1/2 (v' dK v - tr(x' C^-1 x dK)) with v = x' C^-1 r,
    // dK/dalpha_k = 2 K_k / alpha_k for each part K_k (general form
    // 1/2 tr((a a' - C^-1) dC), a = C^-1 r, dC = x dK x'); the trend's
    // covariance is constant.
    gradient[0] = v.sum();
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const double alpha = parameters[2 * k];
      const double trace_of_part =
          one_part ? C.trace_of_K(K) : C.trace(parts[k]);
      const double quadratic_of_part = one_part ? v_K_v : v.dot(parts[k] * v);
      gradient[1 + 2 * k] = (quadratic_of_part - trace_of_part) / alpha;
      gradient[2 + 2 * k] = 0.5 * (v.dot(rho_derivatives[k] * v) -
                                   C.trace(rho_derivatives[k]));
    }
  }
  bool finite = std::isfinite(value);
  for (std::size_t k = 0; gradient && k < theta.size(); ++k)
    finite = finite && std::isfinite(gradient[k]);
  if (!finite)
    throw std::domain_error(std::string(function__) +
                            ": the log likelihood or its gradient is not "
                            "finite");
  return value;
}

// Pathwise conditioning ("Matheron's rule"; Wilson, Borovitskiy, Terenin,
// Mostowsky and Deisenroth 2020, "Efficiently sampling functions from
// Gaussian process posteriors"): with f = mu + B z a prior draw and
// e ~ N(0, S), f + K x' C^-1 (y - x f - e) has exactly the conditional law
// N(mu + K x' C^-1 r, K - K x' C^-1 x K). Only C, which is positive
// definite, is solved against; K is never inverted, and its factor B is
// pivoted and truncated where K is singular to working precision. With a
// trend the prior draw is of (beta, f) = (b, mu + H b + B z), b a draw of
// the coefficients' prior, and with u = x' C^-1 (y - x f - e) the data move
// them by (G G' u, K u + H diag(beta_sd^2) H' u): the covariances of beta and
// f with y are diag(beta_sd^2) H' x' and (K + G G') x'.
Eigen::VectorXd model_linRegGP_marginal::draw_interval(
    const std::vector<double>& theta, const Eigen::VectorXd& prior_normals,
    const Eigen::VectorXd& trend_normals, const Eigen::VectorXd& noise_normals,
    Eigen::VectorXd* beta) const {
  Eigen::VectorXd interval;
  try {
    current_statement__ = draw_line;
    check_inputs(*this, sparse_x_, theta);
    const double mu = theta[0];
    const double* parameters = theta.data() + 1;
    const Eigen::MatrixXd K = dalvenor::kernel::covariance_matrix<double>(
        kernel(), t, t, parameters, -1, true);
    const collapsed_covariance C(*this, sparse_x_, precision_x_, log_det_noise_,
                                 K, parameters, trend_factor_, false);
    const Eigen::MatrixXd B =
        C.factor_of_K(K, kernel().prior_sd(parameters));
    Eigen::VectorXd prior = (B * prior_normals.head(B.cols())).array() + mu;
    const Eigen::VectorXd beta_prior =
        trend_.beta_mean + trend_.beta_sd.cwiseProduct(trend_normals);
    if (trend_.P > 0) prior += trend_.H * beta_prior;
    const Eigen::VectorXd data_gap =
        y_mean - sparse_x_ * prior - y_sigma.cwiseProduct(noise_normals);
    const Eigen::VectorXd u = C.solve(data_gap, nullptr);
    interval = prior + K * u;
    *beta = beta_prior;
    if (trend_.P > 0) {
      const Eigen::VectorXd trend_move = trend_factor_.transpose() * u;
      interval += trend_factor_ * trend_move;
      *beta += trend_.beta_sd.cwiseProduct(trend_move);
    }
    if (!interval.allFinite() || !beta->allFinite())
      throw std::domain_error(std::string(function__) +
                              ": the draw of interval is not finite");
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, current_statement__, prog_reader__());
  }
  return interval;
}

}  // namespace model_linRegGP_marginal_namespace
