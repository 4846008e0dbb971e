/*
 * Compiles the mean-field and full-rank variational services for each listed model.
 */
#include <fit_models.hpp>

#include <stan/services/experimental/advi/fullrank.hpp>
#include <stan/services/experimental/advi/meanfield.hpp>

#include <fit_services.hpp>

DALVENOR_FOR_EACH_MODEL(DALVENOR_ADVI_SERVICES, )
