// The log density against the literal statement-by-statement reference:
// the same failures (kind and full text) for every bad input, and the same
// values and gradients wherever both evaluate.

// clang-format off
// The model header first: it brings Stan's Eigen plugins before any other
// header includes Eigen.
#include <model_linRegGP.hpp>
#include "model_fixture.hpp"
#include "literal_log_prob.hpp"
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <random>
#include <stan/math/rev/mat.hpp>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using dalvenor_test::data_set;
using dalvenor_test::literal_log_prob;
using model_linRegGP_namespace::current_statement__;
using model_linRegGP_namespace::model_linRegGP;
using stan::math::var;

using dalvenor_test::inf;
using dalvenor_test::make_model;
using dalvenor_test::nan_value;
using dalvenor_test::same_value;

// One evaluation as a caller sees it: the exception's dynamic type and text,
// or the value, the gradient (autodiff only) and the line marked last.
struct evaluation {
  std::string kind;  // empty when it returned
  std::string message;
  double value = 0;
  std::vector<double> gradient;
  int line = 0;
};

enum class implementation { fused, literal };
enum class scalar { plain, autodiff };

template <bool propto, bool jacobian, typename Scalar>
Scalar log_prob_of(implementation which, const model_linRegGP& model,
                   std::vector<Scalar>& u) {
  if (which == implementation::literal)
    return literal_log_prob<propto, jacobian>(model, u);
  std::vector<int> no_integers;
  return model.log_prob<propto, jacobian>(u, no_integers);
}

// The services' combinations: complete for plain reals, proportional for
// autodiff variables; the autodiff arena is released in every case.
template <bool jacobian>
evaluation evaluate(implementation which, scalar type,
                    const model_linRegGP& model, const std::vector<double>& u) {
  evaluation result;
  try {
    if (type == scalar::plain) {
      std::vector<double> values = u;
      result.value = log_prob_of<false, jacobian>(which, model, values);
    } else {
      std::vector<var> values(u.begin(), u.end());
      var lp = log_prob_of<true, jacobian>(which, model, values);
      lp.grad();
      result.value = lp.val();
      for (const var& v : values) result.gradient.push_back(v.adj());
    }
  } catch (const std::exception& e) {
    result.kind = typeid(e).name();
    result.message = e.what();
  }
  stan::math::recover_memory();
  result.line = current_statement__;
  return result;
}

evaluation evaluate(implementation which, scalar type, bool jacobian,
                    const model_linRegGP& model, const std::vector<double>& u) {
  return jacobian ? evaluate<true>(which, type, model, u)
                  : evaluate<false>(which, type, model, u);
}

// Equal up to 1e-8 of the larger magnitude (at least 1); non-finite results
// must be the same non-finite value.
void expect_agree(double expected, double actual, const std::string& what) {
  if (!std::isfinite(expected) || !std::isfinite(actual)) {
    EXPECT_TRUE(same_value(expected, actual))
        << what << ": " << expected << " vs " << actual;
    return;
  }
  const double scale = std::max({1.0, std::fabs(expected), std::fabs(actual)});
  EXPECT_LE(std::fabs(expected - actual), 1e-8 * scale)
      << what << ": " << expected << " vs " << actual;
}

// Both implementations at u, for both scalar types and Jacobian flags.
void expect_same_as_literal(const model_linRegGP& model,
                            const std::vector<double>& u) {
  for (scalar type : {scalar::plain, scalar::autodiff}) {
    for (bool jacobian : {false, true}) {
      SCOPED_TRACE(std::string(type == scalar::plain ? "plain" : "autodiff") +
                   (jacobian ? ", with Jacobian" : ", without Jacobian"));
      const evaluation literal =
          evaluate(implementation::literal, type, jacobian, model, u);
      const evaluation fused =
          evaluate(implementation::fused, type, jacobian, model, u);
      EXPECT_EQ(literal.kind, fused.kind);
      EXPECT_EQ(literal.message, fused.message);
      EXPECT_EQ(literal.line, fused.line);
      if (!literal.kind.empty() || !fused.kind.empty()) continue;
      expect_agree(literal.value, fused.value, "value");
      // A non-finite density is rejected whatever its gradient; there the
      // literal code's inverse gives NaN where the closed forms give
      // infinities.
      if (!std::isfinite(literal.value)) continue;
      ASSERT_EQ(literal.gradient.size(), fused.gradient.size());
      for (size_t k = 0; k < literal.gradient.size(); ++k)
        expect_agree(literal.gradient[k], fused.gradient[k],
                     "gradient element " + std::to_string(k));
    }
  }
}

// A change to the data and the unconstrained values it is evaluated at.
struct reference_case {
  const char* description;
  dalvenor_test::data_edit edit;
  std::vector<double> u;
};

// Non-finite and extreme values of every input of the prior, for
// valid_data(3, 2), whose points are 0 and 1.
std::vector<reference_case> extreme_cases() {
  const std::vector<double> u0 = dalvenor_test::table_unconstrained();
  const auto with = dalvenor_test::table_unconstrained_with;
  const dalvenor_test::data_edit keep = dalvenor_test::keep_data();
  const auto set = dalvenor_test::set_element;
  return {
      {"log alpha is infinite", keep, with(1, inf)},
      {"log alpha is -infinite", keep, with(1, -inf)},
      {"alpha squared overflows", keep, with(1, 355)},
      {"alpha squared is subnormal", keep, with(1, -360)},
      {"alpha squared underflows", keep, with(1, -373)},
      {"log rho is infinite", keep, with(2, inf)},
      {"log rho is -infinite", keep, with(2, -inf)},
      {"rho squared overflows", keep, with(2, 400)},
      {"rho so long that K is singular", keep, with(2, 20)},
      {"rho cubed underflows", keep, with(2, -300)},
      {"rho tiny", keep, with(2, -100)},
      {"the first point is -infinite", set("t", 0, -inf), u0},
      {"a point is huge", set("t", 1, 1e200), u0},
      {"points so far apart that the distance overflows",
       [](data_set& d) {
         d["t"].values = {-1e308, 1e308};
       },
       u0},
      {"an element of interval is infinite", keep, with(3, inf)},
      {"an element of interval is -infinite", keep, with(4, -inf)},
      {"interval so large that the prior is -infinite", keep, with(3, 1e200)},
      {"mu is -infinite", keep, with(0, -inf)},
      {"mu so large that the prior is -infinite", keep, with(0, 1e300)},
  };
}

// Every failure row of the located-failure test, then the extreme values.
TEST(LogProbReference, SmallCasesFailAndEvaluateAlike) {
  std::vector<reference_case> cases;
  for (const dalvenor_test::log_prob_failure& c :
       dalvenor_test::log_prob_failures())
    cases.push_back({c.description, c.edit, c.u});
  for (const reference_case& c : extreme_cases()) cases.push_back(c);
  for (const reference_case& c : cases) {
    SCOPED_TRACE(c.description);
    data_set data = dalvenor_test::valid_data(3, 2);
    c.edit(data);
    expect_same_as_literal(make_model(data), c.u);
  }
}

// With one point the covariance is alpha^2 alone: the point may be infinite
// and rho enters only through its own prior.
TEST(LogProbReference, OnePointCasesEvaluateAlike) {
  const double log_values[] = {-inf, -746, -373, -300, 0, 355, inf};
  for (double point : {0.0, inf, -inf}) {
    data_set data = dalvenor_test::valid_data(2, 1);
    data["t"].values = {point};
    const model_linRegGP model = make_model(data);
    for (double log_alpha : log_values) {
      for (double log_rho : log_values) {
        SCOPED_TRACE("t = " + std::to_string(point) + ", log alpha " +
                     std::to_string(log_alpha) + ", log rho " +
                     std::to_string(log_rho));
        expect_same_as_literal(model, {0.5, log_alpha, log_rho, -0.7});
      }
    }
  }
}

// Unconstrained values around a point of the posterior: mu, log alpha and
// log rho within the given ranges, interval uniform on [-2, 2].
std::vector<double> draw_unconstrained(std::mt19937& rng, int T,
                                       double log_rho_lo, double log_rho_hi) {
  using dalvenor_test::draw_uniform;
  std::vector<double> u = {draw_uniform(rng, -3, 3), draw_uniform(rng, -0.7, 1),
                           draw_uniform(rng, log_rho_lo, log_rho_hi)};
  for (int i = 0; i < T; ++i) u.push_back(draw_uniform(rng, -2, 2));
  return u;
}

// T = 36 and more take the dependency's blocked factorisation, T = 100 more
// than one block of the fused commutator solve.
TEST(LogProbReference, RandomPointsEvaluateAlike) {
  const int sizes[] = {1, 2, 3, 8, 35, 36, 49, 100};
  for (int T : sizes) {
    std::mt19937 rng(700 + T);
    const model_linRegGP model =
        make_model(dalvenor_test::random_data(2 * T, T, 800 + T));
    for (int draw = 0; draw < 5; ++draw) {
      SCOPED_TRACE("T = " + std::to_string(T) + ", draw " +
                   std::to_string(draw));
      expect_same_as_literal(model, draw_unconstrained(rng, T, -0.7, 0.3));
    }
  }
}

// Condition number of the covariance at alpha = 1.
double condition_number(const std::vector<double>& t, double rho) {
  const Eigen::MatrixXd K = stan::math::cov_exp_quad(t, 1.0, rho);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(K);
  return eigen.eigenvalues().maxCoeff() / eigen.eigenvalues().minCoeff();
}

// Points 1 apart and length-scales of 1.5 to 1.8 make K nearly singular:
// condition numbers of about 3e4 to 5e6. Beyond about 1e8 the literal
// gradient itself is off by more than 1e-8 (against an extended-precision
// computation) and the two may differ by that much.
TEST(LogProbReference, IllConditionedPointsEvaluateAlike) {
  for (int T : {40, 80}) {
    std::mt19937 rng(900 + T);
    const data_set data = dalvenor_test::random_data(2 * T, T, 1000 + T);
    const model_linRegGP model = make_model(data);
    for (int draw = 0; draw < 4; ++draw) {
      const std::vector<double> u =
          draw_unconstrained(rng, T, std::log(1.5), std::log(1.8));
      const double cond = condition_number(model.t, std::exp(u[2]));
      SCOPED_TRACE("T = " + std::to_string(T) + ", draw " +
                   std::to_string(draw) + ", condition number " +
                   std::to_string(cond));
      EXPECT_GT(cond, 1e4);
      expect_same_as_literal(model, u);
    }
  }
}

}  // namespace
