// The model headers come first: they pull in Stan's Eigen plugins, which must
// be seen before RcppEigen includes Eigen. Sorting would undo that.
// clang-format off
#include <fit_models.hpp>
#include <rstan/rstaninc.hpp>
// clang-format on

#include <fit_sampler.hpp>
#include <fit_services.hpp>

// The services are compiled in the fit_services_*.cpp units.
DALVENOR_FOR_EACH_MODEL(DALVENOR_ALL_SERVICES, extern)

namespace dalvenor {

template <class Model>
SEXP call_sampler(stan_fit<Model>* fit, SEXP args) {
  return fit->call_sampler(args);
}

}  // namespace dalvenor

#define DALVENOR_CALL_SAMPLER(EXTERN, Model) \
  EXTERN template SEXP dalvenor::call_sampler<Model>(     \
      dalvenor::stan_fit<Model>*, SEXP);
DALVENOR_FOR_EACH_MODEL(DALVENOR_CALL_SAMPLER, )
