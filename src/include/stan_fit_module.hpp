#ifndef DALVENOR_STAN_FIT_MODULE_HPP
#define DALVENOR_STAN_FIT_MODULE_HPP

// Include the model's header before this one: it brings Stan's Eigen plugins,
// which must be seen before RcppEigen includes Eigen.
#include <rstan/rstaninc.hpp>

#include <Rinternals.h>

#include <boost/random/additive_combine.hpp>

namespace dalvenor {

/** rstan's fit class over `Model`, with the engine rstan's services use. */
template <class Model>
using stan_fit_of = rstan::stan_fit<Model, boost::random::ecuyer1988>;

/**
 * Registers rstan's fit class over `Model` as `class_name` in the current
 * module scope: the constructor of three R values and the fifteen methods
 * rstan's R code calls. Runs only inside a boot routine, which makes the
 * module the current scope.
 */
template <class Model>
void expose_stan_fit(const char* class_name) {
  using fit = stan_fit_of<Model>;
  Rcpp::class_<fit>(class_name)
      .template constructor<SEXP, SEXP, SEXP>()
      .method("call_sampler", &fit::call_sampler)
      .method("param_names", &fit::param_names)
      .method("param_names_oi", &fit::param_names_oi)
      .method("param_fnames_oi", &fit::param_fnames_oi)
      .method("param_dims", &fit::param_dims)
      .method("param_dims_oi", &fit::param_dims_oi)
      .method("update_param_oi", &fit::update_param_oi)
      .method("param_oi_tidx", &fit::param_oi_tidx)
      .method("grad_log_prob", &fit::grad_log_prob)
      .method("log_prob", &fit::log_prob)
      .method("unconstrain_pars", &fit::unconstrain_pars)
      .method("constrain_pars", &fit::constrain_pars)
      .method("num_pars_unconstrained", &fit::num_pars_unconstrained)
      .method("unconstrained_param_names", &fit::unconstrained_param_names)
      .method("constrained_param_names", &fit::constrained_param_names);
}

/**
 * The body of a module's boot routine: registers the fit class over `Model`
 * as `class_name` on the first boot only (rstan boots the module before
 * every fit, and each registration would append another copy of every
 * entry), and returns a handle that R does not own (no finalizer: the module
 * belongs to the library).
 */
template <class Model>
SEXP boot_module(Rcpp::Module& module, const char* class_name) {
  ::setCurrentScope(&module);
  if (!module.has_class(class_name)) expose_stan_fit<Model>(class_name);
  SEXP handle = R_MakeExternalPtr(&module, R_NilValue, R_NilValue);
  R_PreserveObject(handle);
  ::setCurrentScope(nullptr);
  R_ReleaseObject(handle);
  return handle;
}

}  // namespace dalvenor

/**
 * Defines the two modules of rstan's fit class over
 * model_<program>_namespace::model_<program>, with their boot routines:
 * `module`, from which the package's namespace takes the class as
 * "model_<program>_namespace", and "stan_fit4<program>_mod", which holds it as
 * "model_<program>", the name rstan gives the class of a model it compiled.
 * Two modules, because Rcpp's Module() gives a class no module pointer when a
 * class of its name exists elsewhere, after which its constructor aborts R: a
 * user's Rcpp::Module("stan_fit4<program>_mod", ...) thus meets no class of
 * that name in the namespace (see R/stanmodels.R). Static initialisation
 * builds both modules empty; R only ever holds non-owning pointers to them.
 * The boot routines are registered with R in init.cpp. Used once per model,
 * at file scope and without a semicolon.
 */
#define DALVENOR_STAN_FIT_MODULES(program, module)                           \
  namespace {                                                                \
  Rcpp::Module module##_object(#module);                                     \
  Rcpp::Module stan_fit4##program##_mod_object("stan_fit4" #program "_mod"); \
  }                                                                          \
  extern "C" SEXP _rcpp_module_boot_##module() {                             \
    return dalvenor::boot_module<                                            \
        model_##program##_namespace::model_##program>(                       \
        module##_object, "model_" #program "_namespace");                    \
  }                                                                          \
  extern "C" SEXP _rcpp_module_boot_stan_fit4##program##_mod() {             \
    return dalvenor::boot_module<                                            \
        model_##program##_namespace::model_##program>(                       \
        stan_fit4##program##_mod_object, "model_" #program);                 \
  }

#endif
