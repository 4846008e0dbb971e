#ifndef DALVENOR_CPP_TESTS_MODEL_FIXTURE_HPP
#define DALVENOR_CPP_TESTS_MODEL_FIXTURE_HPP

// clang-format off
#include <model_linRegGP.hpp>
#include <stan/io/array_var_context.hpp>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace dalvenor_test {

// One named variable as a data context holds it: flat values (column-major
// for a matrix), its dimensions, and whether it is stored as integers.
struct variable {
  std::vector<double> values;
  std::vector<size_t> dims;
  bool is_int = false;
};

// A data set that a test can edit (drop, replace, add variables) before it
// becomes the dependency's own context.
using data_set = std::map<std::string, variable>;

inline variable int_scalar(int value) { return {{double(value)}, {}, true}; }
inline variable real_scalar(double value) { return {{value}, {}, false}; }
inline variable real_array(const std::vector<double>& values) {
  return {values, {values.size()}, false};
}
inline variable real_matrix(size_t rows, size_t cols,
                            const std::vector<double>& column_major) {
  return {column_major, {rows, cols}, false};
}

// A parameter's prior as the collapsed models read it: a family code and
// (df or shape, location, scale).
inline void set_prior(data_set& data, const std::string& name, int family,
                      const std::vector<double>& numbers) {
  data[name + "_family"] = int_scalar(family);
  data[name + "_prior"] = real_array(numbers);
}

// The collapsed models' kernel: its code, its period and the periodic
// part's priors (read always, used by the sum kernel).
inline void set_kernel(data_set& data, int code, double period) {
  data["kernel"] = int_scalar(code);
  data["period"] = real_scalar(period);
  set_prior(data, "alpha_periodic", 1, {0, 0, 1});
  set_prior(data, "rho_periodic", 3, {4, 0, 3});
}

// A trend as the collapsed models read it: the T x P covariates H
// (column-major) and the coefficients' prior means and sds.
inline void set_trend(data_set& data, int T, int P,
                      const std::vector<double>& H,
                      const std::vector<double>& beta_mean,
                      const std::vector<double>& beta_sd) {
  data["P"] = int_scalar(P);
  data["H"] = real_matrix(T, P, H);
  data["beta_mean"] = real_array(beta_mean);
  data["beta_sd"] = real_array(beta_sd);
}

// A valid data set of N measurements over T points: t = 0, 1, ..., x with
// entries 1, 2, 3, ... column-major, y_mean = 0.5, 1.5, ..., y_sigma = 1,
// the reference model's prior settings, the collapsed models' priors
// stated as the same priors, the squared-exponential kernel and no trend.
inline data_set valid_data(int N, int T) {
  std::vector<double> t(T), y_mean(N), y_sigma(N, 1.0), x(size_t(N) * T);
  for (int i = 0; i < T; ++i) t[i] = i;
  for (int n = 0; n < N; ++n) y_mean[n] = n + 0.5;
  for (size_t k = 0; k < x.size(); ++k) x[k] = k + 1.0;
  data_set data = {
      {"N", int_scalar(N)},           {"T", int_scalar(T)},
      {"y_mean", real_array(y_mean)}, {"y_sigma", real_array(y_sigma)},
      {"t", real_array(t)},           {"x", real_matrix(N, T, x)},
      {"mu_df", int_scalar(1)},       {"mu_mean", real_scalar(0.0)},
      {"mu_sd", real_scalar(10.0)},   {"rho_mean", real_scalar(1.0)},
      {"rho_sd", real_scalar(0.25)},  {"alpha_mean", real_scalar(2.0)},
      {"alpha_sd", real_scalar(0.5)}};
  set_prior(data, "mu", 2, {1, 0, 10});
  set_prior(data, "alpha", 1, {0, 2, 0.5});
  set_prior(data, "rho", 1, {0, 1, 0.25});
  set_kernel(data, 1, 0);
  set_trend(data, T, 0, {}, {}, {});
  return data;
}

// Uniform on [lo, hi) from the engine's raw output, so that a seed gives the
// same numbers with every standard library.
inline double draw_uniform(std::mt19937& rng, double lo, double hi) {
  return lo + (hi - lo) * (rng() / 4294967296.0);
}

// A valid data set of N measurements over T points, drawn from `seed`: the
// points lie about 1 apart (i plus a jitter of at most 1/4), which keeps the
// covariance well-conditioned for length-scales up to about 1; x is uniform
// on [-1, 1], y_mean on [-3, 3] and y_sigma on [0.5, 2].
inline data_set random_data(int N, int T, unsigned seed) {
  std::mt19937 rng(seed);
  data_set data = valid_data(N, T);
  for (double& v : data["t"].values) v += draw_uniform(rng, -0.25, 0.25);
  for (double& v : data["x"].values) v = draw_uniform(rng, -1, 1);
  for (double& v : data["y_mean"].values) v = draw_uniform(rng, -3, 3);
  for (double& v : data["y_sigma"].values) v = draw_uniform(rng, 0.5, 2);
  return data;
}

// N windows averaging runs of 1 to 40 consecutive cells of T on [0, 60],
// observed with sd 0.2 around a smooth curve: cells far narrower than the
// length-scale of 5 that the tests and benchmarks use with it.
inline data_set fine_grid_data(int N, int T, unsigned seed) {
  std::mt19937 rng(seed);
  data_set data = valid_data(N, T);
  std::vector<double> t(T), x(size_t(N) * T, 0.0), y(N), sigma(N, 0.2);
  for (int i = 0; i < T; ++i) t[i] = 60.0 * (i + 0.5) / T;
  for (int n = 0; n < N; ++n) {
    const int width = 1 + rng() % 40;
    const int start = rng() % (T - width + 1);
    y[n] = 0;
    for (int i = start; i < start + width; ++i) {
      x[size_t(i) * N + n] = 1.0 / width;
      y[n] += std::sin(t[i] / 5) / width;
    }
    y[n] += draw_uniform(rng, -0.2, 0.2);
  }
  data["t"] = real_array(t);
  data["x"] = real_matrix(N, T, x);
  data["y_mean"] = real_array(y);
  data["y_sigma"] = real_array(sigma);
  return data;
}

// The marginal model's data: the thirteen shared variables of `shared` and
// its priors, stated as the priors of the shared prior settings.
inline data_set marginal_data(data_set shared) {
  auto setting = [&](const char* name) { return shared.at(name).values.at(0); };
  set_prior(shared, "mu", 2,
            {setting("mu_df"), setting("mu_mean"), setting("mu_sd")});
  set_prior(shared, "alpha", 1,
            {0, setting("alpha_mean"), setting("alpha_sd")});
  set_prior(shared, "rho", 1, {0, setting("rho_mean"), setting("rho_sd")});
  return shared;
}

inline stan::io::array_var_context to_context(const data_set& data) {
  std::vector<std::string> names_r, names_i;
  std::vector<double> values_r;
  std::vector<int> values_i;
  std::vector<std::vector<size_t>> dims_r, dims_i;
  for (const auto& entry : data) {
    const variable& v = entry.second;
    if (v.is_int) {
      names_i.push_back(entry.first);
      values_i.insert(values_i.end(), v.values.begin(), v.values.end());
      dims_i.push_back(v.dims);
    } else {
      names_r.push_back(entry.first);
      values_r.insert(values_r.end(), v.values.begin(), v.values.end());
      dims_r.push_back(v.dims);
    }
  }
  return stan::io::array_var_context(names_r, values_r, dims_r, names_i,
                                     values_i, dims_i);
}

// The basis model's entries after its priors: the domain of the points
// (centre and half-range of t), c and M (0 for the rule).
inline void set_basis(data_set& data, int M, double c) {
  const std::vector<double>& t = data.at("t").values;
  const auto range = std::minmax_element(t.begin(), t.end());
  data["t_centre"] = real_scalar((*range.first + *range.second) / 2);
  data["t_half_width"] = real_scalar((*range.second - *range.first) / 2);
  data["c"] = real_scalar(c);
  data["M"] = int_scalar(M);
}

// A model of class Model built from `data`.
template <typename Model>
Model construct(const data_set& data) {
  stan::io::array_var_context context = to_context(data);
  return Model(context);
}

inline model_linRegGP_namespace::model_linRegGP make_model(
    const data_set& data) {
  stan::io::array_var_context context = to_context(data);
  return model_linRegGP_namespace::model_linRegGP(context);
}

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Equal as ==, except that not-a-number equals not-a-number.
inline bool same_value(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// A real as a standard output stream writes it by default, as the
// dependency's messages do; the text of not-a-number belongs to the
// platform.
inline std::string streamed(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// What relocation appends to a message for this model's one-file line table.
inline std::string location_suffix(int line) {
  return "  (in 'model_linRegGP' at line " + std::to_string(line) + ")\n";
}

// The located form of an error.
inline std::string located(const std::string& message, int line) {
  return "Exception: " + message + location_suffix(line);
}

// Textbook log densities, written without any of Stan's.
inline double student_t_log(double y, double nu, double mu, double sigma) {
  const double pi = std::acos(-1.0);
  const double z = (y - mu) / sigma;
  return std::lgamma((nu + 1) / 2) - std::lgamma(nu / 2) -
         0.5 * std::log(nu * pi) - std::log(sigma) -
         (nu + 1) / 2 * std::log1p(z * z / nu);
}

inline double normal_log(double y, double mu, double sigma) {
  const double pi = std::acos(-1.0);
  const double z = (y - mu) / sigma;
  return -0.5 * std::log(2 * pi) - std::log(sigma) - 0.5 * z * z;
}

inline double inv_gamma_log(double y, double shape, double scale) {
  return shape * std::log(scale) - std::lgamma(shape) -
         (shape + 1) * std::log(y) - scale / y;
}

// A collapsed model's prior term: family 1 normal(location, scale), 2
// student_t(df, location, scale), 3 inv_gamma(shape, scale).
inline double prior_log(double y, int family,
                        const std::vector<double>& numbers) {
  if (family == 1) return normal_log(y, numbers[1], numbers[2]);
  if (family == 2)
    return student_t_log(y, numbers[0], numbers[1], numbers[2]);
  return inv_gamma_log(y, numbers[0], numbers[2]);
}

// The most derived standard kind of an exception. Comparing this text, not
// catching a base class, tells a std::domain_error from a mere
// std::logic_error and a std::runtime_error from its subclasses.
inline std::string kind_of(const std::exception& e) {
  if (dynamic_cast<const std::domain_error*>(&e)) return "domain_error";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "invalid_argument";
  if (dynamic_cast<const std::length_error*>(&e)) return "length_error";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "out_of_range";
  if (dynamic_cast<const std::logic_error*>(&e)) return "logic_error";
  if (dynamic_cast<const std::range_error*>(&e)) return "range_error";
  if (dynamic_cast<const std::overflow_error*>(&e)) return "overflow_error";
  if (dynamic_cast<const std::underflow_error*>(&e)) return "underflow_error";
  if (dynamic_cast<const std::runtime_error*>(&e)) return "runtime_error";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "bad_alloc";
  return std::string("other exception: ") + typeid(e).name();
}

// What an operation did: "none" when it returned, else the kind and text of
// the standard exception it raised. Anything not derived from
// std::exception escapes and fails the test.
struct outcome {
  std::string kind;
  std::string what;
};

template <typename Operation>
outcome outcome_of(Operation&& operation) {
  try {
    operation();
  } catch (const std::exception& e) {
    return {kind_of(e), e.what()};
  }
  return {"none", ""};
}

// The tables of log density cases edit valid_data(3, 2) and start from
// these unconstrained values.
using data_edit = std::function<void(data_set&)>;

inline std::vector<double> table_unconstrained() {
  return {0.5, 0.2, -0.3, 0.1, -0.2};
}

inline std::vector<double> table_unconstrained_with(size_t k, double value) {
  std::vector<double> u = table_unconstrained();
  u[k] = value;
  return u;
}

inline data_edit keep_data() {
  return [](data_set&) {};
}

inline data_edit set_element(const char* name, size_t k, double value) {
  return [=](data_set& d) { d[name].values[k] = value; };
}

// A failing log density evaluation of valid_data(3, 2) after `edit`, at the
// unconstrained values u: the statement that fails and how the message of
// the dependency's function begins, "function: label", with plain reals and
// with autodiff variables (the labels of its two paths differ).
struct log_prob_failure {
  const char* description;
  data_edit edit;
  std::vector<double> u;
  int line;
  const char* plain_text;
  const char* autodiff_text;
};

inline std::vector<log_prob_failure> log_prob_failures() {
  namespace lines = dalvenor::program_lines::linRegGP;
  const std::vector<double> u0 = table_unconstrained();
  const auto with = table_unconstrained_with;
  const data_edit keep = keep_data();
  const auto set = set_element;
  const char* not_positive_definite =
      "cholesky_decompose: Matrix m is not positive definite";
  const char* mvn_location = "multi_normal_cholesky_lpdf: Location parameter";
  const char* normal_location = "normal_lpdf: Location parameter";
  const char* normal_scale = "normal_lpdf: Scale parameter";
  return {
      {"mu is NaN", keep, with(0, nan_value), lines::mu_tilde_student_t,
       "student_t_lpdf: Random variable", "student_t_lpdf: Random variable"},
      {"log rho is NaN, caught before alpha's prior", keep, with(2, nan_value),
       lines::rho_tilde_normal, "normal_lpdf: Random variable",
       "normal_lpdf: Random variable"},
      {"log alpha is NaN", keep, with(1, nan_value), lines::alpha_tilde_normal,
       "normal_lpdf: Random variable", "normal_lpdf: Random variable"},
      {"coinciding points make K singular", set("t", 1, 0),
       std::vector<double>(5, 0.0), lines::interval_tilde_multi_normal_cholesky,
       not_positive_definite, not_positive_definite},
      {"alpha underflows to 0", keep, with(1, -746),
       lines::interval_tilde_multi_normal_cholesky,
       "gp_exp_quad_cov: magnitude", "gp_exp_quad_cov: sigma"},
      {"rho underflows to 0", keep, with(2, -746),
       lines::interval_tilde_multi_normal_cholesky,
       "gp_exp_quad_cov: length scale", "gp_exp_quad_cov: length_scale"},
      {"a point is NaN", set("t", 1, nan_value), u0,
       lines::interval_tilde_multi_normal_cholesky, "gp_exp_quad_cov: x is nan",
       "gp_exp_quad_cov: x is nan"},
      {"a point is infinite", set("t", 1, inf), u0,
       lines::interval_tilde_multi_normal_cholesky,
       "squared_distance: x1 is inf", "squared_distance: x1 is inf"},
      {"alpha overflows, so K is not symmetric", keep, with(1, 1000),
       lines::interval_tilde_multi_normal_cholesky,
       "cholesky_decompose: m is not symmetric",
       "cholesky_decompose: A is not symmetric"},
      {"mu is infinite", keep, with(0, inf),
       lines::interval_tilde_multi_normal_cholesky, mvn_location, mvn_location},
      {"an element of interval is NaN", keep, with(4, nan_value),
       lines::interval_tilde_multi_normal_cholesky,
       "multi_normal_cholesky_lpdf: Random variable",
       "multi_normal_cholesky_lpdf: Random variable"},
      // Only the autodiff product tests its matrix.
      {"an element of x is NaN", set("x", 4, nan_value), u0,
       lines::y_mean_tilde_normal, normal_location, "multiply: A"},
      {"an element of y_mean is NaN", set("y_mean", 1, nan_value), u0,
       lines::y_mean_tilde_normal, "normal_lpdf: Random variable",
       "normal_lpdf: Random variable"},
      {"the linear predictor overflows", keep, with(3, 1e308),
       lines::y_mean_tilde_normal, normal_location, normal_location},
      {"an element of y_sigma is 0", set("y_sigma", 2, 0), u0,
       lines::y_mean_tilde_normal, normal_scale, normal_scale},
      {"an element of y_sigma is negative", set("y_sigma", 0, -1), u0,
       lines::y_mean_tilde_normal, normal_scale, normal_scale}};
}

}  // namespace dalvenor_test

#endif
