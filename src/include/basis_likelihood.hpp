#ifndef DALVENOR_BASIS_LIKELIHOOD_HPP
#define DALVENOR_BASIS_LIKELIHOOD_HPP

// Stan's Eigen plugins must be seen before any other Eigen include.
// clang-format off
#include <stan/math/prim/mat/fun/Eigen.hpp>
// clang-format on

#include <Eigen/SparseCore>
#include <algorithm>
#include <basis_layout.hpp>
#include <cmath>
#include <inverse_of_upper.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

/**
 * The reduced-rank (Hilbert-space basis) form of the collapsed latent-curve
 * likelihood (Solin and Särkkä 2020, "Hilbert space methods for
 * reduced-rank Gaussian process regression"; Riutort-Mayol, Bürkner,
 * Andersen, Solin and Vehtari 2023, "Practical Hilbert space approximate
 * Bayesian Gaussian processes for probabilistic programming").
 *
 * On [centre - L, centre + L] the squared-exponential covariance is
 * K ~ Phi D Phi' with Phi_jm = L^-1/2 sin(omega_m (t_j - centre + L)),
 * omega_m = m pi / (2 L) and D = diag(S(omega_m)), S the spectral density
 * alpha^2 sqrt(2 pi) rho exp(-rho^2 omega^2 / 2). Only D depends on the
 * parameters, so with B = x Phi fixed, y ~ N(mu x 1, B D B' + Sigma) costs
 * M^3 per evaluation after a one-off precomputation, whatever N and T.
 * Other kernels change only the columns and D (basis_layout.hpp): the
 * Matern kernels' spectral densities, and the periodic kernel's exact
 * series.
 *
 * A trend of P covariates H (T x P) with coefficients beta ~
 * normal(beta_mean, beta_sd) enters as P leading columns x H of B with the
 * fixed prior variances beta_sd^2, and y less x H beta_mean in place of y:
 * the coefficients are integrated out with the basis's.
 */
namespace dalvenor {
namespace basis {

namespace internal {

// A real as a stream writes it, as the dependency's messages do.
inline std::string text(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace internal

/**
 * The half-width L of the basis domain for points within `half_width` (S)
 * of its centre and length-scales up to rho_hi: L = max(1.2 S,
 * S + 2.75 rho_hi), i.e. c = L / S = max(1.2, 1 + 2.75 rho_hi / S). Below
 * that margin the approximate prior falls off before the last point, an
 * error that no M removes.
 * @throw std::domain_error for a negative or non-finite S or rho_hi
 */
inline double basis_boundary_for(double half_width, double rho_hi,
                                 double reach = boundary_reach) {
  if (!(std::isfinite(half_width) && half_width >= 0 && std::isfinite(rho_hi) &&
        rho_hi > 0))
    throw std::domain_error("basis_boundary_for: the half-width " +
                            internal::text(half_width) +
                            " and the length-scale " + internal::text(rho_hi) +
                            " must be finite, and the length-scale positive");
  return std::max(min_boundary_factor * half_width,
                  half_width + reach * rho_hi);
}

/**
 * The number of basis functions on a domain of half-width L for
 * length-scales down to rho_lo: M = ceil(k L / rho_lo), so that
 * omega_M rho_lo >= k pi / 2.
 * @param[in] max_M the largest M accepted
 * @throw std::domain_error for a non-positive or non-finite L or rho_lo, or
 *   an M above max_M, saying how many would be needed
 */
inline int basis_count_for(double boundary, double rho_lo, double k,
                           int max_M) {
  if (!(std::isfinite(boundary) && boundary > 0 && std::isfinite(rho_lo) &&
        rho_lo > 0))
    throw std::domain_error("basis_count_for: the half-width " +
                            internal::text(boundary) +
                            " and the length-scale " + internal::text(rho_lo) +
                            " must be positive and finite");
  // A product that lands on an integer up to rounding needs no extra column;
  // one that underflows (a domain far shorter than rho_lo) still needs one.
  const double M =
      std::max(1.0, std::ceil(k * boundary / rho_lo * (1 - 1e-12)));
  if (!(M <= max_M))
    throw std::domain_error(
        "basis_count_for: length-scales down to " + internal::text(rho_lo) +
        " on a domain of half-width " + internal::text(boundary) + " need " +
        internal::text(M) + " basis functions, more than " +
        std::to_string(max_M));
  return static_cast<int>(M);
}

/**
 * Phi_jm = L^-1/2 sin(omega_m (t_j - centre + L)) at the points t,
 * omega_m = m pi / (2 L): the squared-exponential basis. The bases are
 * nested: the leading columns are the basis of a smaller M.
 */
inline Eigen::MatrixXd basis_functions(const std::vector<double>& t,
                                       double centre, double boundary, int M) {
  basis_layout layout;
  layout.centre = centre;
  layout.boundary = boundary;
  layout.sines = M;
  return layout.functions_at(t);
}

/**
 * Everything the likelihood and the draws need given (mu, alpha, rho), in
 * the scaled form: with d = (beta_sd, sqrt(S)), Q~ = I + diag(d) A diag(d) =
 * R'R and r~ = d .* (b0 - mu b1), the quadratic form is h'h with h = R^-T r~,
 * and w = Q~^-1 r~ = E[beta | y] for beta ~ N(0, I), f = mu + Phi (d .* beta).
 * Q~ has every eigenvalue >= 1, so its factorisation cannot fail, and a
 * d that underflows to 0 only leaves a unit row and column.
 */
struct basis_posterior {
  int used;   // leading basis columns that contribute above rounding
  int trend;  // the trend's columns, P, before them
  Eigen::VectorXd d, w, h;
  // d log S / d log theta_p over the basis columns used, for each kernel
  // parameter theta_p (alpha, rho, ...).
  std::vector<Eigen::VectorXd> log_S_slopes;
  Eigen::MatrixXd R;  // upper triangular, (trend + used) x (trend + used)
  Eigen::VectorXd trend_mean;  // beta_mean
};

/**
 * The precomputed M-space statistics of one data set and basis, and the
 * likelihood, its gradient and the conditional draws from them.
 */
class basis_likelihood {
 public:
  /**
   * Precomputes, for B = x Phi and Sigma = diag(sigma^2): A = B' Sigma^-1 B,
   * b0 = B' Sigma^-1 y, b1 = B' Sigma^-1 s with s = x 1, the three
   * quadratic forms of y and s, and log det Sigma. Cost nnz(x) M + N M^2.
   * With a trend, B = x [H, Phi] and y less x H beta_mean.
   * @param[in] layout the columns of `phi` and their variances
   * @param[in] H the trend's covariates at the points, T x P (empty for
   *   none), with its coefficients' prior means and sds
   */
  basis_likelihood(const Eigen::SparseMatrix<double>& x,
                   const Eigen::VectorXd& y_data, const Eigen::VectorXd& sigma,
                   const Eigen::MatrixXd& phi, const basis_layout& layout,
                   const Eigen::MatrixXd& H = Eigen::MatrixXd(),
                   const Eigen::VectorXd& beta_mean = Eigen::VectorXd(),
                   const Eigen::VectorXd& beta_sd = Eigen::VectorXd())
      : N_(x.rows()),
        P_(H.cols()),
        layout_(layout),
        beta_mean_(beta_mean),
        beta_sd_(beta_sd) {
    const Eigen::VectorXd precision = sigma.array().square().inverse();
    const Eigen::VectorXd s = x * Eigen::VectorXd::Ones(x.cols());
    Eigen::MatrixXd B(x.rows(), P_ + phi.cols());
    B.rightCols(phi.cols()) = x * phi;
    Eigen::VectorXd y = y_data;
    if (P_ > 0) {
      B.leftCols(P_) = x * H;
      y -= B.leftCols(P_) * beta_mean;
    }
    const Eigen::MatrixXd scaled_B = sigma.cwiseInverse().asDiagonal() * B;
    A_ = Eigen::MatrixXd::Zero(B.cols(), B.cols());
    A_.selfadjointView<Eigen::Lower>().rankUpdate(scaled_B.transpose());
    A_ = A_.selfadjointView<Eigen::Lower>();
    b0_ = B.transpose() * precision.cwiseProduct(y);
    b1_ = B.transpose() * precision.cwiseProduct(s);
    c_yy_ = y.dot(precision.cwiseProduct(y));
    c_ys_ = y.dot(precision.cwiseProduct(s));
    c_ss_ = s.dot(precision.cwiseProduct(s));
    log_det_noise_ = 2 * sigma.array().abs().log().sum();
  }

  /** The squared-exponential basis of phi's columns on [-L, L] about its
   * centre (the boundary L). */
  basis_likelihood(const Eigen::SparseMatrix<double>& x,
                   const Eigen::VectorXd& y, const Eigen::VectorXd& sigma,
                   const Eigen::MatrixXd& phi, double boundary)
      : basis_likelihood(x, y, sigma, phi, se_layout(phi.cols(), boundary)) {}

  /** M, the number of basis functions. */
  int size() const { return layout_.size(); }

  /** P, the trend's columns. */
  int trend_size() const { return P_; }

  /** log det diag(sigma^2), the part of the likelihood that no parameter
   * changes besides N log(2 pi). */
  double log_det_noise() const { return log_det_noise_; }

  /**
   * The factor and the conditional mean of beta at (mu, alpha, rho).
   * Trailing columns with S_m (A_mm + r_m^2) below 1e-16 change neither the
   * value nor the draws above rounding and are left out, which for long
   * length-scales makes the evaluation much cheaper.
   */
  basis_posterior posterior(double mu, const std::vector<double>& kernel_theta) const {
    basis_posterior p;
    Eigen::VectorXd log_S;
    std::vector<Eigen::VectorXd> slopes;
    layout_.log_variances(kernel_theta.data(), &log_S, &slopes);
    const Eigen::VectorXd r = b0_ - mu * b1_;
    int used = size();
    while (used > 0 &&
           std::exp(log_S(used - 1)) * (A_(P_ + used - 1, P_ + used - 1) +
                                        r(P_ + used - 1) * r(P_ + used - 1)) <
               negligible)
      --used;
    p.used = used;
    p.trend = P_;
    p.trend_mean = beta_mean_;
    for (const Eigen::VectorXd& slope : slopes)
      p.log_S_slopes.push_back(slope.head(used));
    const int columns = P_ + used;
    p.d.resize(columns);
    p.d.head(P_) = beta_sd_;
    p.d.tail(used) = (0.5 * log_S.head(used).array()).exp().matrix();
    Eigen::MatrixXd Q = p.d.asDiagonal() * A_.topLeftCorner(columns, columns) *
                        p.d.asDiagonal();
    Q.diagonal().array() += 1.0;
    const Eigen::LLT<Eigen::MatrixXd> llt(Q);
    if (llt.info() != Eigen::Success)
      throw std::domain_error(
          "basis_likelihood: I + diag(d) A diag(d) is not positive definite");
    p.R = llt.matrixU();
    const Eigen::VectorXd r_scaled = p.d.cwiseProduct(r.head(columns));
    p.h = p.R.transpose().triangularView<Eigen::Lower>().solve(r_scaled);
    p.w = p.R.triangularView<Eigen::Upper>().solve(p.h);
    return p;
  }

  /** posterior() at the squared-exponential parameters. */
  basis_posterior posterior(double mu, double alpha, double rho) const {
    return posterior(mu, std::vector<double>{alpha, rho});
  }

  /**
   * log N(y; mu x 1, B D B' + Sigma), complete, by Woodbury and the
   * determinant lemma in the scaled form; with `gradient` non-null its
   * derivatives in (mu, theta) written there. With z = diag(Q~^-1) and
   * e = w^2 + z - 1 (E[beta^2 | y] - 1), d/dlog theta_p = 1/2 sum
   * (dlog S / dlog theta_p) e: each column's 1/2 dlog S_m times e_m, with
   * no derivative of B (for the squared exponential d/dlog alpha = sum e
   * and d/dlog rho = 1/2 sum (1 - rho^2 omega^2) e); the trend's columns
   * have constant variances and add no such term.
   * @param[in] kernel_theta the kernel's parameters (alpha, rho, ...)
   * @throw std::domain_error for a result that is not finite
   */
  double log_likelihood(double mu, const std::vector<double>& kernel_theta,
                        double* gradient = nullptr) const {
    const basis_posterior p = posterior(mu, kernel_theta);
    const double pi = std::acos(-1.0);
    const double quadratic =
        c_yy_ - 2 * mu * c_ys_ + mu * mu * c_ss_ - p.h.squaredNorm();
    const double log_det =
        log_det_noise_ + 2 * p.R.diagonal().array().log().sum();
    const double value = -0.5 * (quadratic + log_det + N_ * std::log(2 * pi));
    if (gradient) {
      const int columns = p.trend + p.used;
      const Eigen::MatrixXd R_inverse = inverse_of_upper(p.R);
      const Eigen::ArrayXd e =
          (p.w.array().square() + R_inverse.rowwise().squaredNorm().array() - 1)
              .tail(p.used);
      gradient[0] =
          c_ys_ - mu * c_ss_ - p.d.cwiseProduct(b1_.head(columns)).dot(p.w);
      for (std::size_t k = 0; k < kernel_theta.size(); ++k)
        gradient[1 + k] =
            0.5 * (p.log_S_slopes[k].array() * e).sum() / kernel_theta[k];
    }
    bool finite = std::isfinite(value);
    for (std::size_t k = 0; gradient && k <= kernel_theta.size(); ++k)
      finite = finite && std::isfinite(gradient[k]);
    if (!finite)
      throw std::domain_error(
          "basis_likelihood: the log likelihood or its gradient is not "
          "finite");
    return value;
  }

  /** log_likelihood() at the squared-exponential parameters. */
  double log_likelihood(double mu, double alpha, double rho,
                        double* gradient = nullptr) const {
    return log_likelihood(mu, std::vector<double>{alpha, rho}, gradient);
  }

  /**
   * An exact draw of f at the points of `phi_at` (their basis functions, of
   * this basis's M columns or more) from the approximate model's
   * conditional given (mu, alpha, rho) and y: z = w + R^-1 normals,
   * f = mu + H beta + Phi (d .* z) with the trend's coefficients
   * beta = beta_mean + beta_sd .* z, jointly. Jointly consistent across
   * points; valid well inside the basis domain only.
   * @param[in] normals P + M standard normals (those past the columns used
   *   are not needed, and drawn anyway so that a draw takes a fixed count)
   * @param[in] trend_at the trend's covariates at the points (P columns;
   *   ignored without a trend)
   * @param[out] beta the trend's coefficients, when non-null
   */
  static Eigen::VectorXd draw(
      const basis_posterior& p, double mu, const Eigen::MatrixXd& phi_at,
      const Eigen::VectorXd& normals,
      const Eigen::MatrixXd& trend_at = Eigen::MatrixXd(),
      Eigen::VectorXd* beta = nullptr) {
    const int columns = p.trend + p.used;
    Eigen::VectorXd z(columns);
    z.head(p.trend) = normals.head(p.trend);
    z.tail(p.used) = normals.segment(p.trend, p.used);
    z = p.w + p.R.triangularView<Eigen::Upper>().solve(z);
    const Eigen::VectorXd scaled = p.d.cwiseProduct(z);
    Eigen::VectorXd f =
        (phi_at.leftCols(p.used) * scaled.tail(p.used)).array() + mu;
    const Eigen::VectorXd coefficients = p.trend_mean + scaled.head(p.trend);
    if (p.trend > 0) f += trend_at * coefficients;
    if (beta) *beta = coefficients;
    return f;
  }

 private:
  static basis_layout se_layout(int M, double boundary) {
    basis_layout layout;
    layout.boundary = boundary;
    layout.sines = M;
    return layout;
  }

  static constexpr double negligible = 1e-16;
  int N_;
  int P_;
  basis_layout layout_;
  Eigen::VectorXd beta_mean_, beta_sd_;
  Eigen::MatrixXd A_;
  Eigen::VectorXd b0_, b1_;
  double c_yy_ = 0, c_ys_ = 0, c_ss_ = 0, log_det_noise_ = 0;
};

}  // namespace basis
}  // namespace dalvenor

#endif
