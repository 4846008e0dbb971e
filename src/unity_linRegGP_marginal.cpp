// One unit for the collapsed model and its module, as for the reference
// model (see unity_linRegGP.cpp).
// clang-format off
#include "model_linRegGP_marginal_log_prob.cpp"
#include "model_linRegGP_marginal_gp.cpp"
#include "model_linRegGP_marginal.cpp"
#include "stan_fit4linRegGP_marginal_mod.cpp"
// clang-format on
