// The model header comes first: it pulls in Stan's Eigen plugins, which must
// be seen before RcppEigen includes Eigen. Sorting would undo that.
// clang-format off
#include <model_linRegGP.hpp>
#include <rstan/rstaninc.hpp>
// clang-format on

#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <boost/random/additive_combine.hpp>

namespace {

using stan_fit_linRegGP =
    rstan::stan_fit<model_linRegGP_namespace::model_linRegGP,
                    boost::random::ecuyer1988>;

// Two modules expose the same fit class under different names. Rcpp's
// Module() makes an R reference class named after the C++ class, and when
// one of that name exists already (in another environment) it gives the
// new generator no module pointer, so that its constructor aborts R. The
// package's namespace holds the class of its own module; a user's
// Rcpp::Module("stan_fit4linRegGP_mod", ...) then defines model_linRegGP
// without meeting it. Static initialisation builds both empty; R only ever
// holds non-owning pointers to them.
Rcpp::Module namespace_module("Dalvenor_namespace_mod");
Rcpp::Module stan_fit4linRegGP_mod("stan_fit4linRegGP_mod");

// Runs only inside a boot routine, which makes the module the current scope
// that `class_` registers into.
void expose_fit_class(const char* name) {
  Rcpp::class_<stan_fit_linRegGP>(name)
      .constructor<SEXP, SEXP, SEXP>()
      .method("call_sampler", &stan_fit_linRegGP::call_sampler)
      .method("param_names", &stan_fit_linRegGP::param_names)
      .method("param_names_oi", &stan_fit_linRegGP::param_names_oi)
      .method("param_fnames_oi", &stan_fit_linRegGP::param_fnames_oi)
      .method("param_dims", &stan_fit_linRegGP::param_dims)
      .method("param_dims_oi", &stan_fit_linRegGP::param_dims_oi)
      .method("update_param_oi", &stan_fit_linRegGP::update_param_oi)
      .method("param_oi_tidx", &stan_fit_linRegGP::param_oi_tidx)
      .method("grad_log_prob", &stan_fit_linRegGP::grad_log_prob)
      .method("log_prob", &stan_fit_linRegGP::log_prob)
      .method("unconstrain_pars", &stan_fit_linRegGP::unconstrain_pars)
      .method("constrain_pars", &stan_fit_linRegGP::constrain_pars)
      .method("num_pars_unconstrained",
              &stan_fit_linRegGP::num_pars_unconstrained)
      .method("unconstrained_param_names",
              &stan_fit_linRegGP::unconstrained_param_names)
      .method("constrained_param_names",
              &stan_fit_linRegGP::constrained_param_names);
}

// The handle R's module loader turns into the R-side module. The class is
// added on the first boot only: rstan boots the module before every fit, and
// each `class_` call would append another copy of every entry.
SEXP boot(Rcpp::Module& module, const char* class_name) {
  ::setCurrentScope(&module);
  if (!module.has_class(class_name)) expose_fit_class(class_name);
  // No finalizer: the module belongs to the library, not to R.
  SEXP handle = R_MakeExternalPtr(&module, R_NilValue, R_NilValue);
  R_PreserveObject(handle);
  ::setCurrentScope(nullptr);
  R_ReleaseObject(handle);
  return handle;
}

}  // namespace

// Both found by name through R's dynamic lookup (they are in no routine
// table) by Rcpp's module loader.
extern "C" SEXP _rcpp_module_boot_Dalvenor_namespace_mod() {
  return boot(namespace_module, "model_linRegGP_namespace");
}

extern "C" SEXP _rcpp_module_boot_stan_fit4linRegGP_mod() {
  return boot(stan_fit4linRegGP_mod, "model_linRegGP");
}

// Registers no routine, but keeps dynamic lookup on so that the module
// loader can still find the boot routine.
extern "C" void R_init_Dalvenor(DllInfo* dll) {
  static const R_CallMethodDef call_routines[] = {{nullptr, nullptr, 0}};
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, TRUE);
}
