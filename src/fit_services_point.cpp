/*
 * Compiles fixed-parameter sampling, the gradient test and three optimisers, which fit_sampler.cpp
 * only declares extern.
 */
#include <fit_models.hpp>

#include <stan/services/diagnose/diagnose.hpp>
#include <stan/services/optimize/bfgs.hpp>
#include <stan/services/optimize/lbfgs.hpp>
#include <stan/services/optimize/newton.hpp>
#include <stan/services/sample/fixed_param.hpp>

#include <fit_services.hpp>

DALVENOR_FOR_EACH_MODEL(DALVENOR_POINT_SERVICES, )
