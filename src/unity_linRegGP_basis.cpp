// One unit for the basis model and its module, as for the other models (see
// unity_linRegGP.cpp).
// clang-format off
#include "model_linRegGP_basis_log_prob.cpp"
#include "model_linRegGP_basis.cpp"
#include "stan_fit4linRegGP_basis_mod.cpp"
// clang-format on
