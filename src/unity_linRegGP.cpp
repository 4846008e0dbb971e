// The R build compiles each model with its module in one unit: a unit that
// includes rstan spends most of its time parsing the Stan, Rcpp and Eigen
// headers, so one parse per model is the fastest build on few cores. The
// C++ tests compile the model sources on their own.
// clang-format off
#include "model_linRegGP_log_prob.cpp"
#include "model_linRegGP.cpp"
#include "stan_fit4linRegGP_mod.cpp"
// clang-format on
