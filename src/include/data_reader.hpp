#ifndef DALVENOR_DATA_READER_HPP
#define DALVENOR_DATA_READER_HPP

// Stan's Eigen plugins must be seen before any other Eigen include.
// clang-format off
#include <stan/math/prim/mat/fun/Eigen.hpp>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <data_block.hpp>
#include <exception>
#include <limits>
#include <map>
#include <stan/io/var_context.hpp>
#include <stan/math/prim/mat/err/validate_non_negative_index.hpp>
#include <stan/math/prim/scal/err/check_greater_or_equal.hpp>
#include <stan/math/prim/scal/err/check_less_or_equal.hpp>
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
    return matrix_view(name);
  }

  /** The same matrix as a view of the values read, for a model that keeps
   * it in another form (sparse) without a dense copy; valid while these
   * values live. */
  Eigen::Map<const Eigen::MatrixXd> matrix_view(const std::string& name) const {
    const std::vector<double>& flat = reals_.at(name);
    const std::vector<std::size_t>& dims = dims_.at(name);
    return Eigen::Map<const Eigen::MatrixXd>(flat.data(), dims.at(0),
                                             dims.at(1));
  }

 private:
  template <std::size_t Count>
  friend void read_declarations(const stan::io::var_context& context,
                                const read_location& where,
                                const data_declaration (&block)[Count],
                                data_values& values);
  std::map<std::string, std::vector<int>> ints_;
  std::map<std::string, std::vector<double>> reals_;
  std::map<std::string, std::vector<std::size_t>> dims_;
};

namespace internal {

constexpr const char* data_stage = "data initialization";
constexpr const char* init_stage = "initialization";

inline std::string dims_text(const std::vector<std::size_t>& dims) {
  std::string text = "(";
  for (std::size_t i = 0; i < dims.size(); ++i)
    text += (i > 0 ? "," : "") + std::to_string(dims[i]);
  return text + ")";
}

/**
 * Whether an int and a real value are the same number. R's missing integer
 * is INT_MIN as an int and not-a-number as a real (rstan's list context
 * converts one value both ways), so a single NA entry is one value, not two
 * that disagree; the reader then gets what the context gives for the type.
 */
inline bool same_value(int i, double r) {
  return r == i || (i == std::numeric_limits<int>::min() && std::isnan(r));
}

/**
 * Rejects a name that the context holds both as int and as real values
 * that disagree in shape or value. A context answers shape and value
 * questions from different entries of such a name (rstan's list context
 * takes the shape by type but the values from the first entry; Stan's
 * validate_dims checks an int's real shape), so no reader could tell which
 * values it gets. Entries that agree are one variable and are accepted.
 * @throw std::runtime_error
 */
inline void check_one_entry(const stan::io::var_context& context,
                            const std::string& stage, const std::string& name,
                            const std::vector<std::size_t>& dims) {
  if (!context.contains_i(name)) return;
  const std::vector<std::size_t> dims_i = context.dims_i(name);
  const std::vector<std::size_t> dims_r = context.dims_r(name);
  bool agree = dims_i == dims_r;
  if (agree) {
    const std::vector<int> values_i = context.vals_i(name);
    const std::vector<double> values_r = context.vals_r(name);
    agree = values_i.size() == values_r.size() &&
            std::equal(values_i.begin(), values_i.end(), values_r.begin(),
                       same_value);
  }
  if (!agree)
    throw std::runtime_error(
        "variable given as int and as real values that disagree; "
        "processing stage=" +
        stage + "; variable name=" + name + "; dims declared=" +
        dims_text(dims) + "; int dims found=" + dims_text(dims_i) +
        "; real dims found=" + dims_text(dims_r));
}

/**
 * Rejects values whose count is not the product of the declared
 * dimensions: a context's shape need not match the values it holds (a
 * dump's `structure(..., .Dim = ...)` is not checked), and indexing by the
 * shape would read past them.
 * @throw std::runtime_error
 */
inline void check_value_count(const std::string& stage,
                              const std::string& name,
                              const std::vector<std::size_t>& dims,
                              std::size_t count) {
  std::size_t declared = 1;
  for (std::size_t d : dims) declared *= d;
  if (count != declared)
    throw std::runtime_error(
        "mismatch in number of values declared and found in context; "
        "processing stage=" +
        stage + "; variable name=" + name + "; dims declared=" +
        dims_text(dims) + "; values declared=" + std::to_string(declared) +
        "; values found=" + std::to_string(count));
}

inline void values_of(const stan::io::var_context& context,
                      const std::string& name, std::vector<int>& values) {
  values = context.vals_i(name);
}

inline void values_of(const stan::io::var_context& context,
                      const std::string& name, std::vector<double>& values) {
  values = context.vals_r(name);
}

/**
 * The values of `name`, checked before they are returned: one entry, the
 * declared shape (the context's own test, with its messages), and as many
 * values as that shape holds.
 * @throw std::runtime_error
 */
template <typename Value>
std::vector<Value> read_values(const stan::io::var_context& context,
                               const std::string& stage,
                               const std::string& name, const char* base_type,
                               const std::vector<std::size_t>& dims) {
  check_one_entry(context, stage, name, dims);
  context.validate_dims(stage, name, base_type, dims);
  std::vector<Value> values;
  values_of(context, name, values);
  check_value_count(stage, name, dims, values.size());
  return values;
}

/** A size expression's value: a literal (`vector[3]`) or the int it
 * names. */
inline int size_value(const data_values& values, const std::string& size) {
  if (!size.empty() && std::all_of(size.begin(), size.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return std::stoi(size);
  return values.integer(size);
}

}  // namespace internal

/**
 * Reads every variable of `block` from `context` into `values`, in
 * declaration order, then checks the declared lower bounds in the same
 * order, each at its declaration's line. A size expression is a literal
 * or names an int read before, in this block or an earlier one. Its value is checked to be
 * non-negative before the context is asked for the variable it sizes; a
 * variable's values are checked (one entry, the declared shape, as many
 * values as it holds) before any of them is kept.
 * @throw std::runtime_error (missing or ill-shaped variable),
 *   std::invalid_argument (negative size) or std::domain_error (bound),
 *   not yet located; `where.current_statement` holds the line.
 */
template <std::size_t Count>
void read_declarations(const stan::io::var_context& context,
                       const read_location& where,
                       const data_declaration (&block)[Count],
                       data_values& values) {
  for (const data_declaration& d : block) {
    where.current_statement = d.line + where.line_offset;
    std::vector<std::size_t> dims;
    for (std::size_t k = 0; k < d.num_dims; ++k) {
      const int size = internal::size_value(values, d.size_names[k]);
      stan::math::validate_non_negative_index(d.name, d.size_names[k], size);
      dims.push_back(size);
    }
    if (std::string(d.base_type) == "int")
      values.ints_[d.name] = internal::read_values<int>(
          context, internal::data_stage, d.name, d.base_type, dims);
    else
      values.reals_[d.name] = internal::read_values<double>(
          context, internal::data_stage, d.name, d.base_type, dims);
    values.dims_[d.name] = dims;
  }
  // Bounds are checked only once every variable has been read.
  for (const data_declaration& d : block) {
    where.current_statement = d.line + where.line_offset;
    if (d.has_lower_bound) {
      if (std::string(d.base_type) == "int")
        stan::math::check_greater_or_equal(
            where.function, d.name, values.integer(d.name), d.lower_bound);
      else
        stan::math::check_greater_or_equal(where.function, d.name,
                                           values.real(d.name), d.lower_bound);
    }
    if (d.has_upper_bound)
      stan::math::check_less_or_equal(where.function, d.name,
                                      values.integer(d.name), d.upper_bound);
  }
}

/** The shared data block, read as `read_declarations` reads a block. */
inline data_values read_data_block(const stan::io::var_context& context,
                                   const read_location& where) {
  data_values values;
  read_declarations(context, where, data_block, values);
  return values;
}

/**
 * The values of one initial value, checked for presence ("variable ...
 * missing"), then as a data variable is: one entry, the declared shape,
 * and as many values as that shape holds.
 * @throw std::runtime_error
 */
inline std::vector<double> read_init(const stan::io::var_context& context,
                                     const std::string& name,
                                     const char* base_type,
                                     const std::vector<std::size_t>& dims) {
  if (!context.contains_r(name))
    throw std::runtime_error("variable " + name + " missing");
  return internal::read_values<double>(context, internal::init_stage, name,
                                       base_type, dims);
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
