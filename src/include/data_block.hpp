#ifndef DALVENOR_DATA_BLOCK_HPP
#define DALVENOR_DATA_BLOCK_HPP

#include <cstddef>
#include <program_lines.hpp>

namespace dalvenor {

namespace internal {
namespace reference_lines = program_lines::linRegGP;
namespace marginal_lines = program_lines::linRegGP_marginal;
}  // namespace internal

/**
 * One declaration of the data block shared by the package's models.
 *
 * `base_type` is the name `stan::io::var_context::validate_dims` takes
 * ("int", "double", "vector_d", "matrix_d"); `size_names` are the size
 * expressions of the dimensions, outermost first, each the name of an int
 * declared earlier in the block or a literal size; `line` is the
 * declaration's line in the program the table is written for, read from its
 * text (program_lines.hpp). Upper bounds are declared on the family codes
 * only.
 */
struct data_declaration {
  const char* name;
  const char* base_type;
  std::size_t num_dims;
  const char* size_names[2];
  int line;
  bool has_lower_bound;
  int lower_bound;
  bool has_upper_bound = false;
  int upper_bound = 0;
};
// clang-format on

/**
 * The data block in declaration order, which is also the order of its reads
 * and of its bound checks, at the lines of the reference program; a program
 * whose block starts elsewhere reads it with `read_location::line_offset`.
 * Bounds are declared on scalars only.
 */
// clang-format off
constexpr data_declaration data_block[] = {
    {"N", "int", 0, {}, internal::reference_lines::N, true, 1},
    {"T", "int", 0, {}, internal::reference_lines::T, true, 1},
    {"y_mean", "vector_d", 1, {"N"}, internal::reference_lines::y_mean, false, 0},
    {"y_sigma", "vector_d", 1, {"N"}, internal::reference_lines::y_sigma, false, 0},
    {"t", "double", 1, {"T"}, internal::reference_lines::t, false, 0},
    {"x", "matrix_d", 2, {"N", "T"}, internal::reference_lines::x, false, 0},
    {"mu_df", "int", 0, {}, internal::reference_lines::mu_df, true, 0},
    {"mu_mean", "double", 0, {}, internal::reference_lines::mu_mean, false, 0},
    {"mu_sd", "double", 0, {}, internal::reference_lines::mu_sd, true, 0},
    {"rho_mean", "double", 0, {}, internal::reference_lines::rho_mean, false, 0},
    {"rho_sd", "double", 0, {}, internal::reference_lines::rho_sd, true, 0},
    {"alpha_mean", "double", 0, {}, internal::reference_lines::alpha_mean, false, 0},
    {"alpha_sd", "double", 0, {}, internal::reference_lines::alpha_sd, true, 0},
};
// clang-format on

/**
 * What the marginal model reads after the shared block: each parameter's
 * prior family and its numbers (see parameter_prior.hpp), then the kernel,
 * its period and the periodic part's priors, then the trend (trend.hpp), at
 * the lines of its program.
 */
// clang-format off
constexpr data_declaration prior_block[] = {
    {"mu_family", "int", 0, {}, internal::marginal_lines::mu_family, true, 1, true, 3},
    {"mu_prior", "vector_d", 1, {"3"}, internal::marginal_lines::mu_prior, false, 0},
    {"alpha_family", "int", 0, {}, internal::marginal_lines::alpha_family, true, 1, true, 3},
    {"alpha_prior", "vector_d", 1, {"3"}, internal::marginal_lines::alpha_prior, false, 0},
    {"rho_family", "int", 0, {}, internal::marginal_lines::rho_family, true, 1, true, 3},
    {"rho_prior", "vector_d", 1, {"3"}, internal::marginal_lines::rho_prior, false, 0},
    {"kernel", "int", 0, {}, internal::marginal_lines::kernel, true, 1, true, 5},
    {"period", "double", 0, {}, internal::marginal_lines::period, true, 0},
    {"alpha_periodic_family", "int", 0, {}, internal::marginal_lines::alpha_periodic_family, true, 1, true, 3},
    {"alpha_periodic_prior", "vector_d", 1, {"3"}, internal::marginal_lines::alpha_periodic_prior, false, 0},
    {"rho_periodic_family", "int", 0, {}, internal::marginal_lines::rho_periodic_family, true, 1, true, 3},
    {"rho_periodic_prior", "vector_d", 1, {"3"}, internal::marginal_lines::rho_periodic_prior, false, 0},
    {"P", "int", 0, {}, internal::marginal_lines::P, true, 0},
    {"H", "matrix_d", 2, {"T", "P"}, internal::marginal_lines::H, false, 0},
    {"beta_mean", "vector_d", 1, {"P"}, internal::marginal_lines::beta_mean, false, 0},
    {"beta_sd", "vector_d", 1, {"P"}, internal::marginal_lines::beta_sd, false, 0},
};
// clang-format on

}  // namespace dalvenor

#endif
