#ifndef DALVENOR_DATA_BLOCK_HPP
#define DALVENOR_DATA_BLOCK_HPP

#include <cstddef>

namespace dalvenor {

/**
 * One declaration of the data block shared by the package's models.
 *
 * `base_type` is the name `stan::io::var_context::validate_dims` takes
 * ("int", "double", "vector_d", "matrix_d"); `size_names` are the size
 * expressions of the dimensions, outermost first, each the name of an int
 * declared earlier in the block or a literal size; `line` is the
 * declaration's line in the model program. Upper bounds are declared on the
 * family codes only.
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

/**
 * The data block in declaration order, which is also the order of its reads
 * and of its bound checks. Bounds are declared on scalars only.
 */
constexpr data_declaration data_block[] = {
    {"N", "int", 0, {}, 4, true, 1},
    {"T", "int", 0, {}, 5, true, 1},
    {"y_mean", "vector_d", 1, {"N"}, 6, false, 0},
    {"y_sigma", "vector_d", 1, {"N"}, 7, false, 0},
    {"t", "double", 1, {"T"}, 8, false, 0},
    {"x", "matrix_d", 2, {"N", "T"}, 9, false, 0},
    {"mu_df", "int", 0, {}, 12, true, 0},
    {"mu_mean", "double", 0, {}, 13, false, 0},
    {"mu_sd", "double", 0, {}, 14, true, 0},
    {"rho_mean", "double", 0, {}, 15, false, 0},
    {"rho_sd", "double", 0, {}, 16, true, 0},
    {"alpha_mean", "double", 0, {}, 17, false, 0},
    {"alpha_sd", "double", 0, {}, 18, true, 0},
};

/**
 * What the marginal model reads after the shared block: each parameter's
 * prior family and its numbers (see parameter_prior.hpp), at the lines of
 * its program.
 */
constexpr data_declaration prior_block[] = {
    {"mu_family", "int", 0, {}, 22, true, 1, true, 3},
    {"mu_prior", "vector_d", 1, {"3"}, 23, false, 0},
    {"alpha_family", "int", 0, {}, 24, true, 1, true, 3},
    {"alpha_prior", "vector_d", 1, {"3"}, 25, false, 0},
    {"rho_family", "int", 0, {}, 26, true, 1, true, 3},
    {"rho_prior", "vector_d", 1, {"3"}, 27, false, 0},
};

}  // namespace dalvenor

#endif
