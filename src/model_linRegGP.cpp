#include <model_linRegGP.hpp>

#include <stan/io/reader.hpp>
#include <stan/lang/rethrow_located.hpp>
#include <stan/math/prim/mat.hpp>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace model_linRegGP_namespace {

int current_statement__ = 0;

stan::io::program_reader prog_reader__() {
  stan::io::program_reader reader;
  reader.add_event(0, 0, "start", "model_linRegGP");
  reader.add_event(39, 37, "end", "model_linRegGP");
  return reader;
}

namespace internal {

constexpr const char* data_stage = "data initialization";
constexpr const char* init_stage = "initialization";
constexpr const char* function__ = "model_linRegGP_namespace::model_linRegGP";

// Each data reader marks the declaration's line before it reads.

int read_int(const stan::io::var_context& context, int line,
             const std::string& name) {
  current_statement__ = line;
  context.validate_dims(data_stage, name, "int", {});
  return context.vals_i(name)[0];
}

double read_real(const stan::io::var_context& context, int line,
                 const std::string& name) {
  current_statement__ = line;
  context.validate_dims(data_stage, name, "double", {});
  return context.vals_r(name)[0];
}

// A declared dimension: the size expression of the declaration and its value.
struct dimension {
  const char* size_text;
  int size;
};

// Reads a variable with dimensions: its sizes are checked before and after
// the context's own shape test, and its values come flat, a matrix
// column-major.
std::vector<double> read_shaped(const stan::io::var_context& context, int line,
                                const char* name, const char* base_type,
                                const std::vector<dimension>& dims) {
  current_statement__ = line;
  const auto check_sizes = [&] {
    for (const dimension& d : dims)
      stan::math::validate_non_negative_index(name, d.size_text, d.size);
  };
  check_sizes();
  std::vector<size_t> declared;
  for (const dimension& d : dims) declared.push_back(d.size);
  context.validate_dims(data_stage, name, base_type, declared);
  check_sizes();
  return context.vals_r(name);
}

Eigen::VectorXd as_vector(const std::vector<double>& flat) {
  return Eigen::Map<const Eigen::VectorXd>(flat.data(), flat.size());
}

template <typename Value>
void check_at_least(int line, const char* name, Value value, int bound) {
  current_statement__ = line;
  stan::math::check_greater_or_equal(function__, name, value, bound);
}

// Presence, values and shape of one initial value, in that order; the
// shape is tested before any value is used.
std::vector<double> read_init(const stan::io::var_context& context,
                              const std::string& name, const char* base_type,
                              const std::vector<size_t>& dims) {
  if (!context.contains_r(name))
    throw std::runtime_error("variable " + name + " missing");
  std::vector<double> values = context.vals_r(name);
  context.validate_dims(init_stage, name, base_type, dims);
  return values;
}

// Runs one parameter's unconstraining transform; its failure names the
// parameter, as a runtime error so that initialisation does not retry it.
template <typename Transform>
void transform_init(const std::string& name, Transform transform) {
  try {
    transform();
  } catch (const std::exception& e) {
    throw std::runtime_error("Error transforming variable " + name + ": " +
                             e.what());
  }
}

}  // namespace internal

model_linRegGP::model_linRegGP(stan::io::var_context& context,
                               unsigned int seed, std::ostream* msgs)
    : prob_grad(0) {
  ctor_body(context, seed, msgs);
}

model_linRegGP::~model_linRegGP() {}

void model_linRegGP::ctor_body(stan::io::var_context& context,
                               unsigned int /*seed*/, std::ostream* /*msgs*/) {
  using internal::as_vector;
  using internal::check_at_least;
  using internal::read_int;
  using internal::read_real;
  using internal::read_shaped;
  try {
    N = read_int(context, 4, "N");
    T = read_int(context, 5, "T");
    y_mean =
        as_vector(read_shaped(context, 6, "y_mean", "vector_d", {{"N", N}}));
    y_sigma =
        as_vector(read_shaped(context, 7, "y_sigma", "vector_d", {{"N", N}}));
    t = read_shaped(context, 8, "t", "double", {{"T", T}});
    // Eigen's default storage is column-major, like the context's values.
    x = Eigen::Map<const Eigen::MatrixXd>(
        read_shaped(context, 9, "x", "matrix_d", {{"N", N}, {"T", T}}).data(),
        N, T);
    mu_df = read_int(context, 12, "mu_df");
    mu_mean = read_real(context, 13, "mu_mean");
    mu_sd = read_real(context, 14, "mu_sd");
    rho_mean = read_real(context, 15, "rho_mean");
    rho_sd = read_real(context, 16, "rho_sd");
    alpha_mean = read_real(context, 17, "alpha_mean");
    alpha_sd = read_real(context, 18, "alpha_sd");

    // Bounds are checked only once every variable has been read.
    check_at_least(4, "N", N, 1);
    check_at_least(5, "T", T, 1);
    check_at_least(12, "mu_df", mu_df, 0);
    check_at_least(14, "mu_sd", mu_sd, 0);
    check_at_least(16, "rho_sd", rho_sd, 0);
    check_at_least(18, "alpha_sd", alpha_sd, 0);

    num_params_r__ = 0U;
    param_ranges_i__.clear();
    num_params_r__ += 3;  // mu, alpha, rho
    current_statement__ = 25;
    stan::math::validate_non_negative_index("interval", "T", T);
    num_params_r__ += T;
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, current_statement__, prog_reader__());
  }
}

void model_linRegGP::get_param_names(std::vector<std::string>& names) const {
  names = {"mu", "alpha", "rho", "interval"};
}

void model_linRegGP::get_dims(std::vector<std::vector<size_t>>& dims) const {
  dims = {{}, {}, {}, {static_cast<size_t>(T)}};
}

void model_linRegGP::constrained_param_names(std::vector<std::string>& names,
                                             bool /*include_tparams*/,
                                             bool /*include_gqs*/) const {
  names.insert(names.end(), {"mu", "alpha", "rho"});
  for (int k = 1; k <= T; ++k) names.push_back("interval." + std::to_string(k));
}

void model_linRegGP::unconstrained_param_names(std::vector<std::string>& names,
                                               bool include_tparams,
                                               bool include_gqs) const {
  constrained_param_names(names, include_tparams, include_gqs);
}

void model_linRegGP::transform_inits(const stan::io::var_context& context,
                                     std::vector<int>& params_i,
                                     std::vector<double>& params_r,
                                     std::ostream* /*msgs*/) const {
  using internal::read_init;
  using internal::transform_init;
  std::vector<double> unconstrained;

  const double mu = read_init(context, "mu", "double", {})[0];
  transform_init("mu", [&] { unconstrained.push_back(mu); });

  for (const char* name : {"alpha", "rho"}) {
    const double value = read_init(context, name, "double", {})[0];
    transform_init(name, [&] {
      unconstrained.push_back(stan::math::lb_free(value, 0.0));
    });
  }

  stan::math::validate_non_negative_index("interval", "T", T);
  const std::vector<double> interval = read_init(
      context, "interval", "vector_d", {static_cast<size_t>(T)});
  transform_init("interval", [&] {
    unconstrained.insert(unconstrained.end(), interval.begin(),
                         interval.end());
  });

  params_r = std::move(unconstrained);
  params_i.clear();
}

void model_linRegGP::write_constrained(std::vector<double>& params_r,
                                       std::vector<double>& vars) const {
  vars.clear();
  check_unconstrained_size(params_r);
  std::vector<int> no_integers;
  stan::io::reader<double> in(params_r, no_integers);
  const double mu = in.scalar();
  const double alpha = in.scalar_lb_constrain(0);
  const double rho = in.scalar_lb_constrain(0);
  const Eigen::VectorXd interval = in.vector(T);
  vars.reserve(num_params_r());
  vars.insert(vars.end(), {mu, alpha, rho});
  vars.insert(vars.end(), interval.data(), interval.data() + T);
}

}  // namespace model_linRegGP_namespace
