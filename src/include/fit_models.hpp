#ifndef DALVENOR_FIT_MODELS_HPP
#define DALVENOR_FIT_MODELS_HPP

// The models the library fits: the units that instantiate rstan's sampler
// entry point and the inference services walk this list, so a model is added
// here (and given its module) and nowhere else in those units.
#include <model_linRegGP.hpp>

// X(EXTERN, Model) for every model.
#define DALVENOR_FOR_EACH_MODEL(X, EXTERN) \
  X(EXTERN, model_linRegGP_namespace::model_linRegGP)

#endif
