// Tests of src/model_linRegGP.cpp: construction from a data context, the
// line table and error relocation, and the parameter operations. The log
// density has its own test file.

// clang-format off
// The model header comes first: it brings Stan's Eigen plugins before any
// other header includes Eigen.
#include <model_linRegGP.hpp>
#include "model_fixture.hpp"
// clang-format on

#include <gtest/gtest.h>

#include <boost/random/additive_combine.hpp>
#include <boost/random/mersenne_twister.hpp>
#include <cmath>
#include <cstddef>
#include <data_block.hpp>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <program_lines.hpp>
#include <random>
#include <sstream>
#include <stan/io/dump.hpp>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

// Lines of statements of the program, read from its text.
namespace lines = dalvenor::program_lines::linRegGP;

using dalvenor_test::data_set;
using dalvenor_test::inf;
using dalvenor_test::int_scalar;
using dalvenor_test::located;
using dalvenor_test::make_model;
using dalvenor_test::nan_value;
using dalvenor_test::outcome;
using dalvenor_test::outcome_of;
using dalvenor_test::real_array;
using dalvenor_test::real_matrix;
using dalvenor_test::real_scalar;
using dalvenor_test::same_value;
using dalvenor_test::streamed;
using dalvenor_test::to_context;
using dalvenor_test::valid_data;
using dalvenor_test::variable;
using model_linRegGP_namespace::current_statement__;
using model_linRegGP_namespace::model_linRegGP;

// A marker that no model operation ever stores, so that a test can tell
// whether an operation wrote the statement register.
constexpr int untouched_marker = 4711;

// ---------------------------------------------------------------------------
// Helpers

void expect_same_values(const std::vector<double>& actual,
                        const std::vector<double>& expected) {
  // A fatal assertion in a helper returns from the helper alone, so the calling test carries on
  // after a size mismatch. It is still needed here: the loop below indexes both vectors by the
  // expected size.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(same_value(actual[i], expected[i]))
        << "position " << i << ": " << actual[i] << " vs " << expected[i];
}

// A model with N = 3 measurements over T points and otherwise valid data.
model_linRegGP model_with_T(int T) { return make_model(valid_data(3, T)); }

// The four parameters under their names and declared shapes.
data_set initial_values(double mu, double alpha, double rho,
                        const std::vector<double>& interval) {
  // The scales alpha and rho are given here on the constrained scale, and nothing is checked, so
  // tests can pass zero, negative or NaN values on to transform_inits. The length of interval
  // becomes the dimension the model compares with its own T.
  return {{"mu", real_scalar(mu)},
          {"alpha", real_scalar(alpha)},
          {"rho", real_scalar(rho)},
          {"interval", real_array(interval)}};
}

// The constrained output values of write_array as a context of initial
// values, the way the fit class hands them back to transform_inits.
data_set as_initial_values(const std::vector<double>& constrained) {
  // The flat layout is mu, alpha, rho, then the T values of interval. The at() calls throw on
  // fewer than three values, and because braces evaluate left to right they do so before begin() +
  // 3 is formed. With exactly three values interval comes out empty.
  return initial_values(
      constrained.at(0), constrained.at(1), constrained.at(2),
      std::vector<double>(constrained.begin() + 3, constrained.end()));
}

// Runs transform_inits and returns the real vector, the inverse step to constrain below.
// Exceptions from the model pass straight through, so a caller that expects a failure wraps the
// call in outcome_of. The integer vector is dropped, since the model has no integer parameters.
std::vector<double> unconstrain(const model_linRegGP& model,
                                const data_set& inits) {
  stan::io::array_var_context context = to_context(inits);
  std::vector<int> params_i;
  std::vector<double> params_r;
  model.transform_inits(context, params_i, params_r, nullptr);
  return params_r;
}

// The vector is taken by value, so the caller's copy cannot change whatever write_array does with
// its argument. Both flags are passed as false; expect_constrains_alike shows that they make no
// difference to the values.
std::vector<double> constrain(const model_linRegGP& model,
                              std::vector<double> params_r) {
  // The call needs an engine, but the seed does not matter: expect_constrains_alike checks that
  // the output is the same for several engines and that the engine's state stays as it was.
  boost::ecuyer1988 rng(1234);
  std::vector<int> params_i;
  std::vector<double> vars;
  model.write_array(rng, params_r, params_i, vars, false, false, nullptr);
  return vars;
}

// Every member equals what the data set holds for it: the shapes given by
// N and T, the values in the context's flat order (column-major for x).
void expect_members_hold(const model_linRegGP& model, const data_set& data) {
  // The expected sizes come from the data set and not from the model, so a model that stored the
  // wrong N or T fails here instead of being compared with itself.
  const int N = int(data.at("N").values.at(0));
  const int T = int(data.at("T").values.at(0));
  EXPECT_EQ(model.N, N);
  EXPECT_EQ(model.T, T);
  const auto& y_mean = data.at("y_mean").values;
  const auto& y_sigma = data.at("y_sigma").values;
  const auto& t = data.at("t").values;
  const auto& x = data.at("x").values;
  // These shape checks are fatal because the loops below index the members by N and T. A failure
  // leaves this helper before an element outside the member is read.
  ASSERT_EQ(model.y_mean.size(), N);
  ASSERT_EQ(model.y_sigma.size(), N);
  ASSERT_EQ(model.t.size(), size_t(T));
  ASSERT_EQ(model.x.rows(), N);
  ASSERT_EQ(model.x.cols(), T);
  for (int n = 0; n < N; ++n) {
    EXPECT_TRUE(same_value(model.y_mean[n], y_mean[n])) << "y_mean " << n;
    EXPECT_TRUE(same_value(model.y_sigma[n], y_sigma[n])) << "y_sigma " << n;
  }
  for (int i = 0; i < T; ++i)
    EXPECT_TRUE(same_value(model.t[i], t[i])) << "t " << i;
  // Element (r, c) sits at flat position c * N + r. With the distinct data of N = 3, x(1, 2) is at
  // position 2 * 3 + 1 = 7 and so must be 107. The column is widened to size_t before the
  // multiplication.
  for (int c = 0; c < T; ++c)
    for (int r = 0; r < N; ++r)
      EXPECT_TRUE(same_value(model.x(r, c), x[size_t(c) * N + r]))
          << "x(" << r << ", " << c << ")";
  EXPECT_EQ(model.mu_df, int(data.at("mu_df").values.at(0)));
  // Each name doubles as the key into the data set and as the label of a failure, so it must be
  // spelled as the variable is in the data. The values are copied out of the model when the array
  // is built.
  const std::pair<const char*, double> reals[] = {
      {"mu_mean", model.mu_mean},       {"mu_sd", model.mu_sd},
      {"rho_mean", model.rho_mean},     {"rho_sd", model.rho_sd},
      {"alpha_mean", model.alpha_mean}, {"alpha_sd", model.alpha_sd}};
  for (const auto& member : reals)
    EXPECT_TRUE(same_value(member.second, data.at(member.first).values.at(0)))
        << member.first << " holds " << member.second;
}

// A change to a data set or to a set of initial values.
using edit = std::function<void(data_set&)>;

// The lambda captures name and value by copy, which lets an edit be stored in a case table long
// after its arguments are gone. Assigning through operator[] replaces an existing variable or adds
// a new one; the cases with undeclared names rely on the second.
edit set(const std::string& name, const variable& value) {
  return [=](data_set& data) { data[name] = value; };
}
// Erasing a name that is not there does nothing, so a misspelt name would leave the data valid and
// the case would fail for want of an error.
edit drop(const std::string& name) {
  return [=](data_set& data) { data.erase(name); };
}
// The order matters when rebuild is involved, as it replaces the whole set. both(rebuild(0, 5),
// drop("alpha_sd")) gives a set without alpha_sd; the other way round, rebuild would bring the
// variable back.
edit both(const edit& first, const edit& second) {
  return [=](data_set& data) {
    first(data);
    second(data);
  };
}
// Applies the edits in list order, so a later edit of the same variable wins. The vector of edits
// is copied into the lambda and lives as long as the returned edit.
edit all_of(const std::vector<edit>& edits) {
  return [=](data_set& data) {
    for (const edit& e : edits) e(data);
  };
}
// Throws away what earlier edits did and starts again from valid data whose arrays fit the new N
// and T. set("N", ...) instead changes the number alone and leaves arrays of the old length, which
// is a different failure.
edit rebuild(int N, int T) {
  return [=](data_set& data) { data = valid_data(N, T); };
}
// An int variable of the given flat values and dimensions.
variable int_array(const std::vector<double>& values,
                   const std::vector<size_t>& dims) {
  // The flag set to true marks the variable as int although its values are held as doubles. The
  // context is thereby told the type apart from the numbers, which is what the tests of int
  // against real turn on.
  return {values, dims, true};
}
variable real_with_dims(const std::vector<double>& values,
                        const std::vector<size_t>& dims) {
  // The dimensions are given apart from the values, which allows shapes such as the empty array
  // with dims (0) that the initial value cases use.
  return {values, dims, false};
}

// ---------------------------------------------------------------------------
// Construction: a valid data set

// Distinct values in every member, so that a member read from the wrong
// variable or in the wrong order shows.
data_set distinct_data(int N, int T) {
  // Starting from valid_data keeps N, T and the set of names right; the lines below then overwrite
  // the values of the other members that expect_members_hold compares.
  data_set data = valid_data(N, T);
  std::vector<double> y_mean, y_sigma, t, x;
  for (int n = 0; n < N; ++n) {
    // For N = 3 this gives y_mean = -2.5, -1.5, -0.5 and y_sigma = 0.25, 0.5, 0.75. These are
    // exact in binary, so they can be compared without a tolerance.
    y_mean.push_back(-2.5 + n);
    y_sigma.push_back(0.25 * (n + 1));
  }
  // Quadratic in i, so the steps are uneven: for T = 5 the values are -3, -2.5, -1, 1.5 and 5. Two
  // swapped entries would therefore show.
  for (int i = 0; i < T; ++i) t.push_back(0.5 * i * i - 3);
  // Each value is 100 plus its flat position, so a wrong element of x names the position it was
  // taken from. For N = 3 and T = 5 the values run from 100 to 114.
  for (int k = 0; k < N * T; ++k) x.push_back(100.0 + k);
  data["y_mean"] = real_array(y_mean);
  data["y_sigma"] = real_array(y_sigma);
  data["t"] = real_array(t);
  data["x"] = real_matrix(N, T, x);
  data["mu_df"] = int_scalar(7);
  data["mu_mean"] = real_scalar(-1.25);
  data["mu_sd"] = real_scalar(2.5);
  data["rho_mean"] = real_scalar(0.75);
  data["rho_sd"] = real_scalar(0.125);
  data["alpha_mean"] = real_scalar(1.5);
  data["alpha_sd"] = real_scalar(0.375);
  return data;
}

TEST(ModelConstruction, ValidDataFillEveryMemberAndCountParameters) {
  // The sizes include the smallest that the bounds allow, (1, 1), and matrices both wider and
  // taller than square. With N different from T, an exchange of rows and columns changes the shape
  // as well as the values.
  const std::pair<int, int> sizes[] = {{1, 1},  {2, 3},  {3, 5},
                                       {4, 10}, {1, 12}, {6, 2}};
  for (const auto& size : sizes) {
    const int N = size.first, T = size.second;
    SCOPED_TRACE("N = " + std::to_string(N) + ", T = " + std::to_string(T));
    const data_set data = distinct_data(N, T);
    // The register is shared by all models and outlives them, so it would still hold the line left
    // by the previous round. Setting the marker first makes sure that the value checked at the end
    // was stored by this construction.
    current_statement__ = untouched_marker;
    const auto model = make_model(data);
    expect_members_hold(model, data);
    // The count is one each for mu, alpha and rho plus T for interval. N has no part in it, which
    // the sizes with equal sums but different T would show.
    EXPECT_EQ(model.num_params_r(), size_t(3 + T));
    EXPECT_EQ(model.num_params_i(), 0u);
    // The last statement construction marks is the size check of interval.
    EXPECT_EQ(current_statement__, lines::interval);
  }
}

TEST(ModelConstruction, FiveTimePointsGiveEightParameters) {
  EXPECT_EQ(model_with_T(5).num_params_r(), 8u);
}

TEST(ModelConstruction, MatrixIsReadColumnMajor) {
  data_set data = valid_data(2, 3);
  // With two rows the first column takes 1 and 2, the second 3 and 4, the third 5 and 6, so the
  // first row reads 1, 3, 5. Reading by rows would give 1, 2, 3 there.
  data["x"] = real_matrix(2, 3, {1, 2, 3, 4, 5, 6});
  const auto model = make_model(data);
  ASSERT_EQ(model.x.rows(), 2);
  ASSERT_EQ(model.x.cols(), 3);
  const double rows[2][3] = {{1, 3, 5}, {2, 4, 6}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(model.x(r, c), rows[r][c]);
}

// The same data as R's dump() writes them, read by the dependency's other
// context; structure(..., .Dim = ...) lists a matrix column-major.
TEST(ModelConstruction, ReadsARDumpContext) {
  // Some real variables are written as whole numbers, such as mu_mean and y_sigma, and must still
  // be accepted as reals. The last entry is a name the program does not declare, and it must not
  // disturb the construction.
  std::istringstream text(
      "N <- 2L\n"
      "T <- 3L\n"
      "y_mean <- c(0.5, -1.5)\n"
      "y_sigma <- c(1, 2)\n"
      "t <- c(0, 1.5, 3)\n"
      "x <- structure(c(1, 2, 3, 4, 5, 6), .Dim = c(2L, 3L))\n"
      "mu_df <- 1L\n"
      "mu_mean <- 0\n"
      "mu_sd <- 10\n"
      "rho_mean <- 1\n"
      "rho_sd <- 0.25\n"
      "alpha_mean <- 2\n"
      "alpha_sd <- 0.5\n"
      "not_declared <- c(9, 9, 9)\n");
  stan::io::dump context(text);
  model_linRegGP model(context, 42u, nullptr);
  EXPECT_EQ(model.N, 2);
  EXPECT_EQ(model.T, 3);
  EXPECT_EQ(model.y_mean[1], -1.5);
  EXPECT_EQ(model.y_sigma[1], 2.0);
  EXPECT_EQ(model.t[1], 1.5);
  // Column 2 starts at flat position 2 * 2 = 4, so x(0, 2) is the fifth listed value, 5, and x(1,
  // 2) the sixth. x(1, 0) is the second value; reading by rows would put 4 there.
  EXPECT_EQ(model.x(0, 2), 5.0);
  EXPECT_EQ(model.x(1, 0), 2.0);
  EXPECT_EQ(model.x(1, 2), 6.0);
  EXPECT_EQ(model.num_params_r(), 6u);
}

TEST(ModelConstruction, IgnoresTheSeedAndPrintsNothing) {
  const data_set data = distinct_data(3, 4);
  // One context serves all three constructions, so the test also requires that a construction
  // leaves the context readable for the next one.
  stan::io::array_var_context context = to_context(data);
  // The seeds are the two smallest values and 4294967295, the largest a 32-bit unsigned int holds,
  // so a conversion through a signed type would be exercised too.
  for (unsigned int seed : {0u, 1u, 4294967295u}) {
    std::ostringstream messages;
    model_linRegGP model(context, seed, &messages);
    expect_members_hold(model, data);
    EXPECT_EQ(messages.str(), "");
  }
}

// Data sets that construction accepts, each a change to the distinct data
// of N = 3, T = 5; the members must then hold exactly the changed values.
struct accepted_data {
  std::string name;
  edit change;
};

// GoogleTest finds this overload through the argument's namespace, so it must stay in the same
// namespace as the type. Without it a failing case would be printed as the raw bytes of the struct
// instead of its name.
void PrintTo(const accepted_data& c, std::ostream* out) { *out << c.name; }

std::vector<accepted_data> accepted_data_cases() {
  // The table marks the edge of what is accepted. Bounds include their limit, so 0 passes for
  // mu_df and the three scales, as does -0.0, which compares equal to 0. Members without a bound
  // take NaN, negative and infinite values, and that includes y_sigma. Ints are accepted where a
  // real is declared. Extra names are ignored even when they are the names of parameters, such as
  // mu and interval.
  return {
      {"mu_df_zero", set("mu_df", int_scalar(0))},
      {"mu_sd_zero", set("mu_sd", real_scalar(0))},
      {"rho_sd_zero", set("rho_sd", real_scalar(0))},
      {"alpha_sd_zero", set("alpha_sd", real_scalar(0))},
      {"all_bounded_at_zero",
       all_of({set("mu_df", int_scalar(0)), set("mu_sd", real_scalar(0)),
               set("rho_sd", real_scalar(0)),
               set("alpha_sd", real_scalar(0))})},
      {"mu_sd_negative_zero", set("mu_sd", real_scalar(-0.0))},
      {"alpha_sd_infinite", set("alpha_sd", real_scalar(inf))},
      {"y_mean_nan_and_negative",
       set("y_mean", real_array({nan_value, -4, -inf}))},
      {"y_sigma_nan_and_negative",
       set("y_sigma", real_array({-1, nan_value, 0}))},
      {"t_nan_and_negative",
       set("t", real_array({nan_value, -2, -inf, inf, 0}))},
      {"x_nan_and_negative",
       set("x", real_matrix(3, 5,
                            {nan_value, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10,
                             -11, -12, -13, inf}))},
      {"mu_mean_nan", set("mu_mean", real_scalar(nan_value))},
      {"rho_mean_negative", set("rho_mean", real_scalar(-3))},
      {"alpha_mean_nan", set("alpha_mean", real_scalar(nan_value))},
      {"means_negative_infinite", all_of({set("mu_mean", real_scalar(-inf)),
                                          set("rho_mean", real_scalar(-inf)),
                                          set("alpha_mean", real_scalar(-1))})},
      {"reals_given_as_integers",
       all_of({set("y_mean", int_array({1, 2, 3}, {3})),
               set("mu_sd", int_scalar(2)), set("alpha_mean", int_scalar(-3)),
               set("x", int_array(std::vector<double>(15, 4.0), {3, 5}))})},
      {"undeclared_variables_ignored",
       all_of({set("z", real_array({1, 2})), set("Nn", int_scalar(-5)),
               set("mu", real_scalar(nan_value)),
               set("interval", real_array({1, 2, 3})),
               set("n", int_array({1, 2}, {2}))})},
  };
}

// The fixture has no state of its own; it ties the parameter type to the tests, and each test
// starts from a fresh data set.
class AcceptedData : public testing::TestWithParam<accepted_data> {};

TEST_P(AcceptedData, ConstructsAndHoldsTheValues) {
  data_set data = distinct_data(3, 5);
  GetParam().change(data);
  // The first construction runs inside outcome_of, so a rejection is reported with its kind and
  // text, and the fatal assertion then stops the test. The model built there is discarded, which
  // is why the next line constructs it again.
  const outcome result = outcome_of([&] { make_model(data); });
  ASSERT_EQ(result.kind, "none") << result.what;
  const model_linRegGP model = make_model(data);
  expect_members_hold(model, data);
  EXPECT_EQ(model.num_params_r(), 8u);
  EXPECT_EQ(current_statement__, lines::interval);
}

INSTANTIATE_TEST_SUITE_P(ModelConstruction, AcceptedData,
                         testing::ValuesIn(accepted_data_cases()),
                         [](const testing::TestParamInfo<accepted_data>& info) {
                           // The name becomes part of the test's name, so it must be unique within
                           // the table and consist of letters, digits and underscores; GoogleTest
                           // refuses others when it registers the tests.
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------
// Construction: failures, their order, text, kind and line

struct rejected_data {
  // The name is also the suffix of the test's name. The derived cases at the end of
  // rejected_data_cases build theirs from a variable's name, so a written case must not use the
  // same form: alpha_sd_tiny_negative stands beside the derived alpha_sd_negative.
  std::string name;
  edit change;          // applied to valid_data(3, 5)
  std::string kind;     // most derived standard kind
  std::string message;  // as raised, before relocation
  // The line is needed twice: located works it into the expected text, and the statement register
  // must still hold it after the failure. It is the line of the statement that fails, which need
  // not declare the variable at fault.
  int line;
};

void PrintTo(const rejected_data& c, std::ostream* out) { *out << c.name; }

// Bound failures begin with the name of the function that made the check. The failures to read a
// variable have no such prefix, so their messages in the table are written without it.
const std::string bound_prefix = "model_linRegGP_namespace::model_linRegGP: ";

// Whether a declaration's value is the size of another's dimension.
bool is_size(const std::string& name) {
  // Looks through the dimensions of each declaration and reads just the first num_dims entries of
  // size_names. N is found as the size of y_mean and T as the size of t, so both count as sizes.
  for (const dalvenor::data_declaration& d : dalvenor::data_block)
    for (size_t k = 0; k < d.num_dims; ++k)
      if (name == d.size_names[k]) return true;
  return false;
}

std::vector<rejected_data> rejected_data_cases() {
  // The line expected follows from the order of checks. With N = -1 the failure belongs to y_mean,
  // the first variable sized by N, because the bound of N is checked after all reads. With T = -1,
  // y_mean and y_sigma are read first and t fails. A size of 0 is not negative, so it passes the
  // size check and is caught by its bound, unless a later read fails first. When several extents
  // differ, as for the transposed x, the message names the first position.
  std::vector<rejected_data> cases = {
      // Negative sizes: the size check runs before the context is asked.
      {"N_negative", set("N", int_scalar(-1)), "invalid_argument",
       "Found negative dimension size in variable declaration; "
       "variable=y_mean; dimension size expression=N; expression value=-1",
       lines::y_mean},
      {"N_negative_and_y_mean_missing",
       both(set("N", int_scalar(-1)), drop("y_mean")), "invalid_argument",
       "Found negative dimension size in variable declaration; "
       "variable=y_mean; dimension size expression=N; expression value=-1",
       lines::y_mean},
      {"N_very_negative", set("N", int_scalar(-2147483647)), "invalid_argument",
       "Found negative dimension size in variable declaration; "
       "variable=y_mean; dimension size expression=N; "
       "expression value=-2147483647",
       lines::y_mean},
      {"T_negative", set("T", int_scalar(-1)), "invalid_argument",
       "Found negative dimension size in variable declaration; "
       "variable=t; dimension size expression=T; expression value=-1",
       lines::t},

      // An int variable present only with real values.
      {"N_as_real", set("N", real_scalar(3)), "runtime_error",
       "int variable contained non-int values; processing stage=data "
       "initialization; variable name=N; base type=int",
       lines::N},
      {"T_as_real", set("T", real_scalar(5)), "runtime_error",
       "int variable contained non-int values; processing stage=data "
       "initialization; variable name=T; base type=int",
       lines::T},
      {"mu_df_as_real", set("mu_df", real_scalar(1)), "runtime_error",
       "int variable contained non-int values; processing stage=data "
       "initialization; variable name=mu_df; base type=int",
       lines::mu_df},

      // Wrong number of dimensions.
      {"N_as_array", set("N", int_array({3}, {1})), "runtime_error",
       "mismatch in number dimensions declared and found in context; "
       "processing stage=data initialization; variable name=N; "
       "dims declared=(); dims found=(1)",
       lines::N},
      {"T_as_array", set("T", int_array({5, 5}, {2})), "runtime_error",
       "mismatch in number dimensions declared and found in context; "
       "processing stage=data initialization; variable name=T; "
       "dims declared=(); dims found=(2)",
       lines::T},
      {"y_mean_as_matrix", set("y_mean", real_matrix(3, 1, {1, 2, 3})),
       "runtime_error",
       "mismatch in number dimensions declared and found in context; "
       "processing stage=data initialization; variable name=y_mean; "
       "dims declared=(3); dims found=(3,1)",
       lines::y_mean},
      {"y_sigma_as_scalar", set("y_sigma", real_scalar(1)), "runtime_error",
       "mismatch in number dimensions declared and found in context; "
       "processing stage=data initialization; variable name=y_sigma; "
       "dims declared=(3); dims found=()",
       lines::y_sigma},
      {"t_as_matrix", set("t", real_matrix(5, 1, {0, 1, 2, 3, 4})),
       "runtime_error",
       "mismatch in number dimensions declared and found in context; "
       "processing stage=data initialization; variable name=t; "
       "dims declared=(5); dims found=(5,1)",
       lines::t},
      {"x_as_vector", set("x", real_array(std::vector<double>(15, 1.0))),
       "runtime_error",
       "mismatch in number dimensions declared and found in context; "
       "processing stage=data initialization; variable name=x; "
       "dims declared=(3,5); dims found=(15)",
       lines::x},
      {"mu_df_as_array", set("mu_df", int_array({1, 1}, {2})), "runtime_error",
       "mismatch in number dimensions declared and found in context; "
       "processing stage=data initialization; variable name=mu_df; "
       "dims declared=(); dims found=(2)",
       lines::mu_df},

      // A dimension of the wrong extent.
      {"y_mean_two_of_three", set("y_mean", real_array({1, 2})),
       "runtime_error",
       "mismatch in dimension declared and found in context; processing "
       "stage=data initialization; variable name=y_mean; position=0; "
       "dims declared=(3); dims found=(2)",
       lines::y_mean},
      {"y_sigma_four_of_three", set("y_sigma", real_array({1, 1, 1, 1})),
       "runtime_error",
       "mismatch in dimension declared and found in context; processing "
       "stage=data initialization; variable name=y_sigma; position=0; "
       "dims declared=(3); dims found=(4)",
       lines::y_sigma},
      {"t_four_of_five", set("t", real_array({0, 1, 2, 3})), "runtime_error",
       "mismatch in dimension declared and found in context; processing "
       "stage=data initialization; variable name=t; position=0; "
       "dims declared=(5); dims found=(4)",
       lines::t},
      {"x_too_few_rows",
       set("x", real_matrix(2, 5, std::vector<double>(10, 1.0))),
       "runtime_error",
       "mismatch in dimension declared and found in context; processing "
       "stage=data initialization; variable name=x; position=0; "
       "dims declared=(3,5); dims found=(2,5)",
       lines::x},
      {"x_too_few_columns",
       set("x", real_matrix(3, 4, std::vector<double>(12, 1.0))),
       "runtime_error",
       "mismatch in dimension declared and found in context; processing "
       "stage=data initialization; variable name=x; position=1; "
       "dims declared=(3,5); dims found=(3,4)",
       lines::x},
      {"x_transposed",
       set("x", real_matrix(5, 3, std::vector<double>(15, 1.0))),
       "runtime_error",
       "mismatch in dimension declared and found in context; processing "
       "stage=data initialization; variable name=x; position=0; "
       "dims declared=(3,5); dims found=(5,3)",
       lines::x},

      // Bounds, checked after every variable has been read; each bound is
      // also violated by every kind of value below (after the table).
      {"alpha_sd_tiny_negative", set("alpha_sd", real_scalar(-1e-300)),
       "domain_error",
       bound_prefix +
           "alpha_sd is -1e-300, but must be greater than or equal to 0",
       lines::alpha_sd},

      // Order: reading order first, all reads before any bound, bounds in
      // the order N, T, mu_df, mu_sd, rho_sd, alpha_sd.
      {"N_zero_and_alpha_sd_missing", both(rebuild(0, 5), drop("alpha_sd")),
       "runtime_error",
       "variable does not exist; processing stage=data initialization; "
       "variable name=alpha_sd; base type=double",
       lines::alpha_sd},
      {"mu_sd_negative_and_alpha_sd_missing",
       both(set("mu_sd", real_scalar(-1)), drop("alpha_sd")), "runtime_error",
       "variable does not exist; processing stage=data initialization; "
       "variable name=alpha_sd; base type=double",
       lines::alpha_sd},
      {"N_zero_and_mu_df_as_real",
       both(rebuild(0, 5), set("mu_df", real_scalar(1))), "runtime_error",
       "int variable contained non-int values; processing stage=data "
       "initialization; variable name=mu_df; base type=int",
       lines::mu_df},
      {"N_and_T_zero", rebuild(0, 0), "domain_error",
       bound_prefix + "N is 0, but must be greater than or equal to 1",
       lines::N},
      {"T_zero_and_mu_df_negative",
       both(rebuild(3, 0), set("mu_df", int_scalar(-1))), "domain_error",
       bound_prefix + "T is 0, but must be greater than or equal to 1",
       lines::T},
      {"mu_df_negative_and_mu_sd_nan",
       both(set("mu_df", int_scalar(-3)), set("mu_sd", real_scalar(nan_value))),
       "domain_error",
       bound_prefix + "mu_df is -3, but must be greater than or equal to 0",
       lines::mu_df},
      {"three_scales_negative",
       all_of({set("alpha_sd", real_scalar(-1)), set("rho_sd", real_scalar(-1)),
               set("mu_sd", real_scalar(-1))}),
       "domain_error",
       bound_prefix + "mu_sd is -1, but must be greater than or equal to 0",
       lines::mu_sd},
      {"rho_sd_nan_and_alpha_sd_negative",
       both(set("rho_sd", real_scalar(nan_value)),
            set("alpha_sd", real_scalar(-1))),
       "domain_error",
       bound_prefix + "rho_sd is " + streamed(nan_value) +
           ", but must be greater than or equal to 0",
       lines::rho_sd},
      {"y_mean_and_t_missing", both(drop("t"), drop("y_mean")), "runtime_error",
       "variable does not exist; processing stage=data initialization; "
       "variable name=y_mean; base type=vector_d",
       lines::y_mean},
      {"T_negative_and_x_missing", both(set("T", int_scalar(-1)), drop("x")),
       "invalid_argument",
       "Found negative dimension size in variable declaration; "
       "variable=t; dimension size expression=T; expression value=-1",
       lines::t},
  };

  // Every variable missing on its own, at its own line.
  for (const dalvenor::data_declaration& d : dalvenor::data_block) {
    // Name, base type and line all come from the declaration table, so a variable added there gets
    // its case without a change here. For y_mean the message ends in "variable name=y_mean; base
    // type=vector_d".
    cases.push_back({std::string(d.name) + "_missing", drop(d.name),
                     "runtime_error",
                     std::string("variable does not exist; processing "
                                 "stage=data initialization; variable name=") +
                         d.name + "; base type=" + d.base_type,
                     d.line});
  }
  // Every bound violated: a size, which the data's shapes follow, and the
  // other ints by the next smaller value; reals by a negative value, NaN
  // and -inf.
  for (const dalvenor::data_declaration& d : dalvenor::data_block) {
    // Variables without a lower bound accept NaN and negative values, as the accepted cases show,
    // so there is nothing to violate.
    if (!d.has_lower_bound) continue;
    const std::string name = d.name;
    const bool is_int = std::string(d.base_type) == "int";
    std::vector<std::pair<std::string, double>> values;
    // An int has no NaN or infinity, so it gets the one value just below its bound: 0 for N and T,
    // -1 for mu_df. A real bounded at 0 gets -0.5, NaN and -inf; NaN must fail because it does not
    // compare as greater than or equal to anything.
    if (is_int)
      values = {{"below_bound", d.lower_bound - 1}};
    else
      values = {{"negative", d.lower_bound - 0.5},
                {"nan", nan_value},
                {"negative_infinite", -inf}};
    for (const auto& value : values) {
      const int as_int = int(value.second);
      // A size goes through rebuild so that the arrays agree with it and all reads succeed. For N
      // the edit is rebuild(0, 5), for T rebuild(3, 0). Setting N to 0 alone would leave y_mean
      // with three values, and the construction would fail there on the shape, before the bound is
      // reached.
      const edit change = !is_int         ? set(name, real_scalar(value.second))
                          : is_size(name) ? rebuild(name == "N" ? as_int : 3,
                                                    name == "T" ? as_int : 5)
                                          : set(name, int_scalar(as_int));
      // The value is written as a stream writes it, since the spelling of NaN depends on the
      // platform. For mu_df this gives "mu_df is -1, but must be greater than or equal to 0" in a
      // case named mu_df_below_bound.
      cases.push_back({name + "_" + value.first, change, "domain_error",
                       bound_prefix + name + " is " + streamed(value.second) +
                           ", but must be greater than or equal to " +
                           std::to_string(d.lower_bound),
                       d.line});
    }
  }
  // Every real scalar given as two values.
  for (const dalvenor::data_declaration& d : dalvenor::data_block) {
    // Arrays have their shape cases in the table above, and so do the ints, whose replacement has
    // to be an int array: a real one would bring the type of the values into play as well as the
    // shape.
    if (d.num_dims > 0 || std::string(d.base_type) == "int") continue;
    cases.push_back({std::string(d.name) + "_as_two_values",
                     set(d.name, real_array({1, 2})), "runtime_error",
                     std::string("mismatch in number dimensions declared and "
                                 "found in context; processing stage=data "
                                 "initialization; variable name=") +
                         d.name + "; dims declared=(); dims found=(2)",
                     d.line});
  }
  return cases;
}

class RejectedData : public testing::TestWithParam<rejected_data> {};

TEST_P(RejectedData, FailsLocatedAtTheStatementLine) {
  const rejected_data& c = GetParam();
  data_set data = valid_data(3, 5);
  c.change(data);
  // The context is built outside outcome_of, so an exception from building it cannot be taken for
  // the rejection under test.
  stan::io::array_var_context context = to_context(data);
  current_statement__ = untouched_marker;
  const outcome result =
      outcome_of([&] { model_linRegGP model(context, 0u, nullptr); });
  // The kind is compared exactly, which checks that adding the location keeps the exception's
  // type. Had it been rethrown as some common base type, an invalid_argument or domain_error would
  // no longer be told from the rest.
  EXPECT_EQ(result.kind, c.kind);
  EXPECT_EQ(result.what, located(c.message, c.line));
  // The register keeps the failing line until the next mark.
  EXPECT_EQ(current_statement__, c.line);
}

INSTANTIATE_TEST_SUITE_P(ModelConstruction, RejectedData,
                         testing::ValuesIn(rejected_data_cases()),
                         [](const testing::TestParamInfo<rejected_data>& info) {
                           return info.param.name;
                         });

// The same failure through the dependency's other context: R's dump of an
// int variable written with a decimal point makes it real.
TEST(ModelConstruction, DumpedRealForAnIntFailsAtItsLine) {
  // The text needs no more than N and T, because N is the first variable read and its failure ends
  // the construction. If N were accepted, the missing y_mean would fail instead, with another
  // message and line.
  std::istringstream text("N <- 2.0\nT <- 3L\n");
  stan::io::dump context(text);
  const outcome result =
      outcome_of([&] { model_linRegGP model(context, 0u, nullptr); });
  EXPECT_EQ(result.kind, "runtime_error");
  EXPECT_EQ(result.what,
            located("int variable contained non-int values; processing "
                    "stage=data initialization; variable name=N; base "
                    "type=int",
                    lines::N));
}

// ---------------------------------------------------------------------------
// Names and dimensions

struct named_size {
  // The expected names are written out in full, so the test does not repeat the model's numbering.
  // The numbers start at 1 and are not padded. T = 10 and T = 12 go past one digit, where an order
  // by text would put interval.10 before interval.2.
  int T;
  std::vector<std::string> names;
};

std::vector<named_size> named_sizes() {
  return {
      {1, {"mu", "alpha", "rho", "interval.1"}},
      {5,
       {"mu", "alpha", "rho", "interval.1", "interval.2", "interval.3",
        "interval.4", "interval.5"}},
      {10,
       {"mu", "alpha", "rho", "interval.1", "interval.2", "interval.3",
        "interval.4", "interval.5", "interval.6", "interval.7", "interval.8",
        "interval.9", "interval.10"}},
      {12,
       {"mu", "alpha", "rho", "interval.1", "interval.2", "interval.3",
        "interval.4", "interval.5", "interval.6", "interval.7", "interval.8",
        "interval.9", "interval.10", "interval.11", "interval.12"}},
  };
}

TEST(ParameterNames, NamesAndDimsFollowDeclarationOrder) {
  for (const named_size& c : named_sizes()) {
    SCOPED_TRACE("T = " + std::to_string(c.T));
    const auto model = model_with_T(c.T);
    // The vector starts with more entries than the model has parameters, so both appending and
    // overwriting without shrinking would be seen. Replacing is the rule for get_param_names and
    // get_dims; the flattened names below append.
    std::vector<std::string> names = {"old", "entries", "are", "dropped", "x"};
    model.get_param_names(names);
    EXPECT_EQ(names,
              (std::vector<std::string>{"mu", "alpha", "rho", "interval"}));
    // Six old entries against four results, and some of the first ones not empty, so a stale
    // extent in the entry of a scalar would show too.
    std::vector<std::vector<size_t>> dims = {{7}, {8, 9}, {}, {1}, {2}, {3}};
    model.get_dims(dims);
    EXPECT_EQ(dims,
              (std::vector<std::vector<size_t>>{{}, {}, {}, {size_t(c.T)}}));
    // The constrained output splits into parameters by the dims alone.
    size_t total = 0;
    for (const auto& d : dims) {
      // The product starts at 1, so a scalar with its empty list of dimensions counts as one
      // value. For T = 5 the total is 1 + 1 + 1 + 5 = 8, the length of the constrained output.
      size_t product = 1;
      for (size_t extent : d) product *= extent;
      total += product;
    }
    EXPECT_EQ(total, size_t(3 + c.T));
  }
}

TEST(ParameterNames, FlattenedNamesForEveryFlagCombination) {
  for (const named_size& c : named_sizes()) {
    SCOPED_TRACE("T = " + std::to_string(c.T));
    const auto model = model_with_T(c.T);
    // All four combinations must give the same names: the output consists of the four parameters,
    // and the flags add nothing to it. Constrained and unconstrained names agree as well, since
    // each transform maps one value to one value.
    for (bool tparams : {false, true}) {
      for (bool gqs : {false, true}) {
        std::vector<std::string> constrained, unconstrained;
        model.constrained_param_names(constrained, tparams, gqs);
        model.unconstrained_param_names(unconstrained, tparams, gqs);
        EXPECT_EQ(constrained, c.names);
        EXPECT_EQ(unconstrained, c.names);
      }
    }
    // Leaving out the flags must give the same list, so callers that rely on the defaults see no
    // other names.
    std::vector<std::string> defaults;
    model.constrained_param_names(defaults);
    EXPECT_EQ(defaults, c.names);
    EXPECT_EQ(c.names.size(), model.num_params_r());
  }
}

TEST(ParameterNames, FlattenedNamesAppend) {
  for (const named_size& c : named_sizes()) {
    SCOPED_TRACE("T = " + std::to_string(c.T));
    const auto model = model_with_T(c.T);
    for (int which = 0; which < 2; ++which) {
      // Chooses between the two member functions by the loop variable, so that both go through the
      // same checks. It is called only within the round whose value it captures by reference.
      auto names_of = [&](std::vector<std::string>& names) {
        if (which == 0)
          model.constrained_param_names(names, true, true);
        else
          model.unconstrained_param_names(names, true, true);
      };
      // Two calls on one vector must leave the list twice in a row. For T = 1 that is 8 names,
      // with "mu" again at position 4. The size is asserted first because the halves are cut out
      // with iterators.
      std::vector<std::string> names;
      names_of(names);
      names_of(names);
      ASSERT_EQ(names.size(), 2 * c.names.size());
      EXPECT_EQ(std::vector<std::string>(names.begin(),
                                         names.begin() + c.names.size()),
                c.names);
      EXPECT_EQ(
          std::vector<std::string>(names.begin() + c.names.size(), names.end()),
          c.names);
      // An entry that was there before must stay in front. This tells appending from replacing
      // even on the first call, which an empty vector could not.
      std::vector<std::string> kept = {"kept"};
      names_of(kept);
      ASSERT_EQ(kept.size(), 1 + c.names.size());
      EXPECT_EQ(kept[0], "kept");
      EXPECT_EQ(kept.back(), c.names.back());
    }
  }
}

// ---------------------------------------------------------------------------
// transform_inits

const std::vector<double> interval_5 = {0.1, -0.2, 0.3, -0.4, 0.5};

// The edits of the rejected cases change one copy of these values each, so what is not edited
// stays acceptable for a model with T = 5.
data_set valid_inits_5() { return initial_values(0.5, 1.5, 0.8, interval_5); }

// Sentinels in the caller's sequences, to see that a failure leaves them.
const std::vector<int> sentinel_i = {-7, 8, 9};
// Two values where a success would give eight, so a mere resize of the output shows as well as a
// change of its contents.
const std::vector<double> sentinel_r = {-99.5, 42.0};

// There is no field for the kind or the line: the test requires a runtime_error for each case, and
// the message is the complete text, without a location.
struct rejected_inits {
  std::string name;
  edit change;  // applied to valid_inits_5(), for a model with T = 5
  std::string message;
};

void PrintTo(const rejected_inits& c, std::ostream* out) { *out << c.name; }

// A full message is this prefix, the value as a stream writes it, and lb_tail. The case
// alpha_minus_one spells out the whole text once, which checks the pieces against it.
const std::string alpha_lb =
    "Error transforming variable alpha: lb_free: Lower bounded variable is ";
const std::string rho_lb =
    "Error transforming variable rho: lb_free: Lower bounded variable is ";
const std::string lb_tail = ", but must be greater than or equal to 0";

std::vector<rejected_inits> rejected_inits_cases() {
  // The parameters are handled in the order mu, alpha, rho, interval, and the first problem in
  // that order decides the message. A wrong shape of mu is thus reported before a missing alpha,
  // and a negative alpha before a missing rho. The shape is judged by the dimensions and not the
  // number of values: a 1 by 1 matrix holds one value but is no scalar. The texts name the stage
  // "initialization", where construction has "data initialization".
  return {
      {"mu_missing", drop("mu"), "variable mu missing"},
      {"alpha_missing", drop("alpha"), "variable alpha missing"},
      {"rho_missing", drop("rho"), "variable rho missing"},
      {"interval_missing", drop("interval"), "variable interval missing"},
      {"mu_and_rho_missing", both(drop("mu"), drop("rho")),
       "variable mu missing"},
      {"all_missing",
       all_of({drop("interval"), drop("rho"), drop("alpha"), drop("mu")}),
       "variable mu missing"},
      {"alpha_and_interval_missing", both(drop("interval"), drop("alpha")),
       "variable alpha missing"},
      {"only_other_names",
       all_of({drop("mu"), set("Mu", real_scalar(1)),
               set("mu.1", real_scalar(1))}),
       "variable mu missing"},

      // Out of support, after mu has been converted.
      {"alpha_minus_one", set("alpha", real_scalar(-1)),
       "Error transforming variable alpha: lb_free: Lower bounded variable "
       "is -1, but must be greater than or equal to 0"},
      {"alpha_nan", set("alpha", real_scalar(nan_value)),
       alpha_lb + streamed(nan_value) + lb_tail},
      {"alpha_negative_infinite", set("alpha", real_scalar(-inf)),
       alpha_lb + "-inf" + lb_tail},
      {"alpha_minus_one_as_int", set("alpha", int_scalar(-1)),
       alpha_lb + "-1" + lb_tail},
      {"rho_minus_one", set("rho", real_scalar(-1)), rho_lb + "-1" + lb_tail},
      {"rho_nan", set("rho", real_scalar(nan_value)),
       rho_lb + streamed(nan_value) + lb_tail},
      {"rho_tiny_negative", set("rho", real_scalar(-1e-300)),
       rho_lb + "-1e-300" + lb_tail},
      {"alpha_and_rho_negative",
       both(set("rho", real_scalar(-2)), set("alpha", real_scalar(-3))),
       alpha_lb + "-3" + lb_tail},
      // Each parameter is handled completely before the next is looked up.
      {"alpha_negative_and_rho_missing",
       both(set("alpha", real_scalar(-1)), drop("rho")),
       alpha_lb + "-1" + lb_tail},
      {"rho_nan_and_interval_missing",
       both(set("rho", real_scalar(nan_value)), drop("interval")),
       rho_lb + streamed(nan_value) + lb_tail},
      {"mu_as_two_values_and_alpha_missing",
       both(set("mu", real_array({1, 2})), drop("alpha")),
       "mismatch in number dimensions declared and found in context; "
       "processing stage=initialization; variable name=mu; "
       "dims declared=(); dims found=(2)"},

      // Shapes.
      {"mu_as_two_values", set("mu", real_array({1, 2})),
       "mismatch in number dimensions declared and found in context; "
       "processing stage=initialization; variable name=mu; "
       "dims declared=(); dims found=(2)"},
      {"mu_as_empty_array", set("mu", real_with_dims({}, {0})),
       "mismatch in number dimensions declared and found in context; "
       "processing stage=initialization; variable name=mu; "
       "dims declared=(); dims found=(0)"},
      {"alpha_as_two_values", set("alpha", real_array({1, 2})),
       "mismatch in number dimensions declared and found in context; "
       "processing stage=initialization; variable name=alpha; "
       "dims declared=(); dims found=(2)"},
      {"rho_as_matrix", set("rho", real_matrix(1, 1, {1})),
       "mismatch in number dimensions declared and found in context; "
       "processing stage=initialization; variable name=rho; "
       "dims declared=(); dims found=(1,1)"},
      {"interval_three_of_five", set("interval", real_array({1, 2, 3})),
       "mismatch in dimension declared and found in context; processing "
       "stage=initialization; variable name=interval; position=0; "
       "dims declared=(5); dims found=(3)"},
      {"interval_six_of_five", set("interval", real_array({1, 2, 3, 4, 5, 6})),
       "mismatch in dimension declared and found in context; processing "
       "stage=initialization; variable name=interval; position=0; "
       "dims declared=(5); dims found=(6)"},
      {"interval_as_scalar", set("interval", real_scalar(1)),
       "mismatch in number dimensions declared and found in context; "
       "processing stage=initialization; variable name=interval; "
       "dims declared=(5); dims found=()"},
      {"interval_as_matrix",
       set("interval", real_matrix(5, 1, {1, 2, 3, 4, 5})),
       "mismatch in number dimensions declared and found in context; "
       "processing stage=initialization; variable name=interval; "
       "dims declared=(5); dims found=(5,1)"},
  };
}

class RejectedInits : public testing::TestWithParam<rejected_inits> {};

TEST_P(RejectedInits, FailUnlocatedAndLeaveTheOutputs) {
  const rejected_inits& c = GetParam();
  const auto model = model_with_T(5);
  data_set inits = valid_inits_5();
  c.change(inits);
  stan::io::array_var_context context = to_context(inits);
  // The outputs are filled before the call. In several cases mu, and in some alpha and rho, have
  // already been converted when the failure comes, and even then the caller's vectors must be
  // untouched; writing straight into them would break that.
  std::vector<int> params_i = sentinel_i;
  std::vector<double> params_r = sentinel_r;
  std::ostringstream messages;
  current_statement__ = untouched_marker;
  const outcome result = outcome_of(
      [&] { model.transform_inits(context, params_i, params_r, &messages); });
  // A runtime error, not the domain error that initialisation retries.
  EXPECT_EQ(result.kind, "runtime_error");
  EXPECT_EQ(result.what, c.message);
  EXPECT_EQ(params_i, sentinel_i);
  EXPECT_EQ(params_r, sentinel_r);
  // The marker must survive a failing call, unlike in construction, where the failing line stays
  // in the register.
  EXPECT_EQ(current_statement__, untouched_marker);
  EXPECT_EQ(messages.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    ParameterTransforms, RejectedInits,
    testing::ValuesIn(rejected_inits_cases()),
    [](const testing::TestParamInfo<rejected_inits>& info) {
      return info.param.name;
    });

// These cases hold whole sets of initial values instead of edits, because the expected vector
// depends on all four parameters together.
struct accepted_inits {
  std::string name;
  data_set inits;                // for a model with T = 5
  std::vector<double> expected;  // the unconstrained vector
};

void PrintTo(const accepted_inits& c, std::ostream* out) { *out << c.name; }

// The arguments are the unconstrained values of mu, alpha and rho, that is, with the logarithm
// already taken for the last two. interval follows unchanged, since it has no constraint.
std::vector<double> with_interval_5(double a, double b, double c) {
  std::vector<double> u = {a, b, c};
  u.insert(u.end(), interval_5.begin(), interval_5.end());
  return u;
}

std::vector<accepted_inits> accepted_inits_cases() {
  // None of these extra names may be read. The entry interval.1 is the flattened name of an
  // element, and its NaN would show in the result if it were used in place of the array.
  data_set extras = valid_inits_5();
  extras["N"] = int_scalar(3);
  extras["y_mean"] = real_array({1, 2});
  extras["lp__"] = real_scalar(-4);
  extras["interval.1"] = real_scalar(nan_value);
  // The starting values are all replaced by ints below. The expected vector is then -3, log 2, log
  // 1 = 0 and 1 to 5, the same as for equal real values.
  data_set as_ints = initial_values(0, 1, 1, interval_5);
  as_ints["mu"] = int_scalar(-3);
  as_ints["alpha"] = int_scalar(2);
  as_ints["rho"] = int_scalar(1);
  as_ints["interval"] = int_array({1, 2, 3, 4, 5}, {5});
  // A scale of 0 lies on its bound and is accepted, with log 0 = -inf as its unconstrained value;
  // an infinite scale gives inf. mu and interval are copied as they are, so NaN, the infinities
  // and -0.0 must come through unchanged.
  return {
      {"ordinary", valid_inits_5(),
       with_interval_5(0.5, std::log(1.5), std::log(0.8))},
      {"alpha_zero", initial_values(0.5, 0, 0.8, interval_5),
       with_interval_5(0.5, -inf, std::log(0.8))},
      {"rho_zero", initial_values(0.5, 1.5, 0, interval_5),
       with_interval_5(0.5, std::log(1.5), -inf)},
      {"alpha_infinite", initial_values(0.5, inf, 1, interval_5),
       with_interval_5(0.5, inf, 0)},
      {"alpha_tiny_and_rho_huge", initial_values(0, 1e-300, 1e300, interval_5),
       with_interval_5(0, std::log(1e-300), std::log(1e300))},
      {"mu_nan", initial_values(nan_value, 1, 1, interval_5),
       with_interval_5(nan_value, 0, 0)},
      {"mu_infinite", initial_values(inf, 1, 1, interval_5),
       with_interval_5(inf, 0, 0)},
      {"mu_negative_infinite", initial_values(-inf, 1, 1, interval_5),
       with_interval_5(-inf, 0, 0)},
      {"interval_nan_and_infinite",
       initial_values(1, 1, 1, {nan_value, inf, -inf, -0.0, 1e308}),
       {1, 0, 0, nan_value, inf, -inf, -0.0, 1e308}},
      {"extra_variables_ignored", extras,
       with_interval_5(0.5, std::log(1.5), std::log(0.8))},
      {"given_as_integers", as_ints, {-3, std::log(2.0), 0, 1, 2, 3, 4, 5}},
  };
}

class AcceptedInits : public testing::TestWithParam<accepted_inits> {};

TEST_P(AcceptedInits, ReplaceTheOutputsWholly) {
  const accepted_inits& c = GetParam();
  const auto model = model_with_T(5);
  stan::io::array_var_context context = to_context(c.inits);
  // The old contents are shorter or longer than the eight results, or absent, so neither appending
  // nor leaving a tail behind can pass.
  const std::vector<std::vector<double>> prefilled_r = {
      {}, sentinel_r, std::vector<double>(20, 3.25)};
  for (const auto& prefill : prefilled_r) {
    std::vector<int> params_i = sentinel_i;
    std::vector<double> params_r = prefill;
    std::ostringstream messages;
    current_statement__ = untouched_marker;
    const outcome result = outcome_of(
        [&] { model.transform_inits(context, params_i, params_r, &messages); });
    ASSERT_EQ(result.kind, "none") << result.what;
    // The integer vector had three entries and must be emptied, as the model has no integer
    // parameters. A caller may thus reuse its vectors from one call to the next.
    EXPECT_TRUE(params_i.empty());
    EXPECT_EQ(params_r.size(), 8u);
    expect_same_values(params_r, c.expected);
    EXPECT_EQ(current_statement__, untouched_marker);
    EXPECT_EQ(messages.str(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    ParameterTransforms, AcceptedInits,
    testing::ValuesIn(accepted_inits_cases()),
    [](const testing::TestParamInfo<accepted_inits>& info) {
      return info.param.name;
    });

// Initial values as a file of R's dump() gives them.
TEST(ParameterTransforms, TransformInitsReadsARDumpContext) {
  const auto model = model_with_T(3);
  std::istringstream text(
      "mu <- -1.5\nalpha <- 1\nrho <- 0\ninterval <- c(7, 8, 9)\n");
  stan::io::dump context(text);
  std::vector<int> params_i;
  std::vector<double> params_r;
  model.transform_inits(context, params_i, params_r, nullptr);
  // alpha = 1 gives log 1 = 0 and rho = 0 gives -inf, while mu and interval are copied.
  expect_same_values(params_r, {-1.5, 0, -inf, 7, 8, 9});
}

// ---------------------------------------------------------------------------
// write_array

template <typename RNG>
outcome write_array_with(const model_linRegGP& model, RNG& rng,
                         std::vector<double> params_r,
                         std::vector<int> params_i, std::vector<double>& vars,
                         bool tparams, bool gqs) {
  // The check of the stream sits here, so each call made through this helper must print nothing,
  // whether it succeeds or throws. The parameters are copies, while rng and vars are references:
  // the callers look at the engine's state and at what a failed call leaves in the output.
  std::ostringstream messages;
  const outcome result = outcome_of([&] {
    model.write_array(rng, params_r, params_i, vars, tparams, gqs, &messages);
  });
  EXPECT_EQ(messages.str(), "");
  return result;
}

struct short_vector {
  size_t size;
  std::string kind;
};

TEST(ParameterTransforms, WriteArrayRejectsShortVectorsWithEmptyOutput) {
  const auto model = model_with_T(5);
  // The kind changes at three values. Up to two, one of the scalars mu, alpha and rho cannot be
  // read, which is a runtime_error. From three to seven the scalars are there and an element of
  // interval is missing, which is an out_of_range. Eight values would be enough for T = 5.
  const short_vector cases[] = {{0, "runtime_error"}, {1, "runtime_error"},
                                {2, "runtime_error"}, {3, "out_of_range"},
                                {4, "out_of_range"},  {5, "out_of_range"},
                                {6, "out_of_range"},  {7, "out_of_range"}};
  for (const short_vector& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    std::vector<double> params_r(c.size);
    for (size_t i = 0; i < c.size; ++i) params_r[i] = 0.25 * i;
    boost::ecuyer1988 rng(7);
    // The output starts with old values and must be empty after the failure, so a caller cannot
    // mistake leftovers for a result. This differs from transform_inits, which leaves its outputs
    // alone when it fails.
    std::vector<double> vars = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    current_statement__ = untouched_marker;
    const outcome result =
        write_array_with(model, rng, params_r, {}, vars, true, true);
    EXPECT_EQ(result.kind, c.kind);
    // From 3 values on the text is the platform's or the model's own (see
    // the next test); it is never located.
    if (c.size < 3) {
      EXPECT_EQ(result.what, "no more scalars to read");
    }
    // A located error starts with "Exception: ", as the last register test also relies on; here
    // the text must reach the caller as it was raised.
    EXPECT_EQ(result.what.find("Exception: "), std::string::npos);
    EXPECT_TRUE(vars.empty());
    EXPECT_EQ(current_statement__, untouched_marker);
  }
}

// With exactly three values the failure is the range check of the access to
// position 3: the standard library's own message,
// whatever the platform writes.
TEST(ParameterTransforms, WriteArrayWithThreeValuesRaisesTheRangeCheck) {
  // The expected text is obtained by making the same access, position 3 of a vector of three, so
  // the test holds with any standard library.
  std::vector<double> three(3);
  const outcome platform = outcome_of([&] { (void)three.at(3); });
  ASSERT_EQ(platform.kind, "out_of_range");
  // The failing position is the first element of interval and therefore 3 whatever T is, so both
  // models must give the same text.
  for (int T : {1, 5}) {
    SCOPED_TRACE("T = " + std::to_string(T));
    const auto model = model_with_T(T);
    boost::ecuyer1988 rng(7);
    std::vector<double> vars = {1};
    const outcome result =
        write_array_with(model, rng, {0, 0, 0}, {}, vars, false, false);
    EXPECT_EQ(result.kind, "out_of_range");
    EXPECT_EQ(result.what, platform.what);
    EXPECT_TRUE(vars.empty());
  }
}

// u for T = 5 and the constrained values it must give.
struct constrained_case {
  // The two vectors may differ in length: the input may have extra values at its end, while the
  // expected output has 3 + T.
  std::string name;
  std::vector<double> unconstrained;
  std::vector<double> constrained;
};

std::vector<constrained_case> constrained_cases() {
  // Expected scales are exponentials. The largest double is about exp(709.78), so 710 overflows to
  // inf, and exp(-746) lies below the smallest subnormal and becomes 0. Neither is an error.
  // exp(log 2) is written out because rounding may keep it from being exactly 2. Of the 13 values
  // in the case with extras, the first 8 are used.
  return {
      {"ordinary",
       {0.5, std::log(2.0), -1, 1, 2, 3, 4, 5},
       {0.5, std::exp(std::log(2.0)), std::exp(-1.0), 1, 2, 3, 4, 5}},
      {"zeros", {0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 0, 0, 0, 0}},
      {"five_extra_values_ignored",
       {1, 0, 0, 1, 2, 3, 4, 5, 90, 91, 92, 93, 94},
       {1, 1, 1, 1, 2, 3, 4, 5}},
      {"mu_and_interval_nan_and_infinite",
       {nan_value, 0, 0, inf, -inf, nan_value, -0.0, 1e308},
       {nan_value, 1, 1, inf, -inf, nan_value, -0.0, 1e308}},
      {"mu_infinite", {inf, 0, 0, 0, 0, 0, 0, 0}, {inf, 1, 1, 0, 0, 0, 0, 0}},
      {"mu_negative_infinite",
       {-inf, 0, 0, 0, 0, 0, 0, 0},
       {-inf, 1, 1, 0, 0, 0, 0, 0}},
      {"log_scales_infinite",
       {0, -inf, inf, 0, 0, 0, 0, 0},
       {0, 0, inf, 0, 0, 0, 0, 0}},
      {"log_scales_overflow_and_underflow",
       {0, 710, -746, 0, 0, 0, 0, 0},
       {0, inf, 0, 0, 0, 0, 0, 0}},
      {"log_scales_nan",
       {0, nan_value, nan_value, 0, 0, 0, 0, 0},
       {0, nan_value, nan_value, 0, 0, 0, 0, 0}},
  };
}

// One engine of each family: the fit class's combined congruential engine
// and two Mersenne twisters; the output never depends on the engine, the
// flags or the integer sequence, and the engine is left as it was.
template <typename RNG>
void expect_constrains_alike(const model_linRegGP& model, const char* engine,
                             const constrained_case& c) {
  // Together with the two flags this makes eight calls for each engine. The integer values are
  // there to be ignored, as the model has no integer parameters.
  const std::vector<std::vector<int>> integer_sequences = {{}, {1, 2, 3}};
  for (bool tparams : {false, true}) {
    for (bool gqs : {false, true}) {
      for (const auto& params_i : integer_sequences) {
        SCOPED_TRACE(std::string(engine) + ", flags " +
                     std::to_string(tparams) + std::to_string(gqs) + ", ints " +
                     std::to_string(params_i.size()));
        RNG rng(99);
        // The copy is compared with the engine after the call. Engines compare equal when their
        // states do, so a single number drawn and thrown away would be noticed.
        const RNG before = rng;
        // Ten old values against eight results, so an output that is written over but not
        // shortened fails on its size.
        std::vector<double> vars = {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10};
        current_statement__ = untouched_marker;
        const outcome result = write_array_with(model, rng, c.unconstrained,
                                                params_i, vars, tparams, gqs);
        ASSERT_EQ(result.kind, "none") << result.what;
        expect_same_values(vars, c.constrained);
        EXPECT_TRUE(rng == before);
        EXPECT_EQ(current_statement__, untouched_marker);
      }
    }
  }
}

class Constrained : public testing::TestWithParam<constrained_case> {};

TEST_P(Constrained, WriteArrayGivesTheConstrainedValues) {
  const auto model = model_with_T(5);
  // The engine type cannot be deduced, as it appears in no parameter, and is therefore named in
  // the call. The string is just the label in the trace of a failure.
  expect_constrains_alike<boost::ecuyer1988>(model, "ecuyer1988", GetParam());
  expect_constrains_alike<boost::mt19937>(model, "boost::mt19937", GetParam());
  expect_constrains_alike<std::mt19937>(model, "std::mt19937", GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    ParameterTransforms, Constrained, testing::ValuesIn(constrained_cases()),
    [](const testing::TestParamInfo<constrained_case>& info) {
      return info.param.name;
    });

TEST(ParameterTransforms, WriteArrayDefaultArguments) {
  const auto model = model_with_T(2);
  std::mt19937 rng(1);
  std::vector<double> params_r = {3, 0, 0, 4, 5};
  std::vector<int> params_i;
  std::vector<double> vars;
  // Leaves out the flags and the message stream. With both scales at 0 on the log scale, the
  // constrained values are exp(0) = 1, and the input must be the same after the call.
  model.write_array(rng, params_r, params_i, vars);
  expect_same_values(vars, {3, 1, 1, 4, 5});
  expect_same_values(params_r, {3, 0, 0, 4, 5});
}

// Values at the edges survive the round trips: a zero scale becomes -inf
// and back, and not-a-number and the infinities pass both ways unchanged.
TEST(ParameterTransforms, EdgeValuesSurviveBothRoundTrips) {
  const auto model = model_with_T(5);
  const std::vector<double> edges_u = {nan_value, -inf,      -inf, inf,
                                       -inf,      nan_value, 0,    1};
  // Matches edges_u position by position: the two values of -inf for the log scales become 0, and
  // the others, including the -inf inside interval, stay as they are because mu and interval are
  // not transformed.
  const std::vector<double> edges_c = {nan_value, 0,         0, inf,
                                       -inf,      nan_value, 0, 1};
  const std::vector<double> constrained = constrain(model, edges_u);
  expect_same_values(constrained, edges_c);
  expect_same_values(unconstrain(model, as_initial_values(constrained)),
                     edges_u);
  // Starts from the written table and not from the computed output, so the inverse is also checked
  // without relying on write_array.
  expect_same_values(unconstrain(model, as_initial_values(edges_c)), edges_u);
}

// ---------------------------------------------------------------------------
// No parameter operation marks a statement or locates an error

TEST(ParameterTransforms, NoOperationTouchesTheStatementRegister) {
  const auto model = model_with_T(5);
  // Each of the bad sets differs from the good one in a single variable, so each failure has one
  // cause: a value outside the support, a wrong shape and a missing name.
  const data_set good = valid_inits_5();
  data_set bad_alpha = good;
  bad_alpha["alpha"] = real_scalar(-1);
  data_set bad_shape = good;
  bad_shape["interval"] = real_array({1, 2, 3});
  data_set no_mu = good;
  no_mu.erase("mu");
  struct operation {
    const char* name;
    std::function<void()> run;
  };
  // The lambdas refer to the local model and data sets, and they run below while those are still
  // alive. With T = 5, eight values succeed, two fail on a scalar, and three and six fail on an
  // element of interval, so both successful and failing paths are covered.
  const operation operations[] = {
      {"get_param_names",
       [&] {
         std::vector<std::string> v;
         model.get_param_names(v);
       }},
      {"get_dims",
       [&] {
         std::vector<std::vector<size_t>> v;
         model.get_dims(v);
       }},
      {"constrained_param_names",
       [&] {
         std::vector<std::string> v;
         model.constrained_param_names(v, true, true);
       }},
      {"unconstrained_param_names",
       [&] {
         std::vector<std::string> v;
         model.unconstrained_param_names(v, false, false);
       }},
      {"transform_inits", [&] { unconstrain(model, good); }},
      {"transform_inits, alpha -1", [&] { unconstrain(model, bad_alpha); }},
      {"transform_inits, bad shape", [&] { unconstrain(model, bad_shape); }},
      {"transform_inits, no mu", [&] { unconstrain(model, no_mu); }},
      {"write_array", [&] { constrain(model, std::vector<double>(8, 0.5)); }},
      {"write_array, 2 values",
       [&] { constrain(model, std::vector<double>(2, 0.5)); }},
      {"write_array, 3 values",
       [&] { constrain(model, std::vector<double>(3, 0.5)); }},
      {"write_array, 6 values",
       [&] { constrain(model, std::vector<double>(6, 0.5)); }},
  };
  // With a single marker, an operation that happened to store that same number would go unnoticed.
  // Repeating the run from different starting values rules this out for a fixed stored value.
  for (int marker : {untouched_marker, 0, 25, 36}) {
    for (const operation& op : operations) {
      SCOPED_TRACE(std::string(op.name) + ", marker " + std::to_string(marker));
      current_statement__ = marker;
      // Some operations are meant to throw; outcome_of catches that so the loop goes on. The kind
      // is not checked here, as the tests above do so.
      const outcome result = outcome_of(op.run);
      EXPECT_EQ(current_statement__, marker);
      EXPECT_EQ(result.what.find("Exception: "), std::string::npos)
          << result.what;
      // The other part that a location adds to a message is the place in the model's text.
      // Checking for both pieces also catches a location that was added in part.
      EXPECT_EQ(result.what.find("(in 'model_linRegGP'"), std::string::npos)
          << result.what;
    }
  }
}

// ---------------------------------------------------------------------------
// Property: the two transforms invert each other

TEST(ParameterTransforms, UnconstrainedVectorsSurviveTheRoundTrip) {
  // The seed is fixed, so a failure can be repeated on the same platform. The distributions are
  // not specified bit for bit, so another standard library may draw other values.
  std::mt19937_64 engine(20261221);
  // Within 700 the exponential stays an ordinary finite double: exp(700) is about 1e304 and
  // exp(-700) about 1e-304. Beyond about 709.78 it would be inf, and the logarithm could not bring
  // the value back.
  std::uniform_real_distribution<double> log_scale(-700, 700);
  std::uniform_real_distribution<double> moderate(-1e3, 1e3);
  std::uniform_real_distribution<double> exponent(-300, 300);
  std::bernoulli_distribution wide(0.2);
  // Finite values of every magnitude for mu and interval.
  auto any_finite = [&] {
    return wide(engine) ? std::copysign(std::pow(10.0, exponent(engine)),
                                        moderate(engine))
                        : moderate(engine);
  };
  for (int T : {1, 5, 12}) {
    SCOPED_TRACE("T = " + std::to_string(T));
    const auto model = model_with_T(T);
    for (int draw = 0; draw < 300; ++draw) {
      std::vector<double> u(3 + T);
      for (double& value : u) value = any_finite();
      // Positions 1 and 2 are alpha and rho. They are drawn again because the loop above may have
      // given them values whose exponential overflows or vanishes.
      u[1] = log_scale(engine);
      u[2] = log_scale(engine);
      const std::vector<double> constrained = constrain(model, u);
      ASSERT_EQ(constrained.size(), u.size());
      const std::vector<double> back =
          unconstrain(model, as_initial_values(constrained));
      ASSERT_EQ(back.size(), u.size());
      // mu and interval pass through unchanged; log(exp(x)) is within a few
      // units in the last place of x.
      for (size_t i = 0; i < u.size(); ++i) {
        // The tolerance is relative for large values and absolute below 1: for u = 500 it is
        // 5e-10, for u = 0.01 it is 1e-12. Near zero exp(u) is close to 1, and its rounding error
        // does not shrink with u, so a purely relative limit would be too strict.
        if (i == 1 || i == 2)
          EXPECT_NEAR(back[i], u[i], 1e-12 * std::max(1.0, std::fabs(u[i])))
              << "draw " << draw << ", position " << i;
        else
          EXPECT_EQ(back[i], u[i]) << "draw " << draw << ", position " << i;
      }
    }
  }
}

TEST(ParameterTransforms, InitialValuesSurviveTheRoundTrip) {
  std::mt19937_64 engine(1221);
  std::uniform_real_distribution<double> log_scale(-700, 700);
  std::uniform_real_distribution<double> moderate(-1e3, 1e3);
  std::bernoulli_distribution small_scale(0.3);
  std::uniform_real_distribution<double> unit(0, 5);
  for (int T : {1, 5, 12}) {
    SCOPED_TRACE("T = " + std::to_string(T));
    const auto model = model_with_T(T);
    for (int draw = 0; draw < 300; ++draw) {
      // About three scales in ten come from 0 to 5, the usual range, and the rest are spread
      // evenly in their logarithm between about 1e-304 and 1e304. Both kinds are finite and not
      // negative, as transform_inits requires.
      auto scale = [&] {
        return small_scale(engine) ? unit(engine) : std::exp(log_scale(engine));
      };
      std::vector<double> interval(T);
      for (double& value : interval) value = moderate(engine);
      const double mu = moderate(engine);
      const double alpha = scale();
      const double rho = scale();
      // Goes the other way from the test above, from constrained values to unconstrained ones and
      // back, so the logarithm is taken first and the exponential second.
      const std::vector<double> u =
          unconstrain(model, initial_values(mu, alpha, rho, interval));
      const std::vector<double> values = constrain(model, u);
      ASSERT_EQ(values.size(), size_t(3 + T));
      EXPECT_EQ(values[0], mu);
      // exp(log(x)) carries the rounding of log(x) as a relative error.
      EXPECT_NEAR(values[1], alpha, 1e-12 * alpha) << "draw " << draw;
      // The limit is relative to the scale. Logarithms reach about 700, where neighbouring doubles
      // are about 1.1e-13 apart, so the rounding changes the result by a factor of about that
      // size, well below 1e-12. A scale of exactly 0 would have a tolerance of 0 and still pass,
      // since exp(-inf) is 0.
      EXPECT_NEAR(values[2], rho, 1e-12 * rho) << "draw " << draw;
      // No tolerance is needed for interval, just as for mu above, because both transforms copy
      // these values without arithmetic.
      for (int j = 0; j < T; ++j) EXPECT_EQ(values[3 + j], interval[j]);
    }
  }
}

}  // namespace
