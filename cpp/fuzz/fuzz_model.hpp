#ifndef DALVENOR_CPP_FUZZ_FUZZ_MODEL_HPP
#define DALVENOR_CPP_FUZZ_FUZZ_MODEL_HPP

// Shared by the fuzz targets: bytes become a set of named entries (the data
// block's variables kept, dropped, retyped, reshaped or given twice, beside
// free-form names) and parameter vectors; one of the three models is then
// built and every operation run. A standard exception with a
// message is an accepted outcome; anything else (a sanitizer report, another
// exception, a broken promise of a successful call) aborts.

// clang-format off
#include <model_linRegGP.hpp>
#include <model_linRegGP_marginal.hpp>
#include <model_linRegGP_basis.hpp>
// clang-format on

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <boost/random/additive_combine.hpp>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <basis_data_block.hpp>
#include <data_block.hpp>
#include <exception>
#include <limits>
#include <memory>
#include <stan/math/rev/mat.hpp>
#include <stan/model/gradient.hpp>
#include <stan/model/log_prob_grad.hpp>
#include <string>
#include <vector>

namespace dalvenor_fuzz {

// Each input stays fast: the density costs O(T^3) (the basis model's
// O(M^3), and M is at most 2000) and every shape is made of dimensions of
// at most this size.
constexpr int max_extent = 12;
constexpr int max_rank = 3;
constexpr std::size_t max_entries = 24;

// One named entry of a context. `dims` need not match the number of values:
// the dump renders them as given, the array context is fed only what it can
// take.
struct entry {
  std::string name;
  bool is_int = false;
  std::vector<std::size_t> dims;
  std::vector<double> values;  // integral when is_int
};

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

inline double fuzzed_real(FuzzedDataProvider& bytes) {
  const double special[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.5,
                            1e-300,
                            -1e-300,
                            1e300,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::denorm_min()};
  if (bytes.ConsumeBool()) return bytes.PickValueInArray(special);
  return bytes.ConsumeFloatingPointInRange<double>(-1e3, 1e3);
}

inline double fuzzed_int(FuzzedDataProvider& bytes) {
  const int special[] = {std::numeric_limits<int>::min(), -1, 0, 1, 2, 3,
                         std::numeric_limits<int>::max()};
  if (bytes.ConsumeBool()) return bytes.PickValueInArray(special);
  return bytes.ConsumeIntegralInRange<int>(-2, max_extent + 1);
}

inline std::vector<double> fuzzed_values(FuzzedDataProvider& bytes,
                                         std::size_t count, bool is_int) {
  std::vector<double> values;
  for (std::size_t i = 0; i < count; ++i)
    values.push_back(is_int ? fuzzed_int(bytes) : fuzzed_real(bytes));
  return values;
}

inline std::size_t product(const std::vector<std::size_t>& dims) {
  std::size_t n = 1;
  for (std::size_t d : dims) n *= d;
  return n;
}

inline std::vector<std::size_t> fuzzed_dims(FuzzedDataProvider& bytes) {
  std::vector<std::size_t> dims(bytes.ConsumeIntegralInRange(0, max_rank));
  for (std::size_t& d : dims) d = bytes.ConsumeIntegralInRange(0, max_extent);
  return dims;
}

inline std::string fuzzed_name(FuzzedDataProvider& bytes) {
  std::string name = bytes.ConsumeRandomLengthString(8);
  // The dump reads names of letters, digits, '.' and '_'; anything else
  // would only be a syntax error.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_')
      c = '_';
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])))
    name.insert(0, "v");
  return name;
}

// What a fuzzed input does with a declared variable.
enum class action { keep, drop, retype, reshape, twice_other_type, twice_same };

inline action fuzzed_action(FuzzedDataProvider& bytes) {
  return static_cast<action>(bytes.ConsumeIntegralInRange(0, 5));
}

inline void add_variant(FuzzedDataProvider& bytes, action a,
                        const std::string& name, bool is_int,
                        const std::vector<std::size_t>& dims,
                        std::vector<entry>& entries) {
  if (a == action::drop) return;
  entry e{name, is_int, dims, {}};
  if (a == action::retype) e.is_int = !is_int;
  if (a == action::reshape) e.dims = fuzzed_dims(bytes);
  e.values = fuzzed_values(bytes, product(e.dims), e.is_int);
  if (a == action::twice_other_type || a == action::twice_same) {
    entry first{name,
                a == action::twice_same ? is_int : !is_int,
                fuzzed_dims(bytes),
                {}};
    first.values = fuzzed_values(bytes, product(first.dims), first.is_int);
    entries.push_back(first);
  }
  entries.push_back(e);
}

// The actions on `count` declarations: a few are varied, the others kept,
// so that inputs build a model often enough to reach every operation.
inline std::vector<action> fuzzed_actions(FuzzedDataProvider& bytes,
                                          std::size_t count) {
  std::vector<action> actions(count, action::keep);
  const int varied = bytes.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < varied; ++i)
    actions[bytes.ConsumeIntegralInRange<std::size_t>(0, count - 1)] =
        fuzzed_action(bytes);
  return actions;
}

// The value of an int declared before (the trend's P), as a size: 0 when
// it is missing, varied to a non-scalar or negative.
inline std::size_t declared_size(const std::vector<entry>& entries,
                                 const std::string& name) {
  for (const entry& e : entries)
    if (e.name == name)
      // Clamped as a double: a huge value does not fit a size.
      return e.values.size() == 1 && e.values[0] > 0
                 ? static_cast<std::size_t>(std::min<double>(
                       e.values[0], static_cast<double>(max_extent)))
                 : 0;
  return 0;
}

// The declarations of one block, each kept (N and T at the values given)
// or varied. A size that is a literal keeps its value.
template <std::size_t Count>
void add_block(FuzzedDataProvider& bytes,
               const dalvenor::data_declaration (&block)[Count], int N, int T,
               std::vector<entry>& entries) {
  const std::vector<action> actions = fuzzed_actions(bytes, Count);
  for (std::size_t i = 0; i < Count; ++i) {
    const dalvenor::data_declaration& d = block[i];
    const bool is_int = std::string(d.base_type) == "int";
    const bool is_size =
        std::string(d.name) == "N" || std::string(d.name) == "T";
    if (is_size && actions[i] == action::keep) {
      entries.push_back({d.name, true, {}, {double(d.name[0] == 'N' ? N : T)}});
      continue;
    }
    std::vector<std::size_t> dims;
    for (std::size_t k = 0; k < d.num_dims; ++k) {
      const std::string size = d.size_names[k];
      dims.push_back(size == "N"   ? N
                     : size == "T" ? T
                     : size == "P" ? declared_size(entries, size)
                                   : std::stoul(size));
    }
    add_variant(bytes, actions[i], d.name, is_int, dims, entries);
  }
}

// The data block: N and T from the bytes, the shared declarations and, with
// `basis`, the basis model's after them, then a few free-form entries.
inline std::vector<entry> fuzzed_data(FuzzedDataProvider& bytes, bool basis) {
  const int N = bytes.ConsumeIntegralInRange(1, max_extent);
  const int T = bytes.ConsumeIntegralInRange(1, max_extent);
  std::vector<entry> entries;
  add_block(bytes, dalvenor::data_block, N, T, entries);
  if (basis) add_block(bytes, dalvenor::basis_data_block, N, T, entries);
  const std::size_t extra = bytes.ConsumeIntegralInRange<std::size_t>(0, 3);
  for (std::size_t i = 0; i < extra && entries.size() < max_entries; ++i) {
    entry e{fuzzed_name(bytes), bytes.ConsumeBool(), fuzzed_dims(bytes), {}};
    e.values = fuzzed_values(bytes, product(e.dims), e.is_int);
    entries.push_back(e);
  }
  return entries;
}

// Initial values for a model with T latent points.
inline std::vector<entry> fuzzed_inits(FuzzedDataProvider& bytes, int T) {
  const char* names[] = {"mu", "alpha", "rho", "interval"};
  const std::vector<action> actions = fuzzed_actions(bytes, 4);
  std::vector<entry> entries;
  for (std::size_t i = 0; i < 4; ++i) {
    std::vector<std::size_t> dims;
    if (i == 3) dims.push_back(static_cast<std::size_t>(T));
    add_variant(bytes, actions[i], names[i], false, dims, entries);
  }
  return entries;
}

// An unconstrained vector of any length up to a few past the model's.
inline std::vector<double> fuzzed_params(FuzzedDataProvider& bytes,
                                         std::size_t num_params) {
  const std::size_t length =
      bytes.ConsumeBool()
          ? num_params
          : bytes.ConsumeIntegralInRange<std::size_t>(0, num_params + 3);
  return fuzzed_values(bytes, length, false);
}

// Runs `operation`; a standard exception must say what went wrong.
template <typename Operation>
bool succeeds(Operation&& operation) {
  try {
    operation();
    return true;
  } catch (const std::exception& e) {
    if (e.what() == nullptr || e.what()[0] == '\0')
      fail("an exception without a message");
    return false;
  }
}

// Whether a constructed model's evaluations stay fast enough to fuzz: the
// basis model's rule may choose up to 2000 functions, seconds per
// evaluation under the sanitizers.
template <typename Model>
bool affordable(const Model&) {
  return true;
}

inline bool affordable(
    const model_linRegGP_basis_namespace::model_linRegGP_basis& model) {
  return model.basis_size() <= 200;
}

// Builds `Model` from fuzzed data and runs every operation on fuzzed
// inputs; `make_context` turns entries into a context, for the data and for
// the initial values alike. Every model reports its parameters and the T
// values of `interval`, whatever its unconstrained coordinates.
template <typename Model, typename MakeContext>
void exercise_model(FuzzedDataProvider& bytes, MakeContext make_context,
                    bool basis = false) {
  const std::vector<entry> data_entries = fuzzed_data(bytes, basis);
  std::unique_ptr<Model> model;
  succeeds([&] {
    auto data = make_context(data_entries);
    model.reset(new Model(*data, 0, nullptr));
  });
  if (!model || !affordable(*model)) return;
  const std::size_t num_params = model->num_params_r();
  if (model->T < 1 || model->N < 1 || model->y_mean.size() != model->N ||
      model->y_sigma.size() != model->N ||
      model->t.size() != static_cast<std::size_t>(model->T) ||
      model->x.rows() != model->N || model->x.cols() != model->T)
    fail("a constructed model whose members disagree with N and T");
  std::vector<std::string> names;
  model->unconstrained_param_names(names, true, true);
  if (names.size() != num_params) fail("parameter names of the wrong count");
  names.clear();
  model->constrained_param_names(names, true, true);
  const std::size_t num_values = names.size();
  // As many names as the declared dimensions hold: at least mu, alpha, rho
  // and the T values of `interval`, and every unconstrained coordinate.
  std::vector<std::vector<size_t>> dims;
  model->get_dims(dims);
  std::size_t declared = 0;
  for (const std::vector<size_t>& d : dims) {
    std::size_t size = 1;
    for (size_t extent : d) size *= extent;
    declared += size;
  }
  if (num_values != declared || num_values < num_params ||
      num_values < 3 + static_cast<std::size_t>(model->T))
    fail("constrained names of the wrong count");

  const std::vector<entry> init_entries = fuzzed_inits(bytes, model->T);
  succeeds([&] {
    auto inits = make_context(init_entries);
    std::vector<int> params_i;
    std::vector<double> params_r;
    model->transform_inits(*inits, params_i, params_r, nullptr);
    if (params_r.size() != num_params)
      fail("transform_inits returned a vector of the wrong length");
  });

  std::vector<double> params_r = fuzzed_params(bytes, num_params);
  std::vector<int> params_i;
  boost::ecuyer1988 rng(1);
  succeeds([&] {
    std::vector<double> vars;
    model->write_array(rng, params_r, params_i, vars, true, true, nullptr);
    if (vars.size() != num_values)
      fail("write_array returned a vector of the wrong length");
  });
  succeeds([&] {
    model->template log_prob<false, false>(params_r, params_i, nullptr);
  });
  succeeds([&] {
    model->template log_prob<false, true>(params_r, params_i, nullptr);
  });
  succeeds([&] {
    std::vector<stan::math::var> params_v(params_r.begin(), params_r.end());
    stan::math::var lp =
        model->template log_prob<true, false>(params_v, params_i);
    lp.grad();
  });
  stan::math::recover_memory();
  succeeds([&] {
    std::vector<stan::math::var> params_v(params_r.begin(), params_r.end());
    stan::math::var lp =
        model->template log_prob<true, true>(params_v, params_i);
    lp.grad();
  });
  stan::math::recover_memory();
  succeeds([&] {
    // Any length: the Eigen overload reads only what it is given.
    Eigen::VectorXd x =
        Eigen::Map<const Eigen::VectorXd>(params_r.data(), params_r.size());
    double lp;
    Eigen::VectorXd gradient;
    stan::model::gradient(*model, x, lp, gradient);
    if (gradient.size() != x.size()) fail("a gradient of the wrong length");
  });
  stan::math::recover_memory();
  // log_prob_grad copies num_params_r() values whatever the vector's length.
  if (params_r.size() == num_params)
    succeeds([&] {
      std::vector<double> gradient;
      stan::model::log_prob_grad<true, true>(*model, params_r, params_i,
                                             gradient);
      if (gradient.size() != num_params) fail("a gradient of the wrong length");
    });
  stan::math::recover_memory();
}

// One byte of the input picks the model.
template <typename MakeContext>
void exercise(FuzzedDataProvider& bytes, MakeContext make_context) {
  switch (bytes.ConsumeIntegralInRange(0, 2)) {
    case 0:
      exercise_model<model_linRegGP_namespace::model_linRegGP>(bytes,
                                                               make_context);
      break;
    case 1:
      exercise_model<
          model_linRegGP_marginal_namespace::model_linRegGP_marginal>(
          bytes, make_context);
      break;
    default:
      exercise_model<model_linRegGP_basis_namespace::model_linRegGP_basis>(
          bytes, make_context, true);
  }
}

}  // namespace dalvenor_fuzz

#endif
