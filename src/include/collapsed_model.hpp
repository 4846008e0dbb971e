#ifndef DALVENOR_COLLAPSED_MODEL_HPP
#define DALVENOR_COLLAPSED_MODEL_HPP

// Stan's Eigen plugins must be seen before any other Eigen include.
// clang-format off
#include <stan/math/prim/mat/fun/Eigen.hpp>
#include <stan/io/reader.hpp>
#include <stan/io/var_context.hpp>
#include <stan/math/prim/scal/err/check_finite.hpp>
#include <stan/math/prim/scal/err/check_positive_finite.hpp>
#include <stan/math/prim/scal/fun/lb_free.hpp>
#include <stan/model/prob_grad.hpp>
#include <data_reader.hpp>
#include <kernel.hpp>
#include <model_data.hpp>
#include <parameter_prior.hpp>
#include <trend.hpp>
// clang-format on

#include <cstddef>
#include <cmath>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dalvenor {

/**
 * What the collapsed models (marginal and basis) share beside the data:
 * the parameters mu, alpha >= 0 and rho >= 0, with the sum kernel also
 * alpha_periodic >= 0 and rho_periodic >= 0, unconstrained as (mu, log
 * alpha, log rho, ...), and the latent vector `interval` over the T points
 * as a generated quantity, not a parameter; with a trend of P > 0
 * covariates, its coefficients `beta` are one too, listed before
 * `interval`.
 */
class collapsed_model : public stan::model::prob_grad, public model_data {
 public:
  collapsed_model() : prob_grad(0) {}

  /** The kernel the data chose. */
  const kernel::kernel_choice& kernel() const { return kernel_; }

  /** "mu", "alpha", "rho", then for the sum kernel "alpha_periodic",
   * "rho_periodic": the parameters in the order of the unconstrained
   * vector. */
  std::vector<std::string> parameter_names() const {
    std::vector<std::string> names = {"mu", "alpha", "rho"};
    if (kernel_.is_sum())
      names.insert(names.end(), {"alpha_periodic", "rho_periodic"});
    return names;
  }

  /** Empties `names`, then lists the parameters, "beta" (with a trend) and
   * "interval". */
  void get_param_names(std::vector<std::string>& names) const {
    names = parameter_names();
    if (trend_.P > 0) names.push_back("beta");
    names.push_back("interval");
  }

  /** Empties `dims`, then lists () for each parameter, (P) with a trend,
   * and (T). */
  void get_dims(std::vector<std::vector<size_t>>& dims) const {
    dims.assign(parameter_names().size(), {});
    if (trend_.P > 0) dims.push_back({static_cast<size_t>(trend_.P)});
    dims.push_back({static_cast<size_t>(T)});
  }

  /** Appends the parameters' names, then, with `include_gqs`, "beta.1" ...
   * "beta.P" and "interval.1" ... "interval.T". */
  void constrained_param_names(std::vector<std::string>& names,
                               bool /*include_tparams*/ = true,
                               bool include_gqs = true) const {
    const std::vector<std::string> parameters = parameter_names();
    names.insert(names.end(), parameters.begin(), parameters.end());
    if (!include_gqs) return;
    for (int k = 1; k <= trend_.P; ++k)
      names.push_back("beta." + std::to_string(k));
    for (int k = 1; k <= T; ++k)
      names.push_back("interval." + std::to_string(k));
  }

  /** Appends the parameters' names: generated quantities have no
   * unconstrained coordinates. */
  void unconstrained_param_names(std::vector<std::string>& names,
                                 bool /*include_tparams*/ = true,
                                 bool /*include_gqs*/ = true) const {
    const std::vector<std::string> parameters = parameter_names();
    names.insert(names.end(), parameters.begin(), parameters.end());
  }

  /**
   * Turns the initial values of the parameters, read by name from
   * `context`, into the unconstrained vector; an `interval` in the context
   * is ignored. The outputs change only on success.
   * @throw std::runtime_error when a parameter is missing, ill-shaped, or
   *   outside its support ("Error transforming variable ...").
   */
  void transform_inits(const stan::io::var_context& context,
                       std::vector<int>& params_i,
                       std::vector<double>& params_r,
                       std::ostream* /*msgs*/ = nullptr) const {
    std::vector<double> unconstrained;
    for (const std::string& name : parameter_names()) {
      const double value = read_init(context, name, "double", {})[0];
      transform_init(name, [&] {
        unconstrained.push_back(
            name == "mu" ? value : stan::math::lb_free(value, 0.0));
      });
    }
    params_r = std::move(unconstrained);
    params_i.clear();
  }

  /**
   * Checks theta = (mu, alpha, rho, ...): as many values as parameters, mu
   * finite and the others positive and finite, in the messages of
   * `function`.
   * @return the kernel's parameters, theta without mu
   * @throw std::invalid_argument for a wrong count, std::domain_error else
   */
  std::vector<double> kernel_parameters(const char* function,
                                        const std::vector<double>& theta) const {
    const std::vector<std::string> names = parameter_names();
    if (theta.size() != names.size())
      throw std::invalid_argument(std::string(function) + ": " +
                                  std::to_string(theta.size()) +
                                  " parameters given, but the kernel takes " +
                                  std::to_string(names.size()));
    stan::math::check_finite(function, "mu", theta[0]);
    for (std::size_t k = 1; k < theta.size(); ++k)
      stan::math::check_positive_finite(function, names[k].c_str(), theta[k]);
    return std::vector<double>(theta.begin() + 1, theta.end());
  }

 protected:
  /** The parameters, (mu, alpha, rho, ...), from the unconstrained values.
   * @throw std::out_of_range for fewer values than parameters */
  std::vector<double> constrained(const std::vector<double>& params_r) const {
    std::vector<double> unconstrained(params_r);
    std::vector<int> no_integers;
    stan::io::reader<double> in(unconstrained, no_integers);
    std::vector<double> theta = {in.scalar()};
    for (std::size_t k = 1; k < num_params_r(); ++k)
      theta.push_back(in.scalar_lb_constrain(0));
    return theta;
  }

  /**
   * Reads `kernel`, `period` and the periodic part's priors from values
   * already read, and counts the unconstrained parameters. The period must
   * be positive and finite for a periodic kernel, and the periodic part's
   * priors proper for the sum (checked only then, as they are used only
   * then).
   * @param[in] at_period called before the period's check
   * @param[in] at_prior called with "alpha_periodic" or "rho_periodic" and
   *   the number of each prior check before it runs
   * @throw std::domain_error naming the value and its requirement
   */
  template <typename AtPeriod, typename AtPrior>
  void read_kernel(const data_values& data, AtPeriod at_period,
                   AtPrior at_prior) {
    kernel_.code = data.integer("kernel");
    kernel_.period = data.real("period");
    at_period();
    if (kernel_.has_periodic_part() &&
        !(kernel_.period > 0 && std::isfinite(kernel_.period))) {
      std::ostringstream message;
      message << "period is " << kernel_.period
              << ", but a periodic kernel needs a positive, finite period";
      throw std::domain_error(message.str());
    }
    alpha_periodic_prior_ = parameter_prior::read(data, "alpha_periodic");
    rho_periodic_prior_ = parameter_prior::read(data, "rho_periodic");
    if (kernel_.is_sum()) {
      const auto require_proper = [&](const parameter_prior& prior,
                                      const char* name) {
        prior.require_proper(name, false,
                             [&](int check) { at_prior(name, check); });
      };
      require_proper(alpha_periodic_prior_, "alpha_periodic");
      require_proper(rho_periodic_prior_, "rho_periodic");
    }
    num_params_r__ = parameter_names().size();
  }

  // The trend in the mean, read after the model's own entries.
  dalvenor::trend trend_;
  parameter_prior alpha_periodic_prior_;
  parameter_prior rho_periodic_prior_;

 private:
  kernel::kernel_choice kernel_;
};

}  // namespace dalvenor

#endif
