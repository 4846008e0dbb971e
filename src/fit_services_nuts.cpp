/*
 * Compiles the NUTS services for each listed model: three metrics, each with and without
 * adaptation.
 */
#include <fit_models.hpp>

#include <stan/services/sample/hmc_nuts_dense_e.hpp>
#include <stan/services/sample/hmc_nuts_dense_e_adapt.hpp>
#include <stan/services/sample/hmc_nuts_diag_e.hpp>
#include <stan/services/sample/hmc_nuts_diag_e_adapt.hpp>
#include <stan/services/sample/hmc_nuts_unit_e.hpp>
#include <stan/services/sample/hmc_nuts_unit_e_adapt.hpp>

#include <fit_services.hpp>

// The empty argument turns declarations into definitions, which need the template bodies included
// above.
DALVENOR_FOR_EACH_MODEL(DALVENOR_NUTS_SERVICES, )
