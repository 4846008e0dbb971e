#ifndef DALVENOR_MODEL_LINREGGP_BASIS_HPP
#define DALVENOR_MODEL_LINREGGP_BASIS_HPP

// Stan's Eigen plugins must be seen before any other Eigen include.
// clang-format off
#include <stan/math/prim/mat/fun/Eigen.hpp>
#include <stan/io/program_reader.hpp>
#include <stan/io/var_context.hpp>
#include <collapsed_model.hpp>
#include <basis_likelihood.hpp>
#include <parameter_prior.hpp>
// clang-format on

#include <boost/random/normal_distribution.hpp>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

/**
 * The collapsed latent-curve model of model_linRegGP_marginal under a
 * reduced-rank basis expansion of its Gaussian process:
 *
 *   mu ~ prior(mu_family, mu_prior); alpha ~ prior(alpha_family, ...);
 *   rho ~ prior(rho_family, rho_prior);
 *   y_mean ~ multi_normal(mu * x 1, B D B' + diag(y_sigma^2)), B = x Phi,
 *
 * and with a trend (trend.hpp) B = x [H, Phi], D = diag(beta_sd^2, S(omega))
 * and the mean mu * x 1 + x H beta_mean: its coefficients are integrated out
 * with the basis's,
 *
 * with Phi and D = diag(S(omega)) the basis functions and spectral weights of
 * basis_likelihood.hpp, alpha >= 0 and rho >= 0 and the unconstrained vector
 * (mu, log alpha, log rho). Every evaluation costs M^3, whatever N and T.
 * `beta` (with a trend) and `interval` are generated quantities: an exact
 * joint draw of the trend's coefficients and the curve at the points from
 * their conditional under the approximate prior.
 */
namespace model_linRegGP_basis_namespace {

/** Model-program line of the statement that began last. */
extern int current_statement__;

/** The line table that locates errors: the program "model_linRegGP_basis"
 * from line 1 to its end. Built anew at each call. */
stan::io::program_reader prog_reader__();

class model_linRegGP_basis : public dalvenor::collapsed_model {
 public:
  /** The largest number of basis functions accepted, given or chosen. */
  static constexpr int max_basis_size = 2000;

  /**
   * Reads and validates the shared data block as model_linRegGP_marginal
   * does, then the priors and the basis entries; rejects improper priors,
   * points outside the stated domain and data that the precomputation
   * cannot use (non-finite values, y_sigma <= 0); chooses L and M where
   * `c` or `M` is 0; and precomputes the M-space statistics. The seed and
   * the stream are not used.
   * @throw std::invalid_argument, std::runtime_error or std::domain_error
   *   located at the line of the offending declaration or check.
   */
  model_linRegGP_basis(stan::io::var_context& context, unsigned int seed = 0,
                       std::ostream* msgs = nullptr);

  ~model_linRegGP_basis() override;

  /**
   * Replaces `vars` with mu, alpha, rho and, with `include_gqs`, one exact
   * draw of `beta` (with a trend) and `interval` from their conditional
   * given them and the data under the basis expansion. The draw takes
   * P + M standard normals from `rng`.
   * @param[in,out] rng the engine of the draw (rstan's ecuyer1988)
   * @param[in] params_r unconstrained values (mu, log alpha, log rho)
   * @param[out] vars the constrained values; empty on failure
   * @throw std::out_of_range for fewer than 3 values; std::domain_error,
   *   located, when the draw cannot be made or is not finite.
   */
  template <typename RNG>
  void write_array(RNG& rng, std::vector<double>& params_r,
                   std::vector<int>& /*params_i*/, std::vector<double>& vars,
                   bool /*include_tparams*/ = true, bool include_gqs = true,
                   std::ostream* /*msgs*/ = nullptr) const {
    vars.clear();
    const std::vector<double> theta = constrained(params_r);
    if (!include_gqs) {
      vars = theta;
      return;
    }
    boost::random::normal_distribution<double> standard_normal;
    const int count = trend_.P + basis_size();
    Eigen::VectorXd normals(count);
    for (int m = 0; m < count; ++m) normals(m) = standard_normal(rng);
    Eigen::VectorXd beta;
    const Eigen::VectorXd interval = draw_interval(theta, normals, &beta);
    vars = theta;
    vars.insert(vars.end(), beta.data(), beta.data() + trend_.P);
    vars.insert(vars.end(), interval.data(), interval.data() + T);
  }

  /**
   * Log posterior density at the unconstrained values, complete for
   * `propto` false, without terms constant in the parameters for `propto`
   * true; `jacobian` adds log alpha + log rho. For autodiff the likelihood
   * is one node with its closed-form gradient.
   * @throw the dependency's exception or std::domain_error, located at the
   *   statement's line.
   */
  template <bool propto, bool jacobian, typename Scalar>
  Scalar log_prob(std::vector<Scalar>& params_r, std::vector<int>& params_i,
                  std::ostream* msgs = nullptr) const;

  /** The same density for an Eigen column vector of unconstrained values. */
  template <bool propto, bool jacobian, typename Scalar>
  Scalar log_prob(Eigen::Matrix<Scalar, Eigen::Dynamic, 1>& params_r,
                  std::ostream* msgs = nullptr) const;

  /**
   * log p(y_mean | theta) under the basis expansion, complete, theta =
   * (mu, alpha, rho, ...) as parameter_names() lists them, and with
   * `gradient` non-null its derivatives in theta there.
   * @throw std::domain_error for non-finite or non-positive inputs.
   */
  double log_likelihood(const std::vector<double>& theta,
                        double* gradient = nullptr) const;

  /** log_likelihood at (mu, alpha, rho), for the one-part kernels. */
  double log_likelihood(double mu, double alpha, double rho,
                        double* gradient = nullptr) const {
    return log_likelihood(std::vector<double>{mu, alpha, rho}, gradient);
  }

  /** M, given or chosen by the rule. */
  int basis_size() const { return likelihood_->size(); }

  /** L, the half-width of the basis domain, given or chosen by the rule. */
  double basis_boundary() const { return boundary_; }

  /** The basis functions at the points t, T x M. */
  const Eigen::MatrixXd& basis_at_points() const { return phi_; }

  /**
   * The weights x, N x T, as their non-zeros: each window covers a few
   * cells, and nothing after the precomputation needs more. It stands in for
   * the dense x of the shared data members, which this model leaves empty
   * (8 N T bytes, 400 MB at N = 5,000 and T = 10,000).
   */
  Eigen::SparseMatrix<double> x;

  /** The prior of "mu", "alpha" or "rho".
   * @throw std::out_of_range for another name */
  const dalvenor::parameter_prior& prior_of(const std::string& name) const;

 private:
  void ctor_body(stan::io::var_context& context, unsigned int seed,
                 std::ostream* msgs);


  // The draw of `interval`, and of the trend's coefficients into `beta`,
  // given theta = (mu, alpha, rho) and P + M standard normals, located at
  // the generated quantity's line on failure.
  Eigen::VectorXd draw_interval(const std::vector<double>& theta,
                                const Eigen::VectorXd& normals,
                                Eigen::VectorXd* beta) const;

  dalvenor::parameter_prior mu_prior_, alpha_prior_, rho_prior_;
  double boundary_ = 0;
  Eigen::MatrixXd phi_;
  // Shared by copies: the statistics never change after construction.
  std::shared_ptr<const dalvenor::basis::basis_likelihood> likelihood_;
};

}  // namespace model_linRegGP_basis_namespace

#endif
