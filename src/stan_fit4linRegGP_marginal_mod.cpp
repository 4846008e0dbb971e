// The model header comes first: it pulls in Stan's Eigen plugins, which must
// be seen before RcppEigen includes Eigen. Sorting would undo that.
// clang-format off
#include <model_linRegGP_marginal.hpp>
#include <stan_fit_module.hpp>
// clang-format on

namespace {

using model_linRegGP_marginal_namespace::model_linRegGP_marginal;

// As for the reference model: the namespace's fit class comes from a module
// of its own, and the public module is for users. R only ever holds
// non-owning pointers to them.
Rcpp::Module namespace_module("Dalvenor_marginal_namespace_mod");
Rcpp::Module stan_fit4linRegGP_marginal_mod("stan_fit4linRegGP_marginal_mod");

}  // namespace

extern "C" SEXP _rcpp_module_boot_Dalvenor_marginal_namespace_mod() {
  return dalvenor::boot_module<model_linRegGP_marginal>(
      namespace_module, "model_linRegGP_marginal_namespace");
}

extern "C" SEXP _rcpp_module_boot_stan_fit4linRegGP_marginal_mod() {
  return dalvenor::boot_module<model_linRegGP_marginal>(
      stan_fit4linRegGP_marginal_mod, "model_linRegGP_marginal");
}
