// Tests of src/include/data_reader.hpp through the model: contexts whose
// shapes and values disagree (a name given twice, fewer values than the
// shape holds) are rejected before any value is read, in the data and in
// the initial values.

// clang-format off
// The model header comes first: it brings Stan's Eigen plugins before any
// other header includes Eigen.
#include <model_linRegGP.hpp>
#include "model_fixture.hpp"
// clang-format on

#include <gtest/gtest.h>

#include <boost/random/additive_combine.hpp>
#include <cmath>
#include <cstddef>
#include <data_block.hpp>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <program_lines.hpp>
#include <sstream>
#include <stan/io/chained_var_context.hpp>
#include <stan/io/dump.hpp>
#include <stan/io/random_var_context.hpp>
#include <stan/io/var_context.hpp>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

// Lines of statements of the program, read from its text.
namespace lines = dalvenor::program_lines::linRegGP;

using dalvenor_test::data_set;
using dalvenor_test::located;
using dalvenor_test::variable;
using model_linRegGP_namespace::current_statement__;
using model_linRegGP_namespace::model_linRegGP;

// One element of an R list as rstan's list context sees it.
struct list_entry {
  // The name lives outside the value, so one list can hold several entries of the same name, which
  // the map-like data set cannot.
  std::string name;
  variable value;
};

// Answers as rstan's R-list context (rstan/io/rlist_ref_var_context.hpp)
// does: shapes are kept per type, the first entry of each type winning, but
// values always come from the first entry of the name, whatever its type.
// That is how an R list with a name given twice reaches the model.
class list_context : public stan::io::var_context {
 public:
  // Inserting into a map leaves an existing key alone, which is what makes the first shape of each
  // type win. An int and a real entry of one name go to different maps, so both shapes survive.
  explicit list_context(std::vector<list_entry> entries)
      : entries_(std::move(entries)) {
    // The loop runs over the member because the parameter has already been moved from.
    for (const list_entry& e : entries_)
      (e.value.is_int ? dims_i_ : dims_r_).insert({e.name, e.value.dims});
  }

  bool contains_r(const std::string& name) const override {
    return dims_r_.count(name) > 0 || contains_i(name);
  }
  bool contains_i(const std::string& name) const override {
    return dims_i_.count(name) > 0;
  }
  std::vector<double> vals_r(const std::string& name) const override {
    return contains_r(name) ? first(name).values : std::vector<double>();
  }
  // R's coercion: a missing value (not-a-number here) is INT_MIN as an int,
  // and an int entry's values reach vals_r as reals, so an int NA is
  // not-a-number there.
  std::vector<int> vals_i(const std::string& name) const override {
    if (!contains_i(name)) return {};
    std::vector<int> values;
    for (double v : first(name).values)
      values.push_back(std::isnan(v) ? std::numeric_limits<int>::min()
                                     : static_cast<int>(v));
    return values;
  }
  std::vector<size_t> dims_r(const std::string& name) const override {
    if (dims_r_.count(name) > 0) return dims_r_.at(name);
    return dims_i(name);
  }
  std::vector<size_t> dims_i(const std::string& name) const override {
    return contains_i(name) ? dims_i_.at(name) : std::vector<size_t>();
  }
  void names_r(std::vector<std::string>& names) const override {
    names = keys(dims_r_);
  }
  void names_i(std::vector<std::string>& names) const override {
    names = keys(dims_i_);
  }

 private:
  using shapes = std::map<std::string, std::vector<size_t>>;

  // Searches in list order, so the order of the entries decides which values are seen. The callers
  // check the shape maps beforehand, and those are filled from the same entries, so the throw
  // marks a broken invariant and not bad input. The reference stays valid as long as the context.
  const variable& first(const std::string& name) const {
    for (const list_entry& e : entries_)
      if (e.name == name) return e.value;
    throw std::logic_error("no entry " + name);
  }
  // Names come out in the map's sorted order, not in list order.
  static std::vector<std::string> keys(const shapes& map) {
    std::vector<std::string> names;
    for (const auto& entry : map) names.push_back(entry.first);
    return names;
  }

  std::vector<list_entry> entries_;
  shapes dims_r_;
  shapes dims_i_;
};

variable int_empty() { return {{}, {0}, true}; }
// NA_integer_ (the list context above turns it into INT_MIN for vals_i).
variable int_na() { return {{dalvenor_test::nan_value}, {}, true}; }
variable int_one(double value) { return {{value}, {}, true}; }

// `extra` first, then the data set's entries: c(list(...), d) in R.
std::unique_ptr<stan::io::var_context> listed(
    const std::vector<list_entry>& extra, const data_set& data) {
  // The extra entries must come first: the context takes values from the first entry of a name, so
  // appended ones would leave the data set's values in force and the contradictions would lose
  // their effect.
  std::vector<list_entry> entries = extra;
  for (const auto& entry : data) entries.push_back({entry.first, entry.second});
  return std::unique_ptr<stan::io::var_context>(new list_context(entries));
}

std::unique_ptr<stan::io::var_context> dumped(const std::string& text) {
  // A local stream is enough because the dump reader parses all of its input while it is
  // constructed.
  std::istringstream in(text);
  return std::unique_ptr<stan::io::var_context>(new stan::io::dump(in));
}

// R's dump() of a data set; every real is written with a decimal point so
// that the dump reads it as real.
std::string dump_text(const data_set& data) {
  std::ostringstream out;
  out.precision(17);
  for (const auto& entry : data) {
    const variable& v = entry.second;
    std::ostringstream values;
    values.precision(17);
    for (size_t i = 0; i < v.values.size(); ++i)
      values << (i > 0 ? ", " : "") << v.values[i]
             << (v.is_int || v.values[i] != std::floor(v.values[i]) ? ""
                                                                   : ".0");
    out << entry.first << " <- ";
    if (v.dims.empty()) {
      out << values.str();
    } else {
      out << "structure(c(" << values.str() << "), .Dim = c(";
      for (size_t i = 0; i < v.dims.size(); ++i)
        out << (i > 0 ? ", " : "") << v.dims[i];
      out << "))";
    }
    out << "\n";
  }
  return out.str();
}

// Integral values only, so that appending ".0" writes a valid real.
data_set integral_data(int N, int T) {
  // Entries not replaced below are used as valid_data gives them, so a fractional real added there
  // needs a replacement here too; 0.5 would otherwise be dumped as "0.5.0".
  data_set data = dalvenor_test::valid_data(N, T);
  data["y_mean"] = dalvenor_test::real_array(std::vector<double>(N, 2));
  data["mu_mean"] = dalvenor_test::real_scalar(0);
  data["rho_sd"] = dalvenor_test::real_scalar(1);
  data["alpha_sd"] = dalvenor_test::real_scalar(1);
  return data;
}

// The text of the exception `operation` raises, which must be a
// std::runtime_error itself, not a subclass.
template <typename Operation>
std::string runtime_error_of(Operation&& operation) {
  // The check on the type is non-fatal, so the message is still returned and compared. typeid of a
  // reference to a polymorphic object gives the dynamic type, so a std::range_error, for instance,
  // fails although it derives from std::runtime_error.
  try {
    operation();
  } catch (const std::exception& e) {
    EXPECT_EQ(typeid(e), typeid(std::runtime_error)) << e.what();
    return e.what();
  }
  // ASSERT macros cannot be used in a function that returns a value. The empty string returned
  // next makes the caller's comparison fail as well.
  ADD_FAILURE() << "no exception";
  return "";
}

// The whole message is compared, so any change in the reader's wording or order of fields must be
// repeated here. Shapes are passed already formatted, with "()" for a scalar.
std::string disagreeing(const std::string& stage, const std::string& name,
                        const std::string& declared,
                        const std::string& int_dims,
                        const std::string& real_dims) {
  return "variable given as int and as real values that disagree; "
         "processing stage=" +
         stage + "; variable name=" + name + "; dims declared=" + declared +
         "; int dims found=" + int_dims + "; real dims found=" + real_dims;
}

// `needed` is the product of the declared dimensions: (3,2) needs 6 values.
std::string miscounted(const std::string& stage, const std::string& name,
                       const std::string& declared, size_t needed,
                       size_t found) {
  return "mismatch in number of values declared and found in context; "
         "processing stage=" +
         stage + "; variable name=" + name + "; dims declared=" + declared +
         "; values declared=" + std::to_string(needed) +
         "; values found=" + std::to_string(found);
}

const std::string data_stage = "data initialization";
const std::string init_stage = "initialization";

// ---------------------------------------------------------------------------
// Construction

struct rejected_context {
  std::string name;
  // A factory rather than a context, because test parameters must be copyable and a unique_ptr is
  // not. Each test builds its own context from it.
  std::function<std::unique_ptr<stan::io::var_context>()> context;
  std::string message;  // as raised, before relocation
  int line = 0;         // initial values are never located
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failure would print
// the parameter as raw bytes.
void PrintTo(const rejected_context& c, std::ostream* out) { *out << c.name; }

std::vector<rejected_context> rejected_data_cases() {
  const data_set data = dalvenor_test::valid_data(3, 5);
  std::vector<rejected_context> cases = {
      {"list_empty_int_mu_mean_first",
       [=] {
         return listed({{"mu_mean", int_empty()}}, data);
       },
       disagreeing(data_stage, "mu_mean", "()", "(0)", "()"), lines::mu_mean},
      {"list_one_int_value_for_x_first",
       [=] {
         return listed({{"x", int_one(1)}}, data);
       },
       disagreeing(data_stage, "x", "(3,5)", "()", "(3,5)"), lines::x},
      {"list_empty_int_x_first",
       [=] {
         return listed({{"x", int_empty()}}, data);
       },
       disagreeing(data_stage, "x", "(3,5)", "(0)", "(3,5)"), lines::x},
      {"list_real_N_first",
       [=] {
         return listed({{"N", dalvenor_test::real_scalar(3.5)}}, data);
       },
       disagreeing(data_stage, "N", "()", "()", "()"), lines::N},
      {"dump_empty_int_then_real_N",
       [] {
         data_set d = integral_data(3, 2);
         d.erase("N");
         return dumped("N <- integer(0)\nN <- 3.5\n" + dump_text(d));
       },
       disagreeing(data_stage, "N", "()", "(0)", "()"), lines::N},
      {"dump_x_four_values_for_three_by_two",
       [] {
         data_set d = integral_data(3, 2);
         d.erase("x");
         return dumped(dump_text(d) +
                       "x <- structure(c(1, 0, 0.5, 0), .Dim = c(3, 2))\n");
       },
       miscounted(data_stage, "x", "(3,2)", 6, 4), lines::x},
      {"dump_t_one_value_for_two",
       [] {
         data_set d = integral_data(3, 2);
         d.erase("t");
         return dumped(dump_text(d) + "t <- structure(c(1.5), .Dim = c(2))\n");
       },
       miscounted(data_stage, "t", "(2)", 2, 1), lines::t},
      {"array_empty_int_and_real_T",
       [] {
         return std::unique_ptr<stan::io::var_context>(
             new stan::io::array_var_context(
                 std::vector<std::string>{"T"}, std::vector<double>{3.5},
                 std::vector<std::vector<size_t>>(1),
                 std::vector<std::string>{"T", "N"}, std::vector<int>{3},
                 std::vector<std::vector<size_t>>{{0}, {}}));
       },
       disagreeing(data_stage, "T", "()", "(0)", "()"), lines::T},
  };
  // Every declaration, preceded by an entry of the other type that
  // contradicts it: an empty int before a real, a real 0.5 before an int.
  for (const dalvenor::data_declaration& d : dalvenor::data_block) {
    const bool is_int = std::string(d.base_type) == "int";
    const std::vector<size_t> dims = data.at(d.name).dims;
    std::string declared = "(";
    for (size_t i = 0; i < dims.size(); ++i)
      declared += (i > 0 ? "," : "") + std::to_string(dims[i]);
    declared += ")";
    const list_entry first = {
        d.name, is_int ? dalvenor_test::real_scalar(0.5) : int_empty()};
    cases.push_back(
        {std::string(d.name) + "_contradicted_first",
         [=] { return listed({first}, data); },
         is_int ? disagreeing(data_stage, d.name, declared, declared, "()")
                : disagreeing(data_stage, d.name, declared, "(0)", declared),
         d.line});
  }
  return cases;
}

class RejectedContext : public testing::TestWithParam<rejected_context> {};

TEST_P(RejectedContext, FailsLocatedBeforeReadingTheValues) {
  const rejected_context& c = GetParam();
  const std::unique_ptr<stan::io::var_context> context = c.context();
  // The constructor's message carries the location of the declaration, so the raw text is wrapped
  // by located before the comparison.
  EXPECT_EQ(runtime_error_of([&] { model_linRegGP model(*context); }),
            located(c.message, c.line));
  // The failed constructor leaves the variable at the statement it had reached, which shows that
  // it stopped at the offending declaration and did not go on.
  EXPECT_EQ(current_statement__, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    DataReader, RejectedContext, testing::ValuesIn(rejected_data_cases()),
    [](const testing::TestParamInfo<rejected_context>& info) {
      // GoogleTest accepts only unique names of letters, digits and underscores here, which
      // restricts how cases may be named.
      return info.param.name;
    });

// A name given twice is resolved as the context resolves it when its
// entries agree: rstan's list takes the first entry.
TEST(DataReader, AgreeingEntriesOfOneNameAreOneVariable) {
  // The extra y_mean differs in its values from a later entry of equal shape, so the result shows
  // which one was read. The int 4 for mu_sd is accepted and read as 4.0, because one int value
  // fits a scalar where an empty int does not.
  const data_set data = dalvenor_test::valid_data(3, 5);
  const std::unique_ptr<stan::io::var_context> context =
      listed({{"N", int_one(3)},
              {"y_mean", dalvenor_test::real_array({9, 8, 7})},
              {"mu_sd", int_one(4)}},
             data);
  const model_linRegGP model(*context);
  EXPECT_EQ(model.N, 3);
  EXPECT_EQ(model.y_mean, Eigen::Vector3d(9, 8, 7));
  EXPECT_EQ(model.mu_sd, 4.0);
}

// One integer NA is read as the model reads any value: INT_MIN as an int,
// not-a-number as a real. It fails where such a value fails, and a real
// duplicate beside it is still refused.
TEST(DataReader, OneIntegerNaIsReadAsItsValue) {
  struct na_case {
    std::string name;
    std::vector<list_entry> extra;  // before the data, which lack `name`
    std::string kind;
    std::string message;  // as raised, before relocation
    int line;
  };
  const std::string bound = "model_linRegGP_namespace::model_linRegGP: ";
  const std::string na = dalvenor_test::streamed(dalvenor_test::nan_value);
  const variable int_vector_with_na = {
      {1, dalvenor_test::nan_value, 3}, {3}, true};
  const std::vector<na_case> cases = {
      {"N",
       {{"N", int_na()}},
       "invalid_argument",
       "Found negative dimension size in variable declaration; "
       "variable=y_mean; dimension size expression=N; "
       "expression value=-2147483648",
       lines::y_mean},
      {"T",
       {{"T", int_na()}},
       "invalid_argument",
       "Found negative dimension size in variable declaration; variable=t; "
       "dimension size expression=T; expression value=-2147483648",
       lines::t},
      {"mu_df",
       {{"mu_df", int_na()}},
       "domain_error",
       bound + "mu_df is -2147483648, but must be greater than or equal to 0",
       lines::mu_df},
      {"mu_sd",
       {{"mu_sd", int_na()}},
       "domain_error",
       bound + "mu_sd is " + na + ", but must be greater than or equal to 0",
       lines::mu_sd},
      {"alpha_sd",
       {{"alpha_sd", int_na()}},
       "domain_error",
       bound + "alpha_sd is " + na + ", but must be greater than or equal to 0",
       lines::alpha_sd},
      {"N",
       {{"N", dalvenor_test::real_scalar(3.5)}, {"N", int_na()}},
       "runtime_error",
       disagreeing(data_stage, "N", "()", "()", "()"),
       lines::N},
      {"mu_mean",
       {{"mu_mean", int_na()}, {"mu_mean", dalvenor_test::real_array({1, 2})}},
       "runtime_error",
       disagreeing(data_stage, "mu_mean", "()", "()", "(2)"),
       lines::mu_mean},
  };
  for (const na_case& c : cases) {
    data_set data = dalvenor_test::valid_data(3, 5);
    data.erase(c.name);
    const std::unique_ptr<stan::io::var_context> context =
        listed(c.extra, data);
    const dalvenor_test::outcome result =
        dalvenor_test::outcome_of([&] { model_linRegGP model(*context); });
    EXPECT_EQ(result.kind, c.kind) << c.message;
    EXPECT_EQ(result.what, located(c.message, c.line));
  }

  // Where the reference model accepts not-a-number, an integer NA is it.
  data_set data = dalvenor_test::valid_data(3, 5);
  data.erase("mu_mean");
  data.erase("y_mean");
  const std::unique_ptr<stan::io::var_context> context =
      listed({{"mu_mean", int_na()}, {"y_mean", int_vector_with_na}}, data);
  const model_linRegGP model(*context);
  EXPECT_TRUE(std::isnan(model.mu_mean));
  EXPECT_EQ(model.y_mean(0), 1);
  EXPECT_TRUE(std::isnan(model.y_mean(1)));
}

// ---------------------------------------------------------------------------
// transform_inits

data_set inits_5() {
  // The five values of interval match T = 5 of the models that use these initial values.
  return {{"mu", dalvenor_test::real_scalar(0.5)},
          {"alpha", dalvenor_test::real_scalar(1.5)},
          {"rho", dalvenor_test::real_scalar(0.8)},
          {"interval", dalvenor_test::real_array({0.1, -0.2, 0.3, -0.4, 0.5})}};
}

std::vector<rejected_context> rejected_inits_cases() {
  const data_set inits = inits_5();
  // No case gives a line, so it keeps its default of 0, and the test compares the message without
  // a location.
  return {
      {"list_empty_int_mu_first",
       [=] {
         return listed({{"mu", int_empty()}}, inits);
       },
       disagreeing(init_stage, "mu", "()", "(0)", "()")},
      {"list_one_int_value_for_interval_first",
       [=] {
         return listed({{"interval", int_one(1)}}, inits);
       },
       disagreeing(init_stage, "interval", "(5)", "()", "(5)")},
      {"list_empty_int_rho_first",
       [=] {
         return listed({{"rho", int_empty()}}, inits);
       },
       disagreeing(init_stage, "rho", "()", "(0)", "()")},
      {"dump_interval_two_values_for_five",
       [] {
         return dumped(
             "mu <- 0.5\nalpha <- 1.5\nrho <- 0.8\n"
             "interval <- structure(c(0.1, 0.2), .Dim = c(5))\n");
       },
       miscounted(init_stage, "interval", "(5)", 5, 2)},
      {"dump_empty_int_then_real_alpha",
       [] {
         return dumped(
             "mu <- 0.5\nalpha <- integer(0)\nalpha <- 1.5\nrho <- 0.8\n"
             "interval <- c(0.1, 0.2, 0.3, 0.4, 0.5)\n");
       },
       disagreeing(init_stage, "alpha", "()", "(0)", "()")},
  };
}

class RejectedInitsContext : public testing::TestWithParam<rejected_context> {};

TEST_P(RejectedInitsContext, FailUnlocatedAndLeaveTheOutputs) {
  const rejected_context& c = GetParam();
  stan::io::array_var_context data =
      dalvenor_test::to_context(dalvenor_test::valid_data(3, 5));
  const model_linRegGP model(data);
  const std::unique_ptr<stan::io::var_context> context = c.context();
  // Marker contents of lengths that a successful call would not leave: it yields 8 reals for T =
  // 5. Clearing, resizing or partly filling either vector before the failure would be noticed.
  std::vector<int> params_i = {7};
  std::vector<double> params_r = {-1, -2};
  EXPECT_EQ(runtime_error_of([&] {
              model.transform_inits(*context, params_i, params_r, nullptr);
            }),
            c.message);
  EXPECT_EQ(params_i, std::vector<int>({7}));
  EXPECT_EQ(params_r, std::vector<double>({-1, -2}));
}

INSTANTIATE_TEST_SUITE_P(
    DataReader, RejectedInitsContext, testing::ValuesIn(rejected_inits_cases()),
    [](const testing::TestParamInfo<rejected_context>& info) {
      return info.param.name;
    });

// Initialisation chains the user's values before random ones for every
// parameter: an int value given by the user is not a second entry.
TEST(DataReader, IntInitsChainedBeforeRandomValuesAreAccepted) {
  stan::io::array_var_context data =
      dalvenor_test::to_context(dalvenor_test::valid_data(3, 5));
  model_linRegGP model(data);
  data_set inits = inits_5();
  // alpha now has an int value from the user and a real one from the random context. Taken
  // together they look like two entries of one name, which must not be reported as a disagreement.
  inits["alpha"] = int_one(2);
  // Leaving rho out forces the chain to fall back on the random context for it.
  inits.erase("rho");
  const std::unique_ptr<stan::io::var_context> user = listed({}, inits);
  boost::ecuyer1988 rng(3);
  stan::io::random_var_context random(model, rng, 2, false);
  // The chained context refers to both others without owning them, so they must outlive it; the
  // user's values are looked up first.
  stan::io::chained_var_context chained(*user, random);
  std::vector<int> params_i;
  std::vector<double> params_r;
  model.transform_inits(chained, params_i, params_r, nullptr);
  // Three scalars and five interval values make 8. Index 2 is the randomly drawn rho and goes
  // unchecked.
  ASSERT_EQ(params_r.size(), 8u);
  EXPECT_EQ(params_r[0], 0.5);
  // alpha is positive and stored as its logarithm, so the int 2 arrives as log(2), about 0.693.
  EXPECT_DOUBLE_EQ(params_r[1], std::log(2.0));
  EXPECT_EQ(params_r[3], 0.1);
}

}  // namespace
