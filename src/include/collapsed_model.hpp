#ifndef DALVENOR_COLLAPSED_MODEL_HPP
#define DALVENOR_COLLAPSED_MODEL_HPP

// Stan's Eigen plugins must be seen before any other Eigen include.
// clang-format off
#include <stan/math/prim/mat/fun/Eigen.hpp>
#include <stan/io/reader.hpp>
#include <stan/io/var_context.hpp>
#include <stan/math/prim/scal/fun/lb_free.hpp>
#include <stan/model/prob_grad.hpp>
#include <data_reader.hpp>
#include <model_data.hpp>
#include <trend.hpp>
// clang-format on

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace dalvenor {

/**
 * What the collapsed models (marginal and basis) share beside the data:
 * the parameters mu, alpha >= 0 and rho >= 0, unconstrained as
 * (mu, log alpha, log rho), and the latent vector `interval` over the T
 * points as a generated quantity, not a parameter; with a trend of P > 0
 * covariates, its coefficients `beta` are one too, listed before
 * `interval`.
 */
class collapsed_model : public stan::model::prob_grad, public model_data {
 public:
  collapsed_model() : prob_grad(0) {}

  /** Empties `names`, then lists "mu", "alpha", "rho", "beta" (with a
   * trend), "interval". */
  void get_param_names(std::vector<std::string>& names) const {
    names = {"mu", "alpha", "rho"};
    if (trend_.P > 0) names.push_back("beta");
    names.push_back("interval");
  }

  /** Empties `dims`, then lists (), (), (), (P) with a trend, and (T). */
  void get_dims(std::vector<std::vector<size_t>>& dims) const {
    dims = {{}, {}, {}};
    if (trend_.P > 0) dims.push_back({static_cast<size_t>(trend_.P)});
    dims.push_back({static_cast<size_t>(T)});
  }

  /** Appends "mu", "alpha", "rho", then, with `include_gqs`, "beta.1" ...
   * "beta.P" and "interval.1" ... "interval.T". */
  void constrained_param_names(std::vector<std::string>& names,
                               bool /*include_tparams*/ = true,
                               bool include_gqs = true) const {
    names.insert(names.end(), {"mu", "alpha", "rho"});
    if (!include_gqs) return;
    for (int k = 1; k <= trend_.P; ++k)
      names.push_back("beta." + std::to_string(k));
    for (int k = 1; k <= T; ++k)
      names.push_back("interval." + std::to_string(k));
  }

  /** Appends "mu", "alpha", "rho": generated quantities have no
   * unconstrained coordinates. */
  void unconstrained_param_names(std::vector<std::string>& names,
                                 bool /*include_tparams*/ = true,
                                 bool /*include_gqs*/ = true) const {
    names.insert(names.end(), {"mu", "alpha", "rho"});
  }

  /**
   * Turns the initial values of mu, alpha and rho, read by name from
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
    const double mu = read_init(context, "mu", "double", {})[0];
    transform_init("mu", [&] { unconstrained.push_back(mu); });
    for (const char* name : {"alpha", "rho"}) {
      const double value = read_init(context, name, "double", {})[0];
      transform_init(name, [&] {
        unconstrained.push_back(stan::math::lb_free(value, 0.0));
      });
    }
    params_r = std::move(unconstrained);
    params_i.clear();
  }

 protected:
  /** (mu, alpha, rho) from the unconstrained values.
   * @throw std::out_of_range for fewer than 3 values */
  std::vector<double> constrained(const std::vector<double>& params_r) const {
    std::vector<double> unconstrained(params_r);
    std::vector<int> no_integers;
    stan::io::reader<double> in(unconstrained, no_integers);
    const double mu = in.scalar();
    const double alpha = in.scalar_lb_constrain(0);
    const double rho = in.scalar_lb_constrain(0);
    return {mu, alpha, rho};
  }

  // The trend in the mean, read after the model's own entries.
  dalvenor::trend trend_;
};

}  // namespace dalvenor

#endif
