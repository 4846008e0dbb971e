#ifndef DALVENOR_FIT_SAMPLER_HPP
#define DALVENOR_FIT_SAMPLER_HPP

#include <Rinternals.h>

#include <boost/random/additive_combine.hpp>

namespace rstan {
template <class Model, class RNG_t>
class stan_fit;
}

namespace dalvenor {

/** rstan's fit class over Model, with the engine rstan's services use. */
template <class Model>
using stan_fit = rstan::stan_fit<Model, boost::random::ecuyer1988>;

/**
 * rstan's sampler entry point (sampling, optimisation, variational inference
 * and the gradient test) on `fit`, for a module to register as the method
 * `call_sampler`. Instantiated for every model in fit_models.hpp in a unit of
 * its own, so that a module's unit compiles none of the inference services.
 * @return what `rstan::stan_fit::call_sampler` returns for `args`.
 */
template <class Model>
SEXP call_sampler(stan_fit<Model>* fit, SEXP args);

}  // namespace dalvenor

#endif
