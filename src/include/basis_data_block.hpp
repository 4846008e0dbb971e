#ifndef DALVENOR_BASIS_DATA_BLOCK_HPP
#define DALVENOR_BASIS_DATA_BLOCK_HPP

#include <data_block.hpp>

namespace dalvenor {

/**
 * What the basis model reads after the shared data block, in declaration
 * order: each parameter's prior family and settings, then the basis domain
 * and size. Lines are those of inst/stan/linRegGP_basis.stan.
 */
constexpr data_declaration basis_data_block[] = {
    {"mu_family", "int", 0, {}, 21, true, 1, true, 3},
    {"mu_prior", "vector_d", 1, {"3"}, 22, false, 0},
    {"alpha_family", "int", 0, {}, 23, true, 1, true, 3},
    {"alpha_prior", "vector_d", 1, {"3"}, 24, false, 0},
    {"rho_family", "int", 0, {}, 25, true, 1, true, 3},
    {"rho_prior", "vector_d", 1, {"3"}, 26, false, 0},
    {"t_centre", "double", 0, {}, 30, false, 0},
    {"t_half_width", "double", 0, {}, 31, true, 0},
    {"c", "double", 0, {}, 32, true, 0},
    {"M", "int", 0, {}, 33, true, 0},
};

}  // namespace dalvenor

#endif
