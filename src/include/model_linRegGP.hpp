#ifndef DALVENOR_MODEL_LINREGGP_HPP
#define DALVENOR_MODEL_LINREGGP_HPP

// Stan's Eigen plugins must be seen before any other Eigen include.
#include <stan/math/prim/mat/fun/Eigen.hpp>
#include <stan/io/program_reader.hpp>
#include <stan/io/var_context.hpp>
#include <stan/model/prob_grad.hpp>
#include <model_data.hpp>

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

/**
 * A latent vector `interval` over points `t` with a Gaussian-process prior,
 * seen through known linear combinations `x` of it:
 *
 *   mu ~ student_t(1, 0, 10);  rho ~ normal(1, 0.25);  alpha ~ normal(2, 0.5);
 *   interval ~ multi_normal(rep_vector(mu, T), cov_exp_quad(t, alpha, rho));
 *   y_mean ~ normal(x * interval, y_sigma);
 *
 * with alpha >= 0 and rho >= 0. The unconstrained parameter vector is
 * (mu, log alpha, log rho, interval[1..T]).
 */
namespace model_linRegGP_namespace {

/**
 * Model-program line of the statement that began last, shared by every
 * model in the process. Construction and the log density store a line
 * before each statement; nothing ever resets it.
 */
extern int current_statement__;

/**
 * The line table that locates errors: the program "model_linRegGP" from
 * line 1 to its end. Built anew at each call.
 */
stan::io::program_reader prog_reader__();

class model_linRegGP : public stan::model::prob_grad,
                       public dalvenor::model_data {
 public:
  /**
   * Reads and validates the data and counts 3 + T unconstrained
   * parameters. The seed and the stream are accepted and not used.
   * @throw std::invalid_argument, std::runtime_error or std::domain_error
   *   located at the line of the offending declaration or bound check.
   */
  model_linRegGP(stan::io::var_context& context, unsigned int seed = 0,
                 std::ostream* msgs = nullptr);

  ~model_linRegGP() override;

  /** Empties `names`, then lists "mu", "alpha", "rho", "interval". */
  void get_param_names(std::vector<std::string>& names) const;

  /** Empties `dims`, then lists (), (), () and (T). */
  void get_dims(std::vector<std::vector<size_t>>& dims) const;

  /**
   * Appends "mu", "alpha", "rho", "interval.1" ... "interval.T"; the model
   * has no transformed parameters or generated quantities, so the flags
   * change nothing.
   */
  void constrained_param_names(std::vector<std::string>& names,
                               bool include_tparams = true,
                               bool include_gqs = true) const;

  /** Same names as `constrained_param_names`: alpha's coordinate is log alpha
   * but keeps the name "alpha". */
  void unconstrained_param_names(std::vector<std::string>& names,
                                 bool include_tparams = true,
                                 bool include_gqs = true) const;

  /**
   * Turns initial values, read by name from `context`, into the
   * unconstrained vector. The outputs change only on success.
   * @throw std::runtime_error when a parameter is missing, ill-shaped, or
   *   outside its support ("Error transforming variable ...").
   */
  void transform_inits(const stan::io::var_context& context,
                       std::vector<int>& params_i,
                       std::vector<double>& params_r,
                       std::ostream* msgs = nullptr) const;

  /**
   * Replaces `vars` with the 3 + T constrained values of `params_r`. The
   * model draws nothing, so the engine, the integers and the flags are
   * unused.
   * @throw std::runtime_error for fewer than 3 values, std::out_of_range
   *   for fewer than 3 + T; `vars` is then empty.
   */
  template <typename RNG>
  void write_array(RNG& /*rng*/, std::vector<double>& params_r,
                   std::vector<int>& /*params_i*/, std::vector<double>& vars,
                   bool /*include_tparams*/ = true, bool /*include_gqs*/ = true,
                   std::ostream* /*msgs*/ = nullptr) const {
    write_constrained(params_r, vars);
  }

  /**
   * Log posterior density at the unconstrained values, complete for
   * `propto` false, without the terms constant in the parameters for
   * `propto` true; `jacobian` adds log alpha + log rho.
   * Instantiated for the combinations the inference services use.
   * @throw the dependency's exception, located at the statement's line.
   */
  template <bool propto, bool jacobian, typename Scalar>
  Scalar log_prob(std::vector<Scalar>& params_r, std::vector<int>& params_i,
                  std::ostream* msgs = nullptr) const;

  /** The same density for an Eigen column vector of unconstrained values. */
  template <bool propto, bool jacobian, typename Scalar>
  Scalar log_prob(Eigen::Matrix<Scalar, Eigen::Dynamic, 1>& params_r,
                  std::ostream* msgs = nullptr) const;


 private:
  void ctor_body(stan::io::var_context& context, unsigned int seed,
                 std::ostream* msgs);

  void write_constrained(std::vector<double>& params_r,
                         std::vector<double>& vars) const;

  // The positional reader does not check that all T values of `interval`
  // exist, so a short vector is rejected before reading: with exactly three
  // values by the standard range check of position 3, as the reader's first
  // access to `interval` would be.
  template <typename Scalar>
  void check_unconstrained_size(const std::vector<Scalar>& params_r) const {
    if (params_r.size() == 3) static_cast<void>(params_r.at(3));
    if (params_r.size() > 3 && params_r.size() < num_params_r())
      throw std::out_of_range(
          "model_linRegGP: the unconstrained parameter vector holds " +
          std::to_string(params_r.size()) + " values, but 3 + T = " +
          std::to_string(num_params_r()) + " are needed");
  }
};

}  // namespace model_linRegGP_namespace

#endif
