#ifndef DALVENOR_FIT_SERVICES_HPP
#define DALVENOR_FIT_SERVICES_HPP

// Explicit instantiations of the inference services that rstan's sampler
// entry point calls, one macro per family. With EXTERN empty a macro defines
// the family for Model; with EXTERN `extern` it declares it, so that the unit
// instantiating the entry point leaves the bodies to the family's own unit
// and the families compile in parallel. Each parameter list is the overload
// rstan calls (no inverse metric: rstan starts from the unit metric).
//
// Include the family's service headers (or rstan's fit class) before
// expanding a macro.

#include <stan/callbacks/interrupt.hpp>
#include <stan/callbacks/logger.hpp>
#include <stan/callbacks/writer.hpp>
#include <stan/io/var_context.hpp>

#define DALVENOR_SERVICE_START(Model) \
  Model&, stan::io::var_context&, unsigned int, unsigned int, double

#define DALVENOR_SERVICE_CALLBACKS                                    \
  stan::callbacks::interrupt&, stan::callbacks::logger&,              \
      stan::callbacks::writer&, stan::callbacks::writer&,             \
      stan::callbacks::writer&

// Warmup, samples, thinning, warmup saved, refresh, stepsize and jitter.
#define DALVENOR_HMC_RUN int, int, int, bool, int, double, double

// Target acceptance, gamma, kappa and t0 of the step-size adaptation.
#define DALVENOR_STEPSIZE_ADAPT double, double, double, double

// The step-size adaptation plus the metric's three adaptation windows.
#define DALVENOR_METRIC_ADAPT \
  DALVENOR_STEPSIZE_ADAPT, unsigned int, unsigned int, unsigned int

// One NUTS or static HMC metric, with and without adaptation. Length is the
// tree depth (int) for NUTS, the integration time (double) for static HMC.
#define DALVENOR_HMC_METRIC(EXTERN, Model, algorithm, Length, Adapt)       \
  EXTERN template int stan::services::sample::algorithm<Model>(            \
      DALVENOR_SERVICE_START(Model), DALVENOR_HMC_RUN, Length,             \
      DALVENOR_SERVICE_CALLBACKS);                                         \
  EXTERN template int stan::services::sample::algorithm##_adapt<Model>(    \
      DALVENOR_SERVICE_START(Model), DALVENOR_HMC_RUN, Length, Adapt,      \
      DALVENOR_SERVICE_CALLBACKS);

// The three metrics of one HMC algorithm (hmc_nuts or hmc_static).
#define DALVENOR_HMC_SERVICES(EXTERN, Model, algorithm, Length)           \
  DALVENOR_HMC_METRIC(EXTERN, Model, algorithm##_diag_e, Length,          \
                      DALVENOR_METRIC_ADAPT)                              \
  DALVENOR_HMC_METRIC(EXTERN, Model, algorithm##_dense_e, Length,         \
                      DALVENOR_METRIC_ADAPT)                              \
  DALVENOR_HMC_METRIC(EXTERN, Model, algorithm##_unit_e, Length,          \
                      DALVENOR_STEPSIZE_ADAPT)

#define DALVENOR_NUTS_SERVICES(EXTERN, Model) \
  DALVENOR_HMC_SERVICES(EXTERN, Model, hmc_nuts, int)

#define DALVENOR_STATIC_HMC_SERVICES(EXTERN, Model) \
  DALVENOR_HMC_SERVICES(EXTERN, Model, hmc_static, double)

// Fixed-parameter sampling, the gradient test and the three optimisers.
#define DALVENOR_POINT_SERVICES(EXTERN, Model)                             \
  EXTERN template int stan::services::sample::fixed_param<Model>(         \
      DALVENOR_SERVICE_START(Model), int, int, int,                        \
      DALVENOR_SERVICE_CALLBACKS);                                         \
  EXTERN template int stan::services::diagnose::diagnose<Model>(          \
      DALVENOR_SERVICE_START(Model), double, double,                       \
      stan::callbacks::interrupt&, stan::callbacks::logger&,               \
      stan::callbacks::writer&, stan::callbacks::writer&);                 \
  EXTERN template int stan::services::optimize::newton<Model>(            \
      DALVENOR_SERVICE_START(Model), int, bool, stan::callbacks::interrupt&, \
      stan::callbacks::logger&, stan::callbacks::writer&,                  \
      stan::callbacks::writer&);                                           \
  EXTERN template int stan::services::optimize::bfgs<Model>(              \
      DALVENOR_SERVICE_START(Model), double, double, double, double,       \
      double, double, int, bool, int, stan::callbacks::interrupt&,         \
      stan::callbacks::logger&, stan::callbacks::writer&,                  \
      stan::callbacks::writer&);                                           \
  EXTERN template int stan::services::optimize::lbfgs<Model>(             \
      DALVENOR_SERVICE_START(Model), int, double, double, double, double,  \
      double, double, int, bool, int, stan::callbacks::interrupt&,         \
      stan::callbacks::logger&, stan::callbacks::writer&,                  \
      stan::callbacks::writer&);

#define DALVENOR_ADVI_SERVICES(EXTERN, Model)                              \
  EXTERN template int stan::services::experimental::advi::meanfield<Model>( \
      DALVENOR_SERVICE_START(Model), int, int, int, double, double, bool,  \
      int, int, int, DALVENOR_SERVICE_CALLBACKS);                          \
  EXTERN template int stan::services::experimental::advi::fullrank<Model>( \
      DALVENOR_SERVICE_START(Model), int, int, int, double, double, bool,  \
      int, int, int, DALVENOR_SERVICE_CALLBACKS);

#define DALVENOR_ALL_SERVICES(EXTERN, Model)   \
  DALVENOR_NUTS_SERVICES(EXTERN, Model)        \
  DALVENOR_STATIC_HMC_SERVICES(EXTERN, Model)  \
  DALVENOR_POINT_SERVICES(EXTERN, Model)       \
  DALVENOR_ADVI_SERVICES(EXTERN, Model)

#endif
