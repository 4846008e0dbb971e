// The model header comes first: it pulls in Stan's Eigen plugins, which must
// be seen before RcppEigen includes Eigen. Sorting would undo that.
// clang-format off
#include <model_linRegGP_basis.hpp>
#include <stan_fit_module.hpp>
// clang-format on

namespace {

using model_linRegGP_basis_namespace::model_linRegGP_basis;

// As for the other models: the namespace's fit class comes from a module of
// its own, and the public module is for users.
Rcpp::Module basis_namespace_module("Dalvenor_basis_namespace_mod");
Rcpp::Module stan_fit4linRegGP_basis_mod("stan_fit4linRegGP_basis_mod");

}  // namespace

extern "C" SEXP _rcpp_module_boot_Dalvenor_basis_namespace_mod() {
  return dalvenor::boot_module<model_linRegGP_basis>(
      basis_namespace_module, "model_linRegGP_basis_namespace");
}

extern "C" SEXP _rcpp_module_boot_stan_fit4linRegGP_basis_mod() {
  return dalvenor::boot_module<model_linRegGP_basis>(
      stan_fit4linRegGP_basis_mod, "model_linRegGP_basis");
}
