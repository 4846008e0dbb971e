// The kernels first: R's headers define macros (length) that the standard
// library's would not survive.
#include <basis_layout.hpp>
#include <kernel.hpp>
#include <algorithm>
#include <vector>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "kernels_r.h"

namespace {

std::vector<double> doubles(SEXP values) {
  return std::vector<double>(REAL(values), REAL(values) + Rf_xlength(values));
}

dalvenor::kernel::kernel_choice kernel_of(SEXP code, SEXP period) {
  dalvenor::kernel::kernel_choice kernel;
  kernel.code = Rf_asInteger(code);
  kernel.period = Rf_asReal(period);
  return kernel;
}

// plan: t_centre, boundary L, harmonics, sines, as R's basis plan holds them.
dalvenor::basis::basis_layout layout_of(SEXP code, SEXP period, SEXP plan) {
  dalvenor::basis::basis_layout layout;
  layout.kernel = kernel_of(code, period);
  layout.centre = REAL(plan)[0];
  layout.boundary = REAL(plan)[1];
  layout.harmonics = static_cast<int>(REAL(plan)[2]);
  layout.sines = static_cast<int>(REAL(plan)[3]);
  return layout;
}

SEXP as_matrix(const Eigen::MatrixXd& values) {
  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, values.rows(), values.cols()));
  std::copy(values.data(), values.data() + values.size(), REAL(result));
  UNPROTECT(1);
  return result;
}

SEXP as_vector(const Eigen::VectorXd& values) {
  SEXP result = PROTECT(Rf_allocVector(REALSXP, values.size()));
  std::copy(values.data(), values.data() + values.size(), REAL(result));
  UNPROTECT(1);
  return result;
}

}  // namespace

// R checks the arguments of these before calling.

/**
 * K(a_i, b_j) of the collapsed models' kernel `code` (1 se ... 5 se +
 * periodic) with the given period and kernel parameters (alpha, rho and for
 * code 5 alpha_periodic, rho_periodic), as a length(a) x length(b) matrix.
 */
extern "C" SEXP dalvenor_kernel_covariance(SEXP code, SEXP period, SEXP theta,
                                           SEXP a, SEXP b) {
  return as_matrix(dalvenor::kernel::covariance_matrix<double>(
      kernel_of(code, period), doubles(a), doubles(b), REAL(theta)));
}

/** The basis functions of a plan at the points, points x columns. */
extern "C" SEXP dalvenor_basis_functions(SEXP code, SEXP period, SEXP plan,
                                         SEXP points) {
  return as_matrix(layout_of(code, period, plan).functions_at(doubles(points)));
}

/** log S of each column of a plan at the kernel's parameters. */
extern "C" SEXP dalvenor_basis_log_variances(SEXP code, SEXP period,
                                             SEXP plan, SEXP theta) {
  Eigen::VectorXd log_S;
  std::vector<Eigen::VectorXd> slopes;
  layout_of(code, period, plan).log_variances(REAL(theta), &log_S, &slopes);
  return as_vector(log_S);
}

/** The basis rule's reaches for a kernel: frequency, frequency for large
 * N, boundary. */
extern "C" SEXP dalvenor_basis_reach(SEXP code) {
  const dalvenor::basis::smooth_reach reach =
      dalvenor::basis::reach_of(Rf_asInteger(code));
  Eigen::VectorXd values(3);
  values << reach.frequency, reach.frequency_large, reach.boundary;
  return as_vector(values);
}

/** The harmonics the periodic series takes for roughness down to rho_lo
 * with N measurements (at most the basis's limit, which then means too
 * many). */
extern "C" SEXP dalvenor_periodic_harmonics(SEXP rho_lo, SEXP N) {
  return Rf_ScalarInteger(
      dalvenor::basis::harmonics_for(Rf_asReal(rho_lo), Rf_asInteger(N)));
}
