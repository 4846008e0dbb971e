#ifndef DALVENOR_BASIS_DATA_BLOCK_HPP
#define DALVENOR_BASIS_DATA_BLOCK_HPP

#include <data_block.hpp>

namespace dalvenor {

namespace internal {
namespace basis_lines = program_lines::linRegGP_basis;
}  // namespace internal

/**
 * What the basis model reads after the shared data block, in declaration
 * order: each parameter's prior family and settings, the kernel, its
 * period and the periodic part's priors, then the basis domain and size,
 * then the trend (trend.hpp), at the lines of the basis program.
 */
// clang-format off
constexpr data_declaration basis_data_block[] = {
    {"mu_family", "int", 0, {}, internal::basis_lines::mu_family, true, 1, true, 3},
    {"mu_prior", "vector_d", 1, {"3"}, internal::basis_lines::mu_prior, false, 0},
    {"alpha_family", "int", 0, {}, internal::basis_lines::alpha_family, true, 1, true, 3},
    {"alpha_prior", "vector_d", 1, {"3"}, internal::basis_lines::alpha_prior, false, 0},
    {"rho_family", "int", 0, {}, internal::basis_lines::rho_family, true, 1, true, 3},
    {"rho_prior", "vector_d", 1, {"3"}, internal::basis_lines::rho_prior, false, 0},
    {"kernel", "int", 0, {}, internal::basis_lines::kernel, true, 1, true, 5},
    {"period", "double", 0, {}, internal::basis_lines::period, true, 0},
    {"alpha_periodic_family", "int", 0, {}, internal::basis_lines::alpha_periodic_family, true, 1, true, 3},
    {"alpha_periodic_prior", "vector_d", 1, {"3"}, internal::basis_lines::alpha_periodic_prior, false, 0},
    {"rho_periodic_family", "int", 0, {}, internal::basis_lines::rho_periodic_family, true, 1, true, 3},
    {"rho_periodic_prior", "vector_d", 1, {"3"}, internal::basis_lines::rho_periodic_prior, false, 0},
    {"t_centre", "double", 0, {}, internal::basis_lines::t_centre, false, 0},
    {"t_half_width", "double", 0, {}, internal::basis_lines::t_half_width, true, 0},
    {"c", "double", 0, {}, internal::basis_lines::c, true, 0},
    {"M", "int", 0, {}, internal::basis_lines::M, true, 0},
    {"P", "int", 0, {}, internal::basis_lines::P, true, 0},
    {"H", "matrix_d", 2, {"T", "P"}, internal::basis_lines::H, false, 0},
    {"beta_mean", "vector_d", 1, {"P"}, internal::basis_lines::beta_mean, false, 0},
    {"beta_sd", "vector_d", 1, {"P"}, internal::basis_lines::beta_sd, false, 0},
};
// clang-format on

}  // namespace dalvenor

#endif
