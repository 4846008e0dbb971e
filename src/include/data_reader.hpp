#ifndef DALVENOR_DATA_READER_HPP
#define DALVENOR_DATA_READER_HPP

// Stan's Eigen plugins must be seen before any other Eigen include.
#include <cstddef>
#include <data_block.hpp>
#include <exception>
#include <map>
#include <stan/io/var_context.hpp>
#include <stan/math/prim/mat/err/validate_non_negative_index.hpp>
#include <stan/math/prim/mat/fun/Eigen.hpp>
#include <stan/math/prim/scal/err/check_greater_or_equal.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace dalvenor {

/**
 * Where a model's reads are located: the model's statement register, set to
 * a declaration's line before anything about it is read or checked, and
 * the name its bound checks give as the checking function. The caller
 * relocates a failure with its own line table.
 */
struct read_location {
  int& current_statement;
  const char* function;
  /** Added to every line of the table, for a program whose data block
   * starts elsewhere. */
  int line_offset = 0;
};

/** The values of the data block, read and checked, by name. */
class data_values {
 public:
  /** An int scalar. */
  int integer(const std::string& name) const { return ints_.at(name).at(0); }

  /** A real scalar. */
  double real(const std::string& name) const { return reals_.at(name).at(0); }

  /** A real array, in the context's flat order. */
  const std::vector<double>& array(const std::string& name) const {
    return reals_.at(name);
  }

  /** A vector. */
  Eigen::VectorXd vector(const std::string& name) const {
    const std::vector<double>& flat = reals_.at(name);
    return Eigen::Map<const Eigen::VectorXd>(flat.data(), flat.size());
  }

  /** A matrix; the context holds it column-major, as Eigen does. */
  Eigen::MatrixXd matrix(const std::string& name) const {
    const std::vector<double>& flat = reals_.at(name);
    const std::vector<std::size_t>& dims = dims_.at(name);
    return Eigen::Map<const Eigen::MatrixXd>(flat.data(), dims.at(0),
                                             dims.at(1));
  }

 private:
  friend data_values read_data_block(const stan::io::var_context& context,
                                     const read_location& where);
  std::map<std::string, std::vector<int>> ints_;
  std::map<std::string, std::vector<double>> reals_;
  std::map<std::string, std::vector<std::size_t>> dims_;
};

namespace internal {

constexpr const char* data_stage = "data initialization";
constexpr const char* init_stage = "initialization";

}  // namespace internal

/**
 * Reads every variable of `data_block` from `context`, in declaration
 * order, then checks the declared lower bounds in the same order, each at
 * its declaration's line. A size expression's value is checked to be
 * non-negative before the context is asked for the variable it sizes.
 * @throw std::runtime_error (missing or ill-shaped variable),
 *   std::invalid_argument (negative size) or std::domain_error (bound),
 *   not yet located; `where.current_statement` holds the line.
 */
inline data_values read_data_block(const stan::io::var_context& context,
                                   const read_location& where) {
  data_values values;
  for (const data_declaration& d : data_block) {
    where.current_statement = d.line + where.line_offset;
    std::vector<std::size_t> dims;
    for (std::size_t k = 0; k < d.num_dims; ++k) {
      const int size = values.integer(d.size_names[k]);
      stan::math::validate_non_negative_index(d.name, d.size_names[k], size);
      dims.push_back(size);
    }
    context.validate_dims(internal::data_stage, d.name, d.base_type, dims);
    if (std::string(d.base_type) == "int")
      values.ints_[d.name] = context.vals_i(d.name);
    else
      values.reals_[d.name] = context.vals_r(d.name);
    values.dims_[d.name] = dims;
  }
  // Bounds are checked only once every variable has been read.
  for (const data_declaration& d : data_block) {
    if (!d.has_lower_bound) continue;
    where.current_statement = d.line + where.line_offset;
    if (std::string(d.base_type) == "int")
      stan::math::check_greater_or_equal(where.function, d.name,
                                         values.integer(d.name), d.lower_bound);
    else
      stan::math::check_greater_or_equal(where.function, d.name,
                                         values.real(d.name), d.lower_bound);
  }
  return values;
}

/**
 * The values of one initial value, checked for presence ("variable ...
 * missing") and then for its declared shape before any value is used.
 * @throw std::runtime_error
 */
inline std::vector<double> read_init(const stan::io::var_context& context,
                                     const std::string& name,
                                     const char* base_type,
                                     const std::vector<std::size_t>& dims) {
  if (!context.contains_r(name))
    throw std::runtime_error("variable " + name + " missing");
  std::vector<double> values = context.vals_r(name);
  context.validate_dims(internal::init_stage, name, base_type, dims);
  return values;
}

/**
 * Runs one parameter's unconstraining transform; its failure names the
 * parameter ("Error transforming variable ..."), as a runtime error so
 * that initialisation does not retry it.
 * @throw std::runtime_error
 */
template <typename Transform>
void transform_init(const std::string& name, Transform transform) {
  try {
    transform();
  } catch (const std::exception& e) {
    throw std::runtime_error("Error transforming variable " + name + ": " +
                             e.what());
  }
}

}  // namespace dalvenor

#endif
