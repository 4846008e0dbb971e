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

// Static initialisation builds it empty; each boot adds the class to it. R
// only ever holds non-owning pointers to it.
Rcpp::Module stan_fit4linRegGP_mod("stan_fit4linRegGP_mod");

}  // namespace

// Runs only inside the boot routine, which makes the module the current
// scope that `class_` registers into. A second boot reuses the class and
// appends identical entries; dispatch takes the first that fits.
void _rcpp_module_stan_fit4linRegGP_mod_init() {
  Rcpp::class_<stan_fit_linRegGP>("model_linRegGP")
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

// Found by name through R's dynamic lookup (it is in no routine table) by
// Rcpp's module loader, which turns the handle into the R-side module.
extern "C" SEXP _rcpp_module_boot_stan_fit4linRegGP_mod() {
  ::setCurrentScope(&stan_fit4linRegGP_mod);
  _rcpp_module_stan_fit4linRegGP_mod_init();
  // No finalizer: the module belongs to the library, not to R.
  SEXP handle =
      R_MakeExternalPtr(&stan_fit4linRegGP_mod, R_NilValue, R_NilValue);
  R_PreserveObject(handle);
  ::setCurrentScope(nullptr);
  R_ReleaseObject(handle);
  return handle;
}

// Registers no routine, but keeps dynamic lookup on so that the module
// loader can still find the boot routine.
extern "C" void R_init_Dalvenor(DllInfo* dll) {
  static const R_CallMethodDef call_routines[] = {{nullptr, nullptr, 0}};
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, TRUE);
}
