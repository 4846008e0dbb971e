#ifndef DALVENOR_MODEL_LINREGGP_MARGINAL_HPP
#define DALVENOR_MODEL_LINREGGP_MARGINAL_HPP

// Stan's Eigen plugins must be seen before any other Eigen include.
// clang-format off
#include <stan/math/prim/mat/fun/Eigen.hpp>
#include <stan/io/program_reader.hpp>
#include <stan/io/var_context.hpp>
#include <collapsed_model.hpp>
#include <parameter_prior.hpp>
// clang-format on

#include <boost/random/normal_distribution.hpp>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

/**
 * The latent-curve model of model_linRegGP with the latent vector integrated
 * out exactly:
 *
 *   mu, alpha, rho ~ the priors that the data block states after the
 *     shared variables (normal, student_t or, for alpha and rho, inv_gamma);
 *   y_mean ~ multi_normal(x (mu + H beta_mean), x (K + G G') x' +
 *     diag(y_sigma^2)), K = the kernel's covariance at t (kernel.hpp),
 *     cov_exp_quad(t, alpha, rho) by default, G = H diag(beta_sd),
 *
 * with alpha >= 0 and rho >= 0 (and for the sum kernel alpha_periodic,
 * rho_periodic >= 0) and the unconstrained parameter vector (mu, log alpha,
 * log rho, ...). The trend's coefficients beta ~ normal(beta_mean, beta_sd)
 * are integrated out with the latent vector (trend.hpp; P = 0 leaves no
 * trend). `beta` and the latent vector `interval` are generated quantities:
 * an exact joint draw from their Gaussian conditional given the parameters
 * and the data, so that with the default kernel the draws follow the same
 * joint posterior as model_linRegGP's (with no trend).
 */
namespace model_linRegGP_marginal_namespace {

/** Model-program line of the statement that began last (as in
 * model_linRegGP, one register for every model of this program). */
extern int current_statement__;

/** The line table that locates errors: the program
 * "model_linRegGP_marginal" from line 1 to its end. Built anew at each call. */
stan::io::program_reader prog_reader__();

class model_linRegGP_marginal : public dalvenor::collapsed_model {
 public:
  /**
   * Reads and validates the shared data exactly as model_linRegGP does,
   * then the priors and the kernel after them, rejects priors that are not
   * proper and a periodic kernel without a positive period, and counts the
   * kernel's unconstrained parameters. The seed and the stream are not used.
   * @throw std::invalid_argument, std::runtime_error or std::domain_error
   *   located at the line of the offending declaration or check.
   */
  model_linRegGP_marginal(stan::io::var_context& context, unsigned int seed = 0,
                          std::ostream* msgs = nullptr);

  ~model_linRegGP_marginal() override;

  /**
   * Replaces `vars` with the parameters and, with `include_gqs`, one exact
   * draw of `beta` (with a trend) and `interval` from their conditional
   * given them and the data. The draw takes T standard normals, then P,
   * then N more, from `rng`.
   * @param[in,out] rng the engine of the draw (rstan's ecuyer1988)
   * @param[in] params_r unconstrained values (mu, log alpha, log rho, ...)
   * @param[out] vars the constrained values; empty on failure
   * @throw std::out_of_range for fewer values than parameters; std::domain_error,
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
    Eigen::VectorXd prior_normals(T);
    for (int i = 0; i < T; ++i) prior_normals(i) = standard_normal(rng);
    Eigen::VectorXd trend_normals(trend_.P);
    for (int k = 0; k < trend_.P; ++k) trend_normals(k) = standard_normal(rng);
    Eigen::VectorXd noise_normals(N);
    for (int n = 0; n < N; ++n) noise_normals(n) = standard_normal(rng);
    Eigen::VectorXd beta;
    const Eigen::VectorXd interval = draw_interval(
        theta, prior_normals, trend_normals, noise_normals, &beta);
    vars = theta;
    vars.insert(vars.end(), beta.data(), beta.data() + trend_.P);
    vars.insert(vars.end(), interval.data(), interval.data() + T);
  }

  /**
   * Log posterior density at the unconstrained values, complete for
   * `propto` false, without terms constant in the parameters for `propto`
   * true; `jacobian` adds the log of each positive parameter. For autodiff the marginal
   * likelihood is one node with its closed-form gradient.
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
   * log p(y_mean | theta), complete, theta = (mu, alpha, rho, ...) as
   * parameter_names() lists them, and with `gradient` non-null its
   * derivatives in theta written there.
   * @throw std::domain_error for non-finite or non-positive inputs.
   */
  double log_likelihood(const std::vector<double>& theta,
                        double* gradient = nullptr) const;

  /** log_likelihood at (mu, alpha, rho), for the one-part kernels. */
  double log_likelihood(double mu, double alpha, double rho,
                        double* gradient = nullptr) const {
    return log_likelihood(std::vector<double>{mu, alpha, rho}, gradient);
  }

 private:
  void ctor_body(stan::io::var_context& context, unsigned int seed,
                 std::ostream* msgs);


  // The draw of `interval`, and of the trend's coefficients into `beta`,
  // given theta = (mu, alpha, rho, ...) and the normals, located at the
  // generated quantity's line on failure.
  Eigen::VectorXd draw_interval(const std::vector<double>& theta,
                                const Eigen::VectorXd& prior_normals,
                                const Eigen::VectorXd& trend_normals,
                                const Eigen::VectorXd& noise_normals,
                                Eigen::VectorXd* beta) const;

  // Transformed data: x in sparse form (its windows leave most of it zero)
  // and its row sums, and for the T-space form x' S^-1 x (as sparse as the
  // windows' overlaps) and log det S, S = diag(y_sigma^2).
  Eigen::SparseMatrix<double> sparse_x_;
  Eigen::VectorXd row_sums_;
  Eigen::SparseMatrix<double> precision_x_;
  double log_det_noise_ = 0;
  // A periodic part's sin^2(pi (t_i - t_j) / period), which no parameter
  // changes.
  Eigen::MatrixXd squared_sines_;
  // The trend's G = H diag(beta_sd) and x H beta_mean, its mean in y_mean.
  Eigen::MatrixXd trend_factor_;
  Eigen::VectorXd trend_shift_;

  dalvenor::parameter_prior mu_prior_;
  dalvenor::parameter_prior alpha_prior_;
  dalvenor::parameter_prior rho_prior_;
};

}  // namespace model_linRegGP_marginal_namespace

#endif
