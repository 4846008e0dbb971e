// The log density: its values against an independent computation, its
// gradients, its located failures and what it leaves in autodiff memory.

// clang-format off
// The model header first: it brings Stan's Eigen plugins before any other
// header includes Eigen.
#include <model_linRegGP.hpp>
#include "model_fixture.hpp"
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <program_lines.hpp>
#include <random>
#include <sstream>
#include <stan/callbacks/interrupt.hpp>
#include <stan/callbacks/logger.hpp>
#include <stan/callbacks/writer.hpp>
#include <stan/math/rev/mat.hpp>
#include <stan/model/gradient.hpp>
#include <stan/model/log_prob_grad.hpp>
#include <stan/model/test_gradients.hpp>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// Lines of statements of the program, read from its text.
namespace lines = dalvenor::program_lines::linRegGP;

using dalvenor_test::data_set;
using dalvenor_test::normal_log;
using dalvenor_test::student_t_log;
using dalvenor_test::real_array;
using dalvenor_test::real_matrix;
using model_linRegGP_namespace::current_statement__;
using model_linRegGP_namespace::model_linRegGP;
using stan::math::var;

using dalvenor_test::inf;
using dalvenor_test::make_model;
using dalvenor_test::nan_value;

const double pi = std::acos(-1.0);

// The plain-real evaluation: the complete density, as the services ask for
// it with doubles.
double plain(const model_linRegGP& model, std::vector<double> u, bool jacobian,
             std::ostream* msgs = nullptr) {
  // The model is called with an empty integer vector. The parameter u is taken by value because
  // log_prob wants a modifiable vector, and this way the callers can pass their const vectors.
  std::vector<int> no_integers;
  return jacobian ? model.log_prob<false, true>(u, no_integers, msgs)
                  : model.log_prob<false, false>(u, no_integers, msgs);
}

// Holds plain doubles only, so a result stays valid after the arena that held the autodiff nodes
// has been released.
struct autodiff_result {
  double value;
  std::vector<double> gradient;  // over every element of u
};

// One proportional autodiff evaluation straight through the model, with the
// arena released afterwards as every caller must, also on failure.
autodiff_result autodiff(const model_linRegGP& model,
                         const std::vector<double>& u, bool jacobian,
                         std::ostream* msgs = nullptr) {
  // Creates one leaf node per element of u, including elements beyond those the density reads; the
  // gradient therefore has the length of u.
  std::vector<var> u_var(u.begin(), u.end());
  std::vector<int> no_integers;
  try {
    var lp = jacobian ? model.log_prob<true, true>(u_var, no_integers, msgs)
                      : model.log_prob<true, false>(u_var, no_integers, msgs);
    // The reverse pass fills the adjoints of the leaves. Value and adjoints have to be copied into
    // the result before recover_memory, because a var is only a pointer to a node in the arena.
    lp.grad();
    autodiff_result result{lp.val(), {}};
    for (const var& v : u_var) result.gradient.push_back(v.adj());
    stan::math::recover_memory();
    return result;
  } catch (...) {
    // Without this release a failed evaluation would leave its nodes on the global autodiff stack,
    // where later evaluations and the node counts at the end of these tests would pick them up.
    // The rethrow keeps the exception's type for the caller to check.
    stan::math::recover_memory();
    throw;
  }
}

void expect_relatively_close(double expected, double actual, double tolerance) {
  // The tolerance is relative for expected values above 1 in magnitude and absolute below. With
  // tolerance 1e-10, an expected value of -200 may be off by 2e-8, but one of 0.01 by 1e-10.
  EXPECT_NEAR(expected, actual, tolerance * std::max(1.0, std::fabs(expected)));
}

// Multivariate normal with every mean `mu`, from the Cholesky factor L of K:
// log det K = 2 sum log L[i][i] and the quadratic form is |L^-1 (y - mu)|^2.
double multi_normal_log(const Eigen::VectorXd& y, double mu,
                        const Eigen::MatrixXd& K) {
  const Eigen::LLT<Eigen::MatrixXd> llt(K);
  const Eigen::MatrixXd L = llt.matrixL();
  const Eigen::VectorXd z =
      L.triangularView<Eigen::Lower>().solve((y.array() - mu).matrix());
  // The factor -0.5 of the log determinant cancels the 2 in front of the sum, so the logs of the
  // diagonal enter once. For a single point with K = alpha^2, L is alpha and the result is the
  // normal log density with mean mu and standard deviation alpha.
  return -0.5 * y.size() * std::log(2 * pi) - L.diagonal().array().log().sum() -
         0.5 * z.squaredNorm();
}

// The complete log density at the unconstrained values u, from the model's
// definition.
double reference_density(const data_set& data, const std::vector<double>& u,
                         bool jacobian) {
  const std::vector<double>& t = data.at("t").values;
  const std::vector<double>& y_mean = data.at("y_mean").values;
  const std::vector<double>& y_sigma = data.at("y_sigma").values;
  const int T = t.size();
  const int N = y_mean.size();
  // Layout of the unconstrained vector: mu at 0, log alpha at 1, log rho at 2, then the T elements
  // of interval from position 3. The Map below needs u to hold at least 3 + T values.
  const double mu = u[0];
  const double alpha = std::exp(u[1]);
  const double rho = std::exp(u[2]);
  const Eigen::VectorXd interval =
      Eigen::Map<const Eigen::VectorXd>(u.data() + 3, T);

  // The squared exponential covariance, written out element by element so that it does not lean on
  // the library's cov_exp_quad. Nothing is added to the diagonal, which is exactly alpha^2, so the
  // factorisation relies on points and length-scales that keep K well-conditioned.
  Eigen::MatrixXd K(T, T);
  for (int i = 0; i < T; ++i)
    for (int j = 0; j < T; ++j)
      K(i, j) = alpha * alpha *
                std::exp(-(t[i] - t[j]) * (t[i] - t[j]) / (2 * rho * rho));
  // Eigen maps column by column, so element (n, i) of x is read from position n + N * i of the
  // flat data values.
  const Eigen::VectorXd prediction =
      Eigen::Map<const Eigen::MatrixXd>(data.at("x").values.data(), N, T) *
      interval;

  // The prior constants are written here as literals and not taken from the data set. The settings
  // such as mu_df or rho_sd in the data do not enter the density, which a test further down checks
  // separately.
  double lp = student_t_log(mu, 1, 0, 10) + normal_log(rho, 1, 0.25) +
              normal_log(alpha, 2, 0.5) + multi_normal_log(interval, mu, K);
  for (int n = 0; n < N; ++n)
    lp += normal_log(y_mean[n], prediction[n], y_sigma[n]);
  // Since alpha = exp(u[1]), the log of its derivative is u[1] itself, and likewise u[2] for rho.
  // mu and interval are not transformed and add nothing.
  return jacobian ? lp + u[1] + u[2] : lp;
}

// The additive constant that the proportional evaluation leaves out.
double dropped_constant(const data_set& data) {
  const std::vector<double>& y_sigma = data.at("y_sigma").values;
  // N and T are kept as doubles so that (N + T) / 2 below is not an integer division: N = 4 and T
  // = 1 must give 2.5.
  const double N = y_sigma.size();
  const double T = data.at("t").values.size();
  double sum_log_sigma = 0;
  for (double s : y_sigma) sum_log_sigma += std::log(s);
  // log 8 is -log 0.25 - log 0.5, from the scales of the priors of rho and alpha. -log(10 pi)
  // belongs to the Student t with one degree of freedom and scale 10, and -log(2 pi) to the two
  // normal priors together. The N observations and T process values give half a log(2 pi) apiece.
  // The log determinant of K depends on alpha and rho, so it is not a constant and is absent here.
  return std::log(8.0) - std::log(10 * pi) - std::log(2 * pi) -
         (N + T) / 2 * std::log(2 * pi) - sum_log_sigma;
}

// Unconstrained values whose alpha (0.5 to 2.7) and rho (0.5 to 1) keep the
// covariance of random_data well-conditioned.
std::vector<double> random_unconstrained(int T, unsigned seed) {
  using dalvenor_test::draw_uniform;
  std::mt19937 rng(seed);
  // The braces evaluate the draws from left to right, which fixes which number of the generator's
  // sequence becomes mu, log alpha and log rho. As function arguments their order would be
  // unspecified.
  std::vector<double> u = {draw_uniform(rng, -3, 3), draw_uniform(rng, -0.7, 1),
                           draw_uniform(rng, -0.7, 0)};
  for (int i = 0; i < T; ++i) u.push_back(draw_uniform(rng, -2, 2));
  return u;
}

// The number of observations, the number of process points, and one seed that serves both the data
// and the unconstrained values.
struct random_case {
  int N;
  int T;
  unsigned seed;
};

// T = 1 reduces the process prior to a normal density; T = 50 lies above the
// size where the autodiff factorisation switches to its blocked algorithm.
const random_case random_cases[] = {{1, 1, 101},   {4, 1, 102},  {1, 5, 103},
                                    {7, 3, 104},   {20, 8, 105}, {60, 30, 106},
                                    {100, 50, 107}};

std::string describe(const random_case& c) {
  return "N = " + std::to_string(c.N) + ", T = " + std::to_string(c.T) +
         ", seed " + std::to_string(c.seed);
}

TEST(LogProb, WorkedExampleWithOnePointAndOneObservation) {
  data_set data = dalvenor_test::valid_data(1, 1);
  data["t"] = real_array({0});
  data["x"] = real_matrix(1, 1, {1});
  data["y_mean"] = real_array({0});
  data["y_sigma"] = real_array({1});
  const model_linRegGP model = make_model(data);
  // All zeros means mu = 0, alpha = 1, rho = 1 and interval = 0. The Jacobian term u[1] + u[2] is
  // then 0, so both flags must give the same number.
  const std::vector<double> u(4, 0.0);
  // Four normal terms (rho, alpha, interval and y_mean) contribute 4 * 0.5 * log(2 pi), and the
  // final -2 is alpha lying two standard deviations from its mean: -0.5 * 2^2. The other quadratic
  // terms vanish. The sum is -3.4473 - 3.6758 + 2.0794 - 2 = -7.0436.
  const double complete =
      -std::log(10 * pi) - 2 * std::log(2 * pi) + std::log(8.0) - 2;
  for (bool jacobian : {false, true}) {
    SCOPED_TRACE(jacobian ? "with Jacobian" : "without Jacobian");
    EXPECT_NEAR(-7.043628, plain(model, u, jacobian), 1e-6);
    EXPECT_NEAR(complete, plain(model, u, jacobian), 1e-14);
    // Only the squared term of alpha's prior, -0.5 ((1 - 2) / 0.5)^2, stays.
    EXPECT_EQ(-2.0, autodiff(model, u, jacobian).value);
  }
}

TEST(LogProb, MatchesAnIndependentComputationOnRandomData) {
  for (const random_case& c : random_cases) {
    SCOPED_TRACE(describe(c));
    const data_set data = dalvenor_test::random_data(c.N, c.T, c.seed);
    const model_linRegGP model = make_model(data);
    const std::vector<double> u = random_unconstrained(c.T, c.seed);
    // The plain evaluation is compared with the complete reference, the autodiff one with the
    // reference less this constant. A wrongly kept or dropped constant would show here, though not
    // in the gradients.
    const double Z = dropped_constant(data);
    for (bool jacobian : {false, true}) {
      SCOPED_TRACE(jacobian ? "with Jacobian" : "without Jacobian");
      const double expected = reference_density(data, u, jacobian);
      expect_relatively_close(expected, plain(model, u, jacobian), 1e-10);
      expect_relatively_close(expected - Z, autodiff(model, u, jacobian).value,
                              1e-10);
    }
    // Switching the Jacobian on must add exactly u[1] + u[2]. The tolerance grows with the density
    // itself because subtracting two large, nearly equal values loses digits: at a density of
    // -5000 it is 5e-9 for a sum of magnitude up to 1.
    const double plain_with = plain(model, u, true);
    expect_relatively_close(u[1] + u[2], plain_with - plain(model, u, false),
                            1e-12 * std::fabs(plain_with));
    const double autodiff_with = autodiff(model, u, true).value;
    expect_relatively_close(u[1] + u[2],
                            autodiff_with - autodiff(model, u, false).value,
                            1e-12 * std::fabs(autodiff_with));
  }
}

TEST(LogProb, GradientsMatchFiniteDifferences) {
  stan::callbacks::interrupt interrupt;
  stan::callbacks::logger logger;
  stan::callbacks::writer writer;
  for (const random_case& c : random_cases) {
    SCOPED_TRACE(describe(c));
    const model_linRegGP model =
        make_model(dalvenor_test::random_data(c.N, c.T, c.seed));
    std::vector<double> u = random_unconstrained(c.T, c.seed);
    std::vector<int> no_integers;
    for (bool jacobian : {false, true}) {
      SCOPED_TRACE(jacobian ? "with Jacobian" : "without Jacobian");
      std::vector<double> gradient;
      if (jacobian)
        stan::model::log_prob_grad<true, true>(model, u, no_integers, gradient);
      else
        stan::model::log_prob_grad<true, false>(model, u, no_integers,
                                                gradient);
      ASSERT_EQ(u.size(), gradient.size());
      const double h = 1e-6;
      for (size_t k = 0; k < u.size(); ++k) {
        std::vector<double> up = u, down = u;
        up[k] += h;
        down[k] -= h;
        // Central differences of the complete plain density are compared with the gradient of the
        // proportional one. That is valid because the dropped terms do not depend on u and cancel
        // in the subtraction.
        const double difference =
            (plain(model, up, jacobian) - plain(model, down, jacobian)) /
            (2 * h);
        expect_relatively_close(difference, gradient[k], 1e-5);
      }
    }
    // Stan's own gradient check, with step and error bound both 1e-6, returns the number of
    // elements that disagree. It runs once per case, with the Jacobian on.
    const int failed = stan::model::test_gradients<true, true>(
        model, u, no_integers, 1e-6, 1e-6, interrupt, logger, writer);
    EXPECT_EQ(0, failed);
  }
}

TEST(LogProb, VectorFormEqualsSequenceForm) {
  for (const random_case& c : random_cases) {
    SCOPED_TRACE(describe(c));
    const model_linRegGP model =
        make_model(dalvenor_test::random_data(c.N, c.T, c.seed));
    std::vector<double> u = random_unconstrained(c.T, c.seed);
    Eigen::VectorXd u_vector = Eigen::Map<Eigen::VectorXd>(u.data(), u.size());

    // Equality is exact here and below, not within a tolerance: both forms have to perform the
    // same arithmetic in the same order.
    const double vector_value = model.log_prob<false, true>(u_vector);
    EXPECT_EQ(plain(model, u, true), vector_value);

    // The gradient functional reaches the autodiff vector form.
    double value = 0;
    Eigen::VectorXd gradient;
    // The functional evaluates the proportional density with Jacobian, hence the comparison with
    // log_prob_grad<true, true>.
    stan::model::gradient(model, u_vector, value, gradient);
    std::vector<int> no_integers;
    std::vector<double> sequence_gradient;
    const double sequence_value = stan::model::log_prob_grad<true, true>(
        model, u, no_integers, sequence_gradient);
    EXPECT_EQ(sequence_value, value);
    ASSERT_EQ(u.size(), size_t(gradient.size()));
    for (size_t k = 0; k < u.size(); ++k)
      EXPECT_EQ(sequence_gradient[k], gradient[k]) << "element " << k;
  }
}

// Every instantiation of the sequence form at u: the two plain values, the
// two autodiff values, then the gradients over the first `size` elements.
std::vector<double> every_evaluation(const model_linRegGP& model,
                                     const std::vector<double>& u,
                                     size_t size) {
  // The results are joined into one flat vector so that two models can be compared with a single
  // exact ==. For T = 4 and size 7 that is 2 + 2 * (1 + 7) = 18 numbers. The gradient is cut at
  // `size`, which must not exceed the length of u, because an input with trailing values has a
  // longer gradient.
  std::vector<double> results = {plain(model, u, false), plain(model, u, true)};
  for (bool jacobian : {false, true}) {
    const autodiff_result result = autodiff(model, u, jacobian);
    results.push_back(result.value);
    results.insert(results.end(), result.gradient.begin(),
                   result.gradient.begin() + size);
  }
  return results;
}

TEST(LogProb, IgnoresWhatTheDensityDoesNotRead) {
  struct ignored_case {
    const char* description;
    int T;
    std::function<void(data_set&)> edit;
    std::vector<double> trailing;
  };
  // The edits are chosen to show up if they were read: a scale of 0, a mean of 1e6, NaN among the
  // trailing values. The last case needs T = 1, where the distance of the point to itself is 0 and
  // K is alpha^2 wherever the point lies.
  const ignored_case cases[] = {
      {"prior settings",
       4,
       [](data_set& d) {
         d["mu_df"] = dalvenor_test::int_scalar(7);
         d["mu_mean"] = dalvenor_test::real_scalar(-4);
         d["mu_sd"] = dalvenor_test::real_scalar(0);
         d["rho_mean"] = dalvenor_test::real_scalar(30);
         d["rho_sd"] = dalvenor_test::real_scalar(0);
         d["alpha_mean"] = dalvenor_test::real_scalar(1e6);
         d["alpha_sd"] = dalvenor_test::real_scalar(3);
       },
       {}},
      {"values beyond 3 + T - 1",
       4,
       [](data_set&) {},
       {nan_value, inf, -1e300}},
      {"the point of a single-point process",
       1,
       [](data_set& d) { d["t"] = real_array({-123.5}); },
       {}}};
  for (const ignored_case& c : cases) {
    SCOPED_TRACE(c.description);
    const data_set data = dalvenor_test::random_data(6, c.T, 201);
    data_set edited = data;
    c.edit(edited);
    const std::vector<double> u = random_unconstrained(c.T, 202);
    std::vector<double> longer = u;
    longer.insert(longer.end(), c.trailing.begin(), c.trailing.end());
    EXPECT_EQ(every_evaluation(make_model(data), u, u.size()),
              every_evaluation(make_model(edited), longer, u.size()));
  }
}

TEST(LogProb, WritesNothingToTheMessageStream) {
  const model_linRegGP model =
      make_model(dalvenor_test::random_data(5, 3, 301));
  const std::vector<double> u = random_unconstrained(3, 302);
  std::vector<double> failing = u;
  failing[0] = nan_value;
  // One stream collects the output of successful and failing calls, plain, autodiff and vector
  // form alike, so the single check at the end covers them all. The text of a failure travels in
  // the exception only.
  std::ostringstream msgs;
  for (bool jacobian : {false, true}) {
    plain(model, u, jacobian, &msgs);
    autodiff(model, u, jacobian, &msgs);
    EXPECT_THROW(plain(model, failing, jacobian, &msgs), std::domain_error);
    EXPECT_THROW(autodiff(model, failing, jacobian, &msgs), std::domain_error);
  }
  Eigen::VectorXd u_vector =
      Eigen::Map<const Eigen::VectorXd>(u.data(), u.size());
  model.log_prob<false, true>(u_vector, &msgs);
  double value = 0;
  Eigen::VectorXd gradient;
  stan::model::gradient(model, u_vector, value, gradient, &msgs);
  EXPECT_EQ("", msgs.str());
}

bool ends_with(const std::string& text, const std::string& suffix) {
  // The size comparison has to come first: for a text shorter than the suffix the unsigned
  // subtraction would wrap around and compare would throw std::out_of_range.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Runs `evaluate`, which must raise exactly `kind`, relocated to `line`, and
// returns the message.
std::string located_failure(const std::function<void()>& evaluate,
                            const std::type_info& kind, int line) {
  try {
    evaluate();
  } catch (const std::exception& e) {
    const std::string text = e.what();
    // typeid of the reference gives the dynamic type, so an exception of a class merely derived
    // from `kind` does not pass.
    EXPECT_TRUE(typeid(e) == kind) << typeid(e).name() << ": " << text;
    EXPECT_EQ(0u, text.find("Exception: ")) << text;
    EXPECT_TRUE(ends_with(text, dalvenor_test::location_suffix(line))) << text;
    // The global marker must still hold the failing line after the exception has left the model.
    EXPECT_EQ(line, current_statement__);
    return text;
  }
  ADD_FAILURE() << "no exception";
  return "";
}

TEST(LogProb, FailuresAreLocatedAtTheFailingStatement) {
  for (const dalvenor_test::log_prob_failure& c :
       dalvenor_test::log_prob_failures()) {
    SCOPED_TRACE(c.description);
    data_set data = dalvenor_test::valid_data(3, 2);
    c.edit(data);
    const model_linRegGP model = make_model(data);
    for (bool jacobian : {false, true}) {
      SCOPED_TRACE(jacobian ? "with Jacobian" : "without Jacobian");
      // Plain and autodiff evaluations have separate expected texts but share the type and the
      // line. Only the start of the message is compared here; located_failure has already checked
      // its end.
      const std::string plain_message =
          located_failure([&] { plain(model, c.u, jacobian); },
                          typeid(std::domain_error), c.line);
      const std::string autodiff_message =
          located_failure([&] { autodiff(model, c.u, jacobian); },
                          typeid(std::domain_error), c.line);
      EXPECT_EQ(0u,
                plain_message.find(std::string("Exception: ") + c.plain_text))
          << plain_message;
      EXPECT_EQ(0u, autodiff_message.find(std::string("Exception: ") +
                                          c.autodiff_text))
          << autodiff_message;
    }
  }
}

// With T = 4, every vector shorter than 7 fails before any statement, so at
// the line that was marked last.
void expect_short_vectors_fail_at(const model_linRegGP& model, int line) {
  // The required length is 3 + T = 7. Sizes 0 to 2 run out while mu, log alpha and log rho are
  // read, size 3 fails at the first element of interval, and sizes 4 to 6 get the model's own
  // message. The same line is expected throughout because none of these failures moves the marker.
  for (size_t size = 0; size < 7; ++size) {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::vector<double> u(size, 0.25);
    const std::function<void()> evaluations[] = {
        [&] { plain(model, u, true); }, [&] { autodiff(model, u, true); }};
    for (const std::function<void()>& evaluate : evaluations) {
      if (size < 3) {
        const std::string message =
            located_failure(evaluate, typeid(std::runtime_error), line);
        EXPECT_NE(std::string::npos, message.find("no more scalars to read"))
            << message;
      } else if (size == 3) {
        // The standard range check of position 3, in the library's words.
        located_failure(evaluate, typeid(std::out_of_range), line);
      } else {
        // The whole text is compared, location included. For size 5 it says that the vector holds
        // 5 values, but 3 + T = 7 are needed.
        EXPECT_EQ(
            dalvenor_test::located(
                "model_linRegGP: the unconstrained parameter vector "
                "holds " +
                    std::to_string(size) + " values, but 3 + T = 7 are needed",
                line),
            located_failure(evaluate, typeid(std::out_of_range), line));
      }
    }
  }
}

TEST(LogProb, ShortVectorsFailAtTheLineMarkedLast) {
  // The blocks of this test depend on their order: the expected line is whatever the preceding
  // step left in the global current_statement__, beginning with the last line marked by the
  // construction of this model.
  const model_linRegGP model = make_model(dalvenor_test::valid_data(2, 4));
  {
    SCOPED_TRACE("right after construction");
    expect_short_vectors_fail_at(model, lines::interval);
  }
  std::vector<double> u(7, 0.0);
  plain(model, u, true);
  EXPECT_EQ(lines::y_mean_tilde_normal, current_statement__);
  {
    SCOPED_TRACE("after a completed evaluation");
    expect_short_vectors_fail_at(model, lines::y_mean_tilde_normal);
  }
  // Position 5 is the third element of interval. A NaN there passes the priors of mu, rho and
  // alpha and fails in the process prior, which moves the marker to that statement.
  u[5] = nan_value;
  EXPECT_THROW(autodiff(model, u, false), std::domain_error);
  {
    SCOPED_TRACE("after a failure in the process prior");
    expect_short_vectors_fail_at(model,
                                 lines::interval_tilde_multi_normal_cholesky);
  }
}

TEST(LogProbAutodiff, RepeatedEvaluationsReuseTheArena) {
  const model_linRegGP model =
      make_model(dalvenor_test::random_data(60, 30, 401));
  const std::vector<double> u = random_unconstrained(30, 402);
  const auto arena_bytes = [] {
    return stan::math::ChainableStack::instance_->memalloc_.bytes_allocated();
  };
  size_t after_second = 0;
  for (int k = 1; k <= 100; ++k) {
    autodiff(model, u, true);
    // The baseline is taken after the second evaluation, so memory obtained while the arena first
    // fills up is not counted as growth. The hundredth evaluation must end with the same number of
    // bytes.
    if (k == 2) after_second = arena_bytes();
  }
  EXPECT_EQ(after_second, arena_bytes());
}

struct stack_sizes {
  size_t chained;      // nodes the reverse pass visits
  size_t not_chained;  // element results of whole-object operations
};

// The autodiff stack right after one evaluation, before its release.
stack_sizes stack_after_one_evaluation(int N, int T) {
  const model_linRegGP model =
      make_model(dalvenor_test::random_data(N, T, 500 + T));
  const std::vector<double> u = random_unconstrained(T, 600 + T);
  std::vector<var> u_var(u.begin(), u.end());
  std::vector<int> no_integers;
  // The returned value is dropped and no reverse pass is run, since only the recorded nodes
  // matter. The sizes must be read before recover_memory empties both stacks, and they count this
  // evaluation alone only if earlier evaluations released theirs.
  model.log_prob<true, true>(u_var, no_integers);
  const auto& stack = *stan::math::ChainableStack::instance_;
  const stack_sizes sizes{stack.var_stack_.size(),
                          stack.var_nochain_stack_.size()};
  stan::math::recover_memory();
  return sizes;
}

TEST(LogProbAutodiff, RecordsAFixedNumberOfNodes) {
  const stack_sizes small = stack_after_one_evaluation(40, 20);
  const stack_sizes large = stack_after_one_evaluation(80, 40);
  // Beyond the caller's 3 + T inputs the chained stack holds the transforms,
  // the terms and their sum, as many for T = 40 as for T = 20; the prior and
  // the likelihood are one node each, so nothing is recorded per element of
  // K, L or x * interval, chained or not.
  EXPECT_EQ(small.chained - (3 + 20), large.chained - (3 + 40))
      << small.chained << " and " << large.chained;
  // Equal counts show that the number does not grow with T; this bound also keeps it small in
  // itself. For comparison, K alone has 1600 elements at T = 40.
  EXPECT_LT(large.chained - (3 + 40), 20u) << large.chained;
  EXPECT_EQ(0u, small.not_chained);
  EXPECT_EQ(0u, large.not_chained);
}

}  // namespace
