// The package's routines for R: the boot routines of every model's two
// modules (defined in each model's unit, see stan_fit_module.hpp), for Rcpp's
// module loader and rstan's model objects, which look them up by name; and
// the kernels' routines, which R checks for their argument counts.
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <models.hpp>

#include "kernels_r.h"

namespace {
template <typename... Arguments>
constexpr int argument_count(SEXP (*)(Arguments...)) {
  return sizeof...(Arguments);
}
}  // namespace

#define DALVENOR_DECLARE_BOOT_ROUTINES(name, program, module, collapsed) \
  extern "C" SEXP _rcpp_module_boot_##module();                          \
  extern "C" SEXP _rcpp_module_boot_stan_fit4##program##_mod();

DALVENOR_MODELS(DALVENOR_DECLARE_BOOT_ROUTINES)

// clang-format off
#define DALVENOR_BOOT_ROUTINE(routine) \
  {#routine, reinterpret_cast<DL_FUNC>(&routine), 0}
// clang-format on
#define DALVENOR_BOOT_ENTRIES(name, program, module, collapsed) \
  DALVENOR_BOOT_ROUTINE(_rcpp_module_boot_##module),            \
      DALVENOR_BOOT_ROUTINE(_rcpp_module_boot_stan_fit4##program##_mod),
// Through void (*)(), which GCC's cast-function-type check lets any
// function type pass.
#define DALVENOR_KERNEL_ENTRY(routine)                                      \
  {#routine,                                                               \
   reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&routine)), \
   argument_count(&routine)},

// Dynamic lookup stays on, as it was before the routines were registered.
extern "C" void R_init_Dalvenor(DllInfo* dll) {
  static const R_CallMethodDef call_routines[] = {
      DALVENOR_MODELS(DALVENOR_BOOT_ENTRIES)
          DALVENOR_KERNEL_ROUTINES(DALVENOR_KERNEL_ENTRY){nullptr, nullptr, 0}};
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, TRUE);
}
