// The kernels' routines for R, defined in kernels_r.cpp and registered by
// init.cpp with the argument counts of these declarations.
#ifndef DALVENOR_KERNELS_R_H
#define DALVENOR_KERNELS_R_H

#include <Rinternals.h>

extern "C" {
SEXP dalvenor_kernel_covariance(SEXP code, SEXP period, SEXP theta, SEXP a,
                                SEXP b);
SEXP dalvenor_basis_functions(SEXP code, SEXP period, SEXP plan, SEXP points);
SEXP dalvenor_basis_log_variances(SEXP code, SEXP period, SEXP plan,
                                  SEXP theta);
SEXP dalvenor_basis_reach(SEXP code);
SEXP dalvenor_periodic_harmonics(SEXP rho_lo, SEXP N);
}

#define DALVENOR_KERNEL_ROUTINES(X)  \
  X(dalvenor_kernel_covariance)      \
  X(dalvenor_basis_functions)        \
  X(dalvenor_basis_log_variances)    \
  X(dalvenor_basis_reach)            \
  X(dalvenor_periodic_harmonics)

#endif
