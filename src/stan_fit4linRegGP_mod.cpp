// The model header comes first: it pulls in Stan's Eigen plugins, which must
// be seen before RcppEigen includes Eigen. Sorting would undo that.
// clang-format off
#include <model_linRegGP.hpp>
#include <stan_fit_module.hpp>
// clang-format on

#include <R_ext/Rdynload.h>

namespace {

using model_linRegGP_namespace::model_linRegGP;

// The package's namespace takes its fit class from a module of its own, so
// that a user's Rcpp::Module("stan_fit4linRegGP_mod", ...) defines
// model_linRegGP without meeting a class of that name (see R/stanmodels.R).
// Static initialisation builds both empty; R only ever holds non-owning
// pointers to them.
Rcpp::Module namespace_module("Dalvenor_namespace_mod");
Rcpp::Module stan_fit4linRegGP_mod("stan_fit4linRegGP_mod");

}  // namespace

// Both found by name through R's dynamic lookup (they are in no routine
// table) by Rcpp's module loader.
extern "C" SEXP _rcpp_module_boot_Dalvenor_namespace_mod() {
  return dalvenor::boot_module<model_linRegGP>(namespace_module,
                                               "model_linRegGP_namespace");
}

extern "C" SEXP _rcpp_module_boot_stan_fit4linRegGP_mod() {
  return dalvenor::boot_module<model_linRegGP>(stan_fit4linRegGP_mod,
                                               "model_linRegGP");
}

// Registers no routine, but keeps dynamic lookup on so that the module
// loader can still find the boot routines.
extern "C" void R_init_Dalvenor(DllInfo* dll) {
  static const R_CallMethodDef call_routines[] = {{nullptr, nullptr, 0}};
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, TRUE);
}
