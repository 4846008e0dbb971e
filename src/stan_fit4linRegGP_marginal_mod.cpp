// The model header comes first: it pulls in Stan's Eigen plugins, which must
// be seen before RcppEigen includes Eigen. Sorting would undo that.
// clang-format off
#include <model_linRegGP_marginal.hpp>
#include <stan_fit_module.hpp>
// clang-format on

namespace {

// Static initialisation builds it empty; the first boot adds the class. R
// only ever holds non-owning pointers to it.
Rcpp::Module stan_fit4linRegGP_marginal_mod("stan_fit4linRegGP_marginal_mod");

}  // namespace

// Found by name through R's dynamic lookup, like the reference model's, by
// Rcpp's module loader, which turns the handle into the R-side module.
extern "C" SEXP _rcpp_module_boot_stan_fit4linRegGP_marginal_mod() {
  return dalvenor::boot_module<
      model_linRegGP_marginal_namespace::model_linRegGP_marginal>(
      stan_fit4linRegGP_marginal_mod, "model_linRegGP_marginal");
}
