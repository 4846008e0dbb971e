// Tests of the collapsed model (src/model_linRegGP_marginal*.cpp): its
// density against a dense formula and against the reference model's joint
// density integrated over the latent vector, its gradient, its conditional
// draws, a covariance singular to working precision, and its construction
// failures beside the reference model's.

// clang-format off
// The model headers first: they bring Stan's Eigen plugins before any other
// header includes Eigen.
#include <model_linRegGP_marginal.hpp>
#include <model_linRegGP.hpp>
#include "model_fixture.hpp"
#include "moments.hpp"
// clang-format on

#include <gtest/gtest.h>

#include <boost/random/additive_combine.hpp>
#include <cmath>
#include <cstddef>
#include <data_block.hpp>
#include <kernel.hpp>
#include <exception>
#include <limits>
#include <program_lines.hpp>
#include <random>
#include <stan/math/rev/mat.hpp>
#include <stan/model/log_prob_grad.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Lines of statements of the program, read from its text.
namespace lines = dalvenor::program_lines::linRegGP_marginal;

using dalvenor_test::conditional;
using dalvenor_test::data_set;
using dalvenor_test::expect_moments;
using dalvenor_test::generated_draws;
using dalvenor_test::int_scalar;
using dalvenor_test::outcome;
using dalvenor_test::outcome_of;
using dalvenor_test::real_array;
using dalvenor_test::real_matrix;
using dalvenor_test::real_scalar;
using model_linRegGP_marginal_namespace::model_linRegGP_marginal;
using model_linRegGP_namespace::model_linRegGP;

const double pi = std::acos(-1.0);
const double inf = std::numeric_limits<double>::infinity();

// The context is local and gone once the model is returned, so every model built here is used
// after its context has been destroyed. Tests that must tell the two models' failures apart build
// the context themselves and capture only the constructor.
template <typename Model>
Model make(const data_set& data) {
  stan::io::array_var_context context = dalvenor_test::to_context(data);
  return Model(context);
}

// Tests compare whole messages for equality, so the two spaces before the bracket and the final
// newline are part of the expected text. The line comes from program_lines and not from a literal,
// so the expectation follows the program text when statements move.
std::string located(const std::string& message, int line) {
  return "Exception: " + message + "  (in 'model_linRegGP_marginal' at line " +
         std::to_string(line) + ")\n";
}

// ---------------------------------------------------------------------------
// Independent formulas

struct dense_data {
  // One row per measurement and one column per time point, so x is N x T, while y and sigma have
  // length N and t has length T.
  Eigen::MatrixXd x;
  Eigen::VectorXd y, sigma;
  std::vector<double> t;
};

// The lengths of y_mean and t fix the shape given to x, so y and t are filled first. Each Map is
// assigned to an owning matrix or vector, so the result does not point into the data set.
dense_data dense(const data_set& data) {
  dense_data d;
  d.y = Eigen::Map<const Eigen::VectorXd>(data.at("y_mean").values.data(),
                                          data.at("y_mean").values.size());
  d.sigma = Eigen::Map<const Eigen::VectorXd>(data.at("y_sigma").values.data(),
                                              d.y.size());
  d.t = data.at("t").values;
  // Eigen reads the flat values column by column, which matches the layout x[i * N + n] used
  // elsewhere: with N = 7, flat index 15 is measurement 1 at point 2.
  d.x = Eigen::Map<const Eigen::MatrixXd>(data.at("x").values.data(),
                                          d.y.size(), d.t.size());
  return d;
}

// No jitter is added to the diagonal, so K can be singular to working precision when points lie
// close together beside rho. With alpha = 1.3 and rho = 0.8 the diagonal is 1.69, and two points 1
// apart have covariance 1.69 * exp(-1 / 1.28), about 0.774.
Eigen::MatrixXd squared_exponential(const std::vector<double>& t, double alpha,
                                    double rho) {
  const int T = t.size();
  Eigen::MatrixXd K(T, T);
  for (int i = 0; i < T; ++i)
    for (int j = 0; j < T; ++j)
      K(i, j) = alpha * alpha *
                std::exp(-(t[i] - t[j]) * (t[i] - t[j]) / (2 * rho * rho));
  return K;
}

// log N(y; mu x 1, x K x' + diag(sigma^2)) through an LU factorisation of
// the dense N x N covariance.
double dense_log_likelihood(const dense_data& d, double mu, double alpha,
                            double rho) {
  // Only C is ever factored here, not K. The noise variances on its diagonal keep it invertible
  // when K is singular or, after underflow, zero.
  Eigen::MatrixXd C =
      d.x * squared_exponential(d.t, alpha, rho) * d.x.transpose();
  C.diagonal() += d.sigma.cwiseAbs2();
  // Each latent point has mean mu, so measurement n has mean mu times the sum of its row of
  // weights. The weights are not assumed to sum to 1.
  const Eigen::VectorXd r = d.y - mu * d.x.rowwise().sum();
  const Eigen::PartialPivLU<Eigen::MatrixXd> lu(C);
  // L has a unit diagonal, so the determinant of C is the product of U's diagonal up to the sign
  // of the row permutation. C is positive definite, so taking absolute values drops that sign and
  // nothing else.
  const double log_det = lu.matrixLU().diagonal().array().abs().log().sum();
  return -0.5 * (r.dot(lu.solve(r)) + log_det + d.y.size() * std::log(2 * pi));
}

// The complete log density at u = (mu, log alpha, log rho).
double dense_log_density(const data_set& data, const std::vector<double>& u,
                         bool jacobian) {
  // mu is unconstrained and used as it is, while alpha and rho are positive and travel as
  // logarithms. The priors below are evaluated at the positive values, not at their logs.
  const double mu = u[0], alpha = std::exp(u[1]), rho = std::exp(u[2]);
  auto prior = [&](const std::string& name, double value) {
    return dalvenor_test::prior_log(
        value, int(data.at(name + "_family").values[0]),
        data.at(name + "_prior").values);
  };
  const double lp = prior("mu", mu) + prior("rho", rho) +
                    prior("alpha", alpha) +
                    dense_log_likelihood(dense(data), mu, alpha, rho);
  // The change of variables multiplies the density by d alpha / d log alpha = alpha, and likewise
  // by rho, so its log adds u[1] and u[2]; mu adds nothing. At u = (0.3, 0.2, -0.4) the term is
  // -0.2.
  return jacobian ? lp + u[1] + u[2] : lp;
}

// Mean and covariance of interval given theta and the data, solved
// against the dense covariance of y_mean.
conditional dense_conditional(const data_set& data, double mu, double alpha,
                              double rho) {
  // theta is taken on its natural scale here, unlike dense_log_density, which takes the logs of
  // alpha and rho.
  const dense_data d = dense(data);
  const Eigen::MatrixXd K = squared_exponential(d.t, alpha, rho);
  Eigen::MatrixXd C = d.x * K * d.x.transpose();
  C.diagonal() += d.sigma.cwiseAbs2();
  const Eigen::LLT<Eigen::MatrixXd> llt(C);
  // K is symmetric, so the transpose of x K is K x', the covariance between interval and the
  // measurements. One product therefore serves both the mean and the covariance.
  const Eigen::MatrixXd x_K = d.x * K;
  const Eigen::VectorXd r = d.y - mu * d.x.rowwise().sum();
  // The usual Gaussian conditioning: the mean is mu + K x' C^-1 r and the covariance K - K x' C^-1
  // x K. K is only multiplied, never inverted, so this also serves the test in which K has no
  // Cholesky factor.
  return {(x_K.transpose() * llt.solve(r)).array() + mu,
          K - x_K.transpose() * llt.solve(x_K)};
}

// ---------------------------------------------------------------------------
// Evaluations

double plain(const model_linRegGP_marginal& model, std::vector<double> u,
             bool jacobian) {
  // The first template argument is false in both branches, so every normalising constant is kept
  // and the result can be compared with the dense formulas. The flag picks only whether the
  // Jacobian term is included.
  std::vector<int> no_integers;
  return jacobian ? model.log_prob<false, true>(u, no_integers)
                  : model.log_prob<false, false>(u, no_integers);
}

// The proportional autodiff value and gradient, through the services' own
// helper, which releases the autodiff memory.
double autodiff(const model_linRegGP_marginal& model, std::vector<double> u,
                std::vector<double>& gradient) {
  // u is a copy because log_prob_grad takes its vectors by non-const reference, while the tests
  // pass constant points.
  std::vector<int> no_integers;
  return stan::model::log_prob_grad<true, true>(model, u, no_integers,
                                                gradient);
}

// Differences are taken of the complete density with the Jacobian term. autodiff drops constants,
// but these cancel in a difference, so the two gradients are comparable.
std::vector<double> central_differences(const model_linRegGP_marginal& model,
                                        const std::vector<double>& u) {
  std::vector<double> gradient;
  for (size_t k = 0; k < u.size(); ++k) {
    // The step grows with the coordinate so that it is not lost in rounding: it is 1e-6 for
    // coordinates within 1 of zero and 4e-4 at log alpha = -400.
    const double h = 1e-6 * std::max(1.0, std::fabs(u[k]));
    std::vector<double> up = u, down = u;
    up[k] += h;
    down[k] -= h;
    gradient.push_back((plain(model, up, true) - plain(model, down, true)) /
                       (2 * h));
  }
  return gradient;
}

// The tolerance is relative for expected values beyond 1 in size and absolute below that. With
// 1e-10, an expected -250 allows a gap of 2.5e-8 and an expected 0.01 allows 1e-10.
void expect_relatively_near(double expected, double actual, double tolerance,
                            const std::string& what) {
  EXPECT_NEAR(expected, actual, tolerance * std::max(1.0, std::fabs(expected)))
      << what;
}

// Priors of every family for each parameter that takes it, none the
// reference model's, so that every number is seen to enter the density.
struct prior_set {
  // A family is 1 for normal, 2 for student_t and 3 for inverse gamma. The three numbers are the
  // df or shape, the location and the scale; the normal ignores the first and the inverse gamma
  // the second.
  int mu_family;
  std::vector<double> mu;
  int alpha_family;
  std::vector<double> alpha;
  int rho_family;
  std::vector<double> rho;
};

// alpha and rho each meet all three families across the rows. mu meets only 1 and 2, because an
// inverse-gamma prior on mu is rejected when the model is built.
const prior_set prior_sets[] = {
    {2, {4, 0.5, 3}, 1, {0, 1.5, 0.7}, 1, {0, 0.8, 0.4}},
    {1, {0, 0.5, 3}, 2, {4, 1.5, 0.7}, 3, {3, 0, 2}},
    {2, {7, -1, 2}, 3, {2.5, 0, 1.5}, 2, {5, 1, 0.5}},
};

// The data set is taken by value, so the caller's copy keeps its own priors and only the returned
// one carries the set p.
data_set with_priors(data_set data, const prior_set& p) {
  dalvenor_test::set_prior(data, "mu", p.mu_family, p.mu);
  dalvenor_test::set_prior(data, "alpha", p.alpha_family, p.alpha);
  dalvenor_test::set_prior(data, "rho", p.rho_family, p.rho);
  return data;
}

// The seed is part of the case, so each case draws the same data on every run and a failure can be
// reproduced from its row.
struct size_case {
  int N;
  int T;
  unsigned seed;
};

// N >= T takes the T-space form, N < T the N-space one.
const size_case size_cases[] = {{1, 1, 11}, {7, 3, 12},   {20, 8, 13},
                                {2, 6, 14}, {10, 25, 15}, {60, 30, 16}};

std::string describe(const size_case& c) {
  return "N = " + std::to_string(c.N) + ", T = " + std::to_string(c.T);
}

// random_data with each measurement on two neighbouring points only, so
// that x' S^-1 x is as sparse as point or short-window data make it; at
// N > 2T, M is formed from B' P rather than from S^-1/2 x B.
data_set sparse_data(int N, int T, unsigned seed) {
  data_set data = dalvenor_test::random_data(N, T, seed);
  // Only the weights are edited, in place; y_mean and the other variables stay as random_data made
  // them. The second kept point wraps round: with T = 30, measurement 29 keeps points 29 and 0,
  // and measurement 30 keeps points 0 and 1.
  std::vector<double>& x = data.at("x").values;
  for (int n = 0; n < N; ++n)
    for (int i = 0; i < T; ++i)
      if (i != n % T && i != (n + 1) % T) x[size_t(i) * N + n] = 0;
  return data;
}

// With T = 30 the limit 2T is 60, so the first case sits exactly on it and the second is past it;
// together they cover both ways of forming M on sparse weights.
const size_case sparse_size_cases[] = {{60, 30, 17}, {70, 30, 18}};

// Each point is (mu, log alpha, log rho), so the first has alpha about 1.22 and rho about 0.67.
// Tests with further kernel parameters append to a copy.
const std::vector<std::vector<double>> parameter_points = {
    {0.3, 0.2, -0.4}, {-2.0, -0.5, 0.1}, {1.5, 0.7, -0.9}};

// Two independent checks meet here: the value is held to the dense LU formula, and the autodiff
// gradient to differences of the model's own value. An error shared by value and gradient would
// pass the second check but not the first.
TEST(MarginalLogProb, MatchesTheDenseFormulaAndFiniteDifferences) {
  // At log alpha = -400, alpha^2 underflows: K is zero, of rank 0. An
  // inverse-gamma prior on alpha is -inf there, so only the others see it.
  const std::vector<double> underflow = {0.3, -400.0, 0.1};
  // The prior sets are dealt out in rotation over the data sets, so this count must follow the
  // array when rows are added.
  const size_t prior_count = std::end(prior_sets) - std::begin(prior_sets);
  std::vector<std::pair<size_case, data_set>> data_sets;
  for (const size_case& c : size_cases)
    data_sets.emplace_back(c, dalvenor_test::random_data(c.N, c.T, c.seed));
  for (const size_case& c : sparse_size_cases)
    data_sets.emplace_back(c, sparse_data(c.N, c.T, c.seed));
  for (size_t k = 0; k < data_sets.size(); ++k) {
    const size_case& c = data_sets[k].first;
    // With three prior sets and eight data sets, indices 0 to 7 take sets 0, 1, 2, 0, 1, 2, 0, 1.
    // The inverse-gamma prior on alpha thus falls on indices 2 and 5, and both sparse cases also
    // get the underflow point.
    const prior_set& priors = prior_sets[k % prior_count];
    const data_set data = with_priors(data_sets[k].second, priors);
    std::vector<std::vector<double>> points = parameter_points;
    // alpha = exp(-400) is about 2e-174 and still positive, which the model requires, but its
    // square is far below the smallest double.
    if (priors.alpha_family != 3) points.push_back(underflow);
    const model_linRegGP_marginal model = make<model_linRegGP_marginal>(data);
    double dropped = 0;
    for (size_t p = 0; p < points.size(); ++p) {
      const std::vector<double>& u = points[p];
      const std::string what = describe(c) + ", point " + std::to_string(p);
      for (bool jacobian : {false, true})
        expect_relatively_near(dense_log_density(data, u, jacobian),
                               plain(model, u, jacobian), 1e-10, what);
      std::vector<double> gradient;
      // Both terms include the Jacobian, so their difference is just the constants that the
      // proportional form omits. Point 0 sets it and the later points must reproduce it; a
      // difference that moved would mean a term depending on the parameters had been dropped.
      const double value = autodiff(model, u, gradient);
      // The proportional value leaves out the same constant everywhere.
      if (p == 0) dropped = plain(model, u, true) - value;
      expect_relatively_near(dropped, plain(model, u, true) - value, 1e-10,
                             what);
      // The tolerance below is 1e-6, against 1e-10 for the value, since a difference quotient
      // loses digits to both its step and the rounding of the two densities.
      const std::vector<double> expected = central_differences(model, u);
      // Asserted, not just expected, because the loop below indexes three coordinates and must not
      // run on a shorter gradient.
      ASSERT_EQ(gradient.size(), 3u);
      for (int k = 0; k < 3; ++k)
        expect_relatively_near(expected[k], gradient[k], 1e-6,
                               what + ", coordinate " + std::to_string(k));
    }
  }
}

// With the default prior settings the two models share their priors, so
// the collapsed density is the log of the reference model's joint density
// integrated over interval. That joint density is quadratic in interval:
// with f its log, g its gradient and H = -(Hessian), log of the integral is
// f(m) + T/2 log(2 pi) - 1/2 log det H at the maximum m = z + H^-1 g(z).
TEST(MarginalLogProb, EqualsTheJointDensityIntegratedOverInterval) {
  // The cases cover N >= T and, with N = 3 and T = 6, also N < T, so both forms of the collapsed
  // likelihood are compared with the integral.
  const size_case cases[] = {{1, 1, 21}, {7, 3, 22}, {3, 6, 23}, {20, 8, 24}};
  for (const size_case& c : cases) {
    const data_set data = dalvenor_test::random_data(c.N, c.T, c.seed);
    const model_linRegGP reference = make<model_linRegGP>(data);
    const model_linRegGP_marginal model = make<model_linRegGP_marginal>(data);
    for (const std::vector<double>& theta : parameter_points) {
      std::vector<int> no_integers;
      // Gradient of the joint log density in the T latent coordinates alone, with theta held
      // fixed. The reference model's parameters are theta's three numbers followed by the latent
      // vector, hence the offset of 3. The eval() copies the result out, since the gradient vector
      // it maps dies at the return.
      auto joint_gradient = [&](const Eigen::VectorXd& z) {
        std::vector<double> u = theta, gradient;
        u.insert(u.end(), z.data(), z.data() + z.size());
        stan::model::log_prob_grad<true, false>(reference, u, no_integers,
                                                gradient);
        return Eigen::Map<Eigen::VectorXd>(gradient.data() + 3, c.T).eval();
      };
      const Eigen::VectorXd zero = Eigen::VectorXd::Zero(c.T);
      const Eigen::VectorXd g0 = joint_gradient(zero);
      Eigen::MatrixXd H(c.T, c.T);
      // The gradient is linear in z, g(z) = g0 - H z, so g0 - g(e_i) is exactly column i of H. A
      // full unit step is used without truncation error, unlike a finite difference of a general
      // function.
      for (int i = 0; i < c.T; ++i)
        H.col(i) = g0 - joint_gradient(Eigen::VectorXd::Unit(c.T, i));
      const Eigen::LLT<Eigen::MatrixXd> llt(H);
      // Starting from z = 0, the maximum H^-1 g(z) + z reduces to H^-1 g0. One solve reaches it
      // because the function is quadratic.
      const Eigen::VectorXd top = llt.solve(g0);
      std::vector<double> u = theta;
      u.insert(u.end(), top.data(), top.data() + c.T);
      // The constants must be kept here, since the integral is compared as an absolute value, and
      // the Jacobian is left out on both sides. The sum of the logs of L's diagonal is half of log
      // det H, so it is subtracted without a factor 1/2.
      const double integral = reference.log_prob<false, false>(u, no_integers) +
                              0.5 * c.T * std::log(2 * pi) -
                              llt.matrixLLT().diagonal().array().log().sum();
      expect_relatively_near(integral, plain(model, theta, false), 1e-9,
                             describe(c));
    }
  }
}

// The likelihood is recorded as one node whatever the size: the number of
// nodes must not grow with N or T.
TEST(MarginalLogProb, RecordsTheLikelihoodAsOneNode) {
  // The counts also include the three parameters and whatever the priors record, so they are
  // compared with one another and not with a fixed number. The sizes cover both N >= T and N < T.
  std::vector<size_t> nodes;
  for (const size_case& c :
       {size_case{3, 2, 31}, size_case{40, 20, 32}, size_case{10, 30, 33}}) {
    const model_linRegGP_marginal model = make<model_linRegGP_marginal>(
        dalvenor_test::random_data(c.N, c.T, c.seed));
    std::vector<stan::math::var> u(parameter_points[0].begin(),
                                   parameter_points[0].end());
    std::vector<int> no_integers;
    model.log_prob<true, true>(u, no_integers);
    // This must be read before recover_memory, which empties the stack.
    nodes.push_back(stan::math::ChainableStack::instance_->var_stack_.size());
    // Without this the next case would count the nodes of the previous ones too and the counts
    // would differ. The vars in u are invalid afterwards, which is harmless because they go out of
    // scope with the iteration.
    stan::math::recover_memory();
  }
  EXPECT_EQ(nodes[0], nodes[1]);
  EXPECT_EQ(nodes[0], nodes[2]);
}

// ---------------------------------------------------------------------------
// Conditional draws

TEST(MarginalDraws, FollowTheConditionalMeanAndCovariance) {
  const size_case cases[] = {{7, 5, 41}, {3, 5, 42}};
  // These are mu, alpha and rho themselves, not logs, as dense_conditional expects. The two cases
  // lie on either side of N = T.
  const std::vector<double> theta = {0.4, 1.3, 0.8};
  for (const size_case& c : cases) {
    const data_set data = dalvenor_test::random_data(c.N, c.T, c.seed);
    const model_linRegGP_marginal model = make<model_linRegGP_marginal>(data);
    expect_moments(generated_draws(model, theta, 40000, c.seed, model.T),
                   dense_conditional(data, theta[0], theta[1], theta[2]), true,
                   describe(c));
  }
}

TEST(MarginalDraws, DependOnTheEngineAloneAndHonourTheFlags) {
  const model_linRegGP_marginal model =
      make<model_linRegGP_marginal>(dalvenor_test::random_data(4, 3, 51));
  std::vector<double> u = {0.1, 0.2, -0.3};
  std::vector<int> no_integers;
  std::vector<double> first, second, other, without;
  // Engines a, b and d start from the same seed and c from another. d is kept for the call without
  // the generated quantity, so its state can be checked afterwards.
  boost::ecuyer1988 a(7), b(7), c(8), d(7);
  model.write_array(a, u, no_integers, first);
  model.write_array(b, u, no_integers, second);
  model.write_array(c, u, no_integers, other);
  // The two flags include transformed parameters and leave out generated quantities. The output is
  // then the three parameters, with alpha and rho already exponentiated.
  model.write_array(d, u, no_integers, without, true, false);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  EXPECT_EQ(without, std::vector<double>({0.1, std::exp(0.2), std::exp(-0.3)}));
  // Without the generated quantity no number is drawn.
  EXPECT_EQ(d, boost::ecuyer1988(7));

  std::vector<std::string> names, unconstrained, parameters_only;
  model.constrained_param_names(names);
  model.unconstrained_param_names(unconstrained);
  model.constrained_param_names(parameters_only, true, false);
  EXPECT_EQ(names, std::vector<std::string>({"mu", "alpha", "rho", "interval.1",
                                             "interval.2", "interval.3"}));
  EXPECT_EQ(unconstrained, std::vector<std::string>({"mu", "alpha", "rho"}));
  EXPECT_EQ(parameters_only, unconstrained);
  EXPECT_EQ(model.num_params_r(), 3u);

  // A draw that cannot be made is a located error, never not-a-number.
  std::vector<double> bad = {std::nan(""), 0.2, -0.3}, vars = {1.0};
  const outcome failed =
      outcome_of([&] { model.write_array(a, bad, no_integers, vars); });
  EXPECT_EQ(failed.kind, "domain_error");
  EXPECT_EQ(failed.what,
            located("model_linRegGP_marginal_namespace::"
                    "model_linRegGP_marginal: mu is nan, but must be finite!",
                    lines::interval_assign));
  EXPECT_TRUE(vars.empty());
}

// ---------------------------------------------------------------------------
// A covariance singular to working precision

TEST(MarginalSingularCovariance, GivesFiniteDensityGradientAndDraws) {
  // N < T takes the N-space form, N > T the T-space one.
  const size_case cases[] = {{80, 400, 61}, {300, 200, 62}};
  // theta holds natural values and u the same point on the unconstrained scale, where alpha = 1
  // becomes 0. The density takes u and the draws take theta, so the two must be changed together.
  const std::vector<double> theta = {0.2, 1.0, 5.0};
  const std::vector<double> u = {theta[0], 0.0, std::log(theta[2])};
  for (const size_case& c : cases) {
    const data_set data = dalvenor_test::fine_grid_data(c.N, c.T, c.seed);
    const Eigen::MatrixXd K =
        squared_exponential(data.at("t").values, theta[1], theta[2]);
    // A check on the test itself: if K had a Cholesky factor, the rest would pass without touching
    // the singular case. It is an assertion so that the test stops there.
    ASSERT_NE(Eigen::LLT<Eigen::MatrixXd>(K).info(), Eigen::Success)
        << describe(c) << ": K is not singular to working precision";

    const model_linRegGP_marginal model = make<model_linRegGP_marginal>(data);
    expect_relatively_near(dense_log_density(data, u, true),
                           plain(model, u, true), 1e-9, describe(c));
    // The gradient is held to 1e-5 here, ten times looser than in the well-conditioned cases.
    std::vector<double> gradient;
    autodiff(model, u, gradient);
    const std::vector<double> expected = central_differences(model, u);
    for (int k = 0; k < 3; ++k)
      expect_relatively_near(expected[k], gradient[k], 1e-5, describe(c));

    // Only 600 draws are taken, against 40000 in the small cases, with 400 and 200 latent points
    // instead of 5.
    expect_moments(generated_draws(model, theta, 600, c.seed, model.T),
                   dense_conditional(data, theta[0], theta[1], theta[2]), false,
                   describe(c));
  }
}

// ---------------------------------------------------------------------------
// Construction

// One variable of a data set replaced, or dropped when `drop` is set.
struct data_edit {
  // When drop is set, value is ignored and only the name matters.
  std::string name;
  dalvenor_test::variable value;
  bool drop = false;
};

// Works on a copy, so each edit starts from intact data. Replacing a variable swaps its values,
// extents and type together.
data_set edited(data_set data, const data_edit& edit) {
  if (edit.drop)
    data.erase(edit.name);
  else
    data[edit.name] = edit.value;
  return data;
}

// The reference model's error with this model's program and class names.
std::string renamed(std::string text) {
  const std::string from = "model_linRegGP", to = "model_linRegGP_marginal";
  // The search resumes after the inserted text because the new name begins with the old one:
  // resuming at the same position would match again for ever. A text such as
  // "model_linRegGP_namespace::model_linRegGP" has both occurrences replaced. The input must not
  // already hold the longer name, or its suffix would be doubled.
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Edits that break each declaration of the shared data-block table in every
// way the reference model rejects: missing, a scalar given two values, a
// bounded scalar below its bound, an array of the wrong extent or rank.
std::vector<data_edit> breaking_edits() {
  std::vector<data_edit> edits;
  // The edits are derived from the declaration table, so a variable added there is covered without
  // a change here. They assume a base data set with N = T = 3.
  for (const dalvenor::data_declaration& d : dalvenor::data_block) {
    const bool is_int = std::string(d.base_type) == "int";
    edits.push_back({d.name, {}, true});
    if (d.num_dims == 0) {
      edits.push_back({d.name, {{1, 2}, {2}, is_int}});
      // A bound of 0, for example, gives the value -1. Unbounded scalars get no such edit, since
      // the reference model would accept the value.
      if (d.has_lower_bound)
        edits.push_back({d.name, {{d.lower_bound - 1.0}, {}, is_int}});
      // A real value for an integer variable is a mismatch of type alone, as 3 is otherwise a
      // whole number.
      if (is_int) edits.push_back({d.name, real_scalar(3)});
    } else {
      edits.push_back({d.name, real_scalar(1)});
      // Every extent is 3 as in the base data except the first, which becomes 4, so only one
      // position disagrees. A two-dimensional variable gets 4 x 3 = 12 values: the count matches
      // the extents, and the failure comes from the declared size and not from an inconsistent
      // variable.
      std::vector<size_t> dims(d.num_dims, 3);
      dims[0] += 1;
      size_t count = 1;
      for (size_t extent : dims) count *= extent;
      edits.push_back({d.name, {std::vector<double>(count, 1.0), dims}});
    }
  }
  edits.push_back({"N", int_scalar(-1)});
  edits.push_back({"T", int_scalar(-2)});
  return edits;
}

TEST(MarginalConstruction, DataFailuresAreThoseOfTheReferenceModel) {
  for (const data_edit& edit : breaking_edits()) {
    const data_set data = edited(dalvenor_test::valid_data(3, 3), edit);
    // Both constructors read the same context, so any difference in outcome comes from the models
    // and not from the data.
    stan::io::array_var_context context = dalvenor_test::to_context(data);
    const outcome reference =
        outcome_of([&] { model_linRegGP model(context); });
    const outcome collapsed =
        outcome_of([&] { model_linRegGP_marginal model(context); });
    const std::string what = edit.name + (edit.drop ? " dropped" : " changed");
    // An edit the reference model accepted would leave nothing to compare, so it stops the test
    // instead of passing as two equal successes.
    ASSERT_NE(reference.kind, "none") << what;
    EXPECT_EQ(collapsed.kind, reference.kind) << what;
    EXPECT_EQ(collapsed.what, renamed(reference.what)) << what;
  }
}

TEST(MarginalConstruction, RejectsImproperPriorsAtTheirLines) {
  const double nan = std::nan("");
  struct improper_case {
    const char* name;
    int family;
    std::vector<double> numbers;
    std::string message;
    int line;
  };
  // Indices in the messages count from 1, so a bad second number is reported as prior[2]. For mu
  // the first number is called only the df, since mu has no inverse-gamma family and hence no
  // shape. Between them the rows cover zero, negative, infinite and nan numbers.
  const improper_case cases[] = {
      {"mu",
       3,
       {2, 0, 1},
       "mu_family is 3, but mu takes any real value: use 1 (normal) or 2 "
       "(student_t)",
       lines::reject_mu_family},
      {"mu",
       2,
       {0, 0, 1},
       "mu_prior[1] is 0, but the df must be positive and finite for a "
       "proper prior",
       lines::reject_mu_prior_1},
      {"mu",
       1,
       {0, inf, 1},
       "mu_prior[2] is inf, but the location must be finite for a proper "
       "prior",
       lines::reject_mu_prior_2},
      {"mu",
       2,
       {3, 0, 0},
       "mu_prior[3] is 0, but the scale must be positive and finite for a "
       "proper prior",
       lines::reject_mu_prior_3},
      {"alpha",
       3,
       {-1, 0, 1},
       "alpha_prior[1] is -1, but the df or shape must be positive and "
       "finite for a proper prior",
       lines::reject_alpha_prior_1},
      {"alpha",
       2,
       {3, nan, 1},
       "alpha_prior[2] is nan, but the location must be finite for a "
       "proper prior",
       lines::reject_alpha_prior_2},
      {"alpha",
       1,
       {0, 0, inf},
       "alpha_prior[3] is inf, but the scale must be positive and finite "
       "for a proper prior",
       lines::reject_alpha_prior_3},
      {"rho",
       2,
       {inf, 1, 1},
       "rho_prior[1] is inf, but the df or shape must be positive and "
       "finite for a proper prior",
       lines::reject_rho_prior_1},
      {"rho",
       1,
       {0, -inf, 1},
       "rho_prior[2] is -inf, but the location must be finite for a proper "
       "prior",
       lines::reject_rho_prior_2},
      {"rho",
       3,
       {2, 0, -1},
       "rho_prior[3] is -1, but the scale must be positive and finite for a "
       "proper prior",
       lines::reject_rho_prior_3},
  };
  for (const improper_case& c : cases) {
    data_set data = dalvenor_test::valid_data(3, 3);
    dalvenor_test::set_prior(data, c.name, c.family, c.numbers);
    stan::io::array_var_context context = dalvenor_test::to_context(data);
    // The reference model must accept the same data, which shows that the data are well formed and
    // that the rejection below concerns the prior alone.
    EXPECT_EQ(outcome_of([&] { model_linRegGP model(context); }).kind, "none")
        << c.message;
    const outcome result =
        outcome_of([&] { model_linRegGP_marginal model(context); });
    EXPECT_EQ(result.kind, "domain_error") << c.message;
    EXPECT_EQ(result.what, located(c.message, c.line));
  }
  // The numbers a family leaves unused are not checked.
  data_set unused = dalvenor_test::valid_data(3, 3);
  // A normal prior has no use for its first number, nor an inverse gamma for its second, so a nan
  // in that place must not stop construction.
  dalvenor_test::set_prior(unused, "alpha", 1, {nan, 0, 1});
  dalvenor_test::set_prior(unused, "rho", 3, {2, nan, 1});
  EXPECT_EQ(outcome_of([&] { make<model_linRegGP_marginal>(unused); }).kind,
            "none");
  // The first improper prior in program order is the one reported.
  data_set data = dalvenor_test::valid_data(3, 3);
  // rho is set before alpha on purpose: both scales are 0, yet alpha's must be reported, so the
  // order of the checks and not the order of these edits decides.
  dalvenor_test::set_prior(data, "rho", 1, {0, 0, 0});
  dalvenor_test::set_prior(data, "alpha", 1, {0, 0, 0});
  EXPECT_EQ(outcome_of([&] { make<model_linRegGP_marginal>(data); }).what,
            located("alpha_prior[3] is 0, but the scale must be positive and "
                    "finite for a proper prior",
                    lines::reject_alpha_prior_3));
}

// The priors come after the shared variables, read and bounded as the
// program declares them; the reference model does not read them.
TEST(MarginalConstruction, ReadsThePriorsAfterTheSharedData) {
  // Bound failures carry this prefix, while a missing variable or a wrong extent is reported
  // without it.
  const std::string function =
      "model_linRegGP_marginal_namespace::model_linRegGP_marginal: ";
  struct read_case {
    data_edit edit;
    std::string kind;
    std::string message;
    int line;
  };
  // The rows cover a missing variable, a vector of length 2 where 3 is declared, and a family just
  // outside its range of 1 to 3 on either side.
  const read_case cases[] = {
      {{"mu_family", {}, true},
       "runtime_error",
       "variable does not exist; processing stage=data initialization; "
       "variable name=mu_family; base type=int",
       lines::mu_family},
      {{"rho_prior", {}, true},
       "runtime_error",
       "variable does not exist; processing stage=data initialization; "
       "variable name=rho_prior; base type=vector_d",
       lines::rho_prior},
      {{"alpha_prior", real_array({1, 2})},
       "runtime_error",
       "mismatch in dimension declared and found in context; processing "
       "stage=data initialization; variable name=alpha_prior; position=0; "
       "dims declared=(3); dims found=(2)",
       lines::alpha_prior},
      {{"alpha_family", int_scalar(0)},
       "domain_error",
       function + "alpha_family is 0, but must be greater than or equal to 1",
       lines::alpha_family},
      {{"rho_family", int_scalar(4)},
       "domain_error",
       function + "rho_family is 4, but must be less than or equal to 3",
       lines::rho_family},
  };
  for (const read_case& c : cases) {
    const data_set data = edited(dalvenor_test::valid_data(3, 3), c.edit);
    stan::io::array_var_context context = dalvenor_test::to_context(data);
    EXPECT_EQ(outcome_of([&] { model_linRegGP model(context); }).kind, "none")
        << c.edit.name;
    const outcome result =
        outcome_of([&] { model_linRegGP_marginal model(context); });
    EXPECT_EQ(result.kind, c.kind) << c.edit.name;
    EXPECT_EQ(result.what, located(c.message, c.line)) << c.edit.name;
  }
}

TEST(MarginalLogProb, FailuresAreLocatedAtTheFailingStatement) {
  const std::string prefix =
      "model_linRegGP_marginal_namespace::model_linRegGP_marginal: ";
  data_set data = dalvenor_test::valid_data(3, 3);
  // Construction accepts a negative sd, so the model below can be built; the error appears only
  // when the density is evaluated. The message counts from 1 and so names y_sigma[2].
  data["y_sigma"] = real_array({1, -1, 1});
  const model_linRegGP_marginal negative_sd =
      make<model_linRegGP_marginal>(data);
  const model_linRegGP_marginal model =
      make<model_linRegGP_marginal>(dalvenor_test::valid_data(3, 3));
  const std::vector<double> u = {0.1, 0.2, 0.3};
  // The parameters are copied and evaluated with doubles only, so no autodiff memory is left
  // behind by a throwing call.
  auto failure = [](const model_linRegGP_marginal& m, std::vector<double> v) {
    return outcome_of([&] { plain(m, v, true); });
  };
  EXPECT_EQ(failure(negative_sd, u).what,
            located(prefix + "y_sigma[2] is -1, but must be > 0!",
                    lines::y_mean_tilde_multi_normal));
  EXPECT_EQ(failure(model, {std::nan(""), 0.2, 0.3}).what,
            located("student_t_lpdf: Random variable is nan, but must not be "
                    "nan!",
                    lines::mu_tilde_student_t));
  // exp(inf) is inf, which the normal prior on rho lets through, as it rejects only nan. The
  // likelihood statement is the first to refuse it.
  EXPECT_EQ(failure(model, {0.1, 0.2, inf}).what,
            located(prefix + "rho is inf, but must be finite!",
                    lines::y_mean_tilde_multi_normal));
  // The likelihood would refuse a nan rho as well, but the prior is evaluated first, so the error
  // carries the prior's line.
  EXPECT_EQ(failure(model, {0.1, 0.2, std::nan("")}).what,
            located("normal_lpdf: Random variable is nan, but must not be "
                    "nan!",
                    lines::rho_tilde_normal));
  // exp(-800) underflows to exactly 0, which the likelihood rejects. This differs from log alpha =
  // -400, where alpha stays positive, only alpha^2 underflows and the density is finite.
  EXPECT_EQ(failure(model, {0.1, -800, 0.3}).what,
            located(prefix + "alpha is 0, but must be > 0!",
                    lines::y_mean_tilde_multi_normal));
  // Each prior fails at its own family's line.
  data_set other = dalvenor_test::valid_data(3, 3);
  dalvenor_test::set_prior(other, "mu", 1, {0, 0, 1});
  dalvenor_test::set_prior(other, "rho", 3, {2, 0, 1});
  const model_linRegGP_marginal other_families =
      make<model_linRegGP_marginal>(other);
  EXPECT_EQ(failure(other_families, {std::nan(""), 0.2, 0.3}).what,
            located("normal_lpdf: Random variable is nan, but must not be "
                    "nan!",
                    lines::mu_tilde_normal));
  EXPECT_EQ(failure(other_families, {0.1, 0.2, std::nan("")}).what,
            located("inv_gamma_lpdf: Random variable is nan, but must not be "
                    "nan!",
                    lines::rho_tilde_inv_gamma));
}

// ---------------------------------------------------------------------------
// Kernels

// The kernels as the data codes them, with a period for the periodic ones.
struct kernel_case {
  // The period is data, not a parameter; it is 0 for the kernels that have no periodic part.
  const char* name;
  int code;
  double period;
};

// Codes 1 to 4 have one amplitude and one length scale. Code 5 adds a second pair for its periodic
// part, so its points have five coordinates instead of three.
const kernel_case kernel_cases[] = {{"se", 1, 0},
                                    {"matern32", 2, 0},
                                    {"matern52", 3, 0},
                                    {"periodic", 4, 2.7},
                                    {"se + periodic", 5, 2.7}};

// The complete log density at u = (mu, log alpha, log rho, ...) with the
// kernel's covariance formed densely and factored by LU, and every prior
// the kernel uses.
double dense_kernel_log_density(const data_set& data, const kernel_case& k,
                                const std::vector<double>& u) {
  const dense_data d = dense(data);
  // mu is kept as it is and every later coordinate is exponentiated, so the same loop serves three
  // or five parameters.
  std::vector<double> theta = {u[0]};
  for (size_t p = 1; p < u.size(); ++p) theta.push_back(std::exp(u[p]));
  // The pointer skips mu, because the kernel reads only its own parameters: alpha and rho, then
  // alpha_periodic and rho_periodic for the sum.
  const Eigen::MatrixXd K = dalvenor::kernel::covariance_matrix<double>(
      dalvenor::kernel::kernel_choice{k.code, k.period}, d.t, d.t,
      theta.data() + 1);
  Eigen::MatrixXd C = d.x * K * d.x.transpose();
  C.diagonal() += d.sigma.cwiseAbs2();
  const Eigen::VectorXd r = d.y - theta[0] * d.x.rowwise().sum();
  const Eigen::PartialPivLU<Eigen::MatrixXd> lu(C);
  const double log_det = lu.matrixLU().diagonal().array().abs().log().sum();
  double lp =
      -0.5 * (r.dot(lu.solve(r)) + log_det + d.y.size() * std::log(2 * pi));
  // The order must match the order of the coordinates in u. With three coordinates the last two
  // names are not reached, so the periodic pair's priors enter only for the sum kernel.
  const char* names[] = {"mu", "alpha", "rho", "alpha_periodic",
                         "rho_periodic"};
  for (size_t p = 0; p < u.size(); ++p) {
    lp += dalvenor_test::prior_log(
        theta[p], int(data.at(std::string(names[p]) + "_family").values[0]),
        data.at(std::string(names[p]) + "_prior").values);
    // Each exponentiated parameter adds its own log to the Jacobian term, and mu at index 0 adds
    // none. For u = (0.3, 0.2, -0.4, -0.3, 0.2) these terms sum to -0.3.
    if (p > 0) lp += u[p];
  }
  return lp;
}

TEST(MarginalKernels, EachMatchesTheDenseFormulaAndFiniteDifferences) {
  for (const kernel_case& k : kernel_cases)
    for (const size_case& c : size_cases) {
      data_set data = dalvenor_test::random_data(c.N, c.T, c.seed);
      dalvenor_test::set_kernel(data, k.code, k.period);
      // The periodic pair's priors are set for every kernel, though only the sum has those
      // parameters. For the others the expected density leaves them out, so the comparison also
      // shows that the model does.
      dalvenor_test::set_prior(data, "alpha_periodic", 2, {4, 0.5, 1});
      dalvenor_test::set_prior(data, "rho_periodic", 3, {3, 0, 2});
      const model_linRegGP_marginal model =
          make<model_linRegGP_marginal>(data);
      // u is a copy, so the two coordinates appended for the sum do not remain in parameter_points
      // for the next kernel or size.
      for (std::vector<double> u : parameter_points) {
        if (k.code == 5) u.insert(u.end(), {-0.3, 0.2});
        // A wrong parameter count would make the evaluations below read past the point or ignore
        // part of it, so the test stops here.
        ASSERT_EQ(model.num_params_r(), u.size()) << k.name;
        const std::string what = std::string(k.name) + ", " + describe(c);
        expect_relatively_near(dense_kernel_log_density(data, k, u),
                               plain(model, u, true), 1e-10, what);
        std::vector<double> gradient;
        autodiff(model, u, gradient);
        const std::vector<double> expected = central_differences(model, u);
        ASSERT_EQ(gradient.size(), u.size());
        for (size_t p = 0; p < u.size(); ++p)
          expect_relatively_near(expected[p], gradient[p], 1e-6,
                                 what + ", coordinate " + std::to_string(p));
      }
    }
}

TEST(MarginalKernels, TheSumListsItsPeriodicPartAndDrawsWithIt) {
  data_set data = dalvenor_test::random_data(6, 4, 21);
  dalvenor_test::set_kernel(data, 5, 2.7);
  const model_linRegGP_marginal model = make<model_linRegGP_marginal>(data);
  std::vector<std::string> names;
  model.constrained_param_names(names);
  // The periodic pair stands between rho and the latent points, so interval starts at index 5 for
  // this kernel instead of 3.
  const std::vector<std::string> expected = {
      "mu",         "alpha",      "rho",        "alpha_periodic",
      "rho_periodic", "interval.1", "interval.2", "interval.3",
      "interval.4"};
  EXPECT_EQ(names, expected);
  std::vector<std::vector<size_t>> dims;
  model.get_dims(dims);
  // Five scalars and one vector make six entries; a scalar has no extents, which is why the entry
  // of rho_periodic at index 4 is empty.
  EXPECT_EQ(dims.size(), 6u);
  EXPECT_TRUE(dims[4].empty());
  const std::vector<std::string> init_names = {
      "mu", "alpha", "rho", "alpha_periodic", "rho_periodic"};
  const std::vector<double> init_values = {0.5, 1.0, 2.0, 0.5, 0.25};
  // Five empty lists of extents declare the five initial values as scalars.
  const std::vector<std::vector<size_t>> init_dims(5);
  stan::io::array_var_context inits(init_names, init_values, init_dims);
  std::vector<int> params_i;
  std::vector<double> u;
  model.transform_inits(inits, params_i, u);
  // Inits are given on the natural scale and come back as logs except for mu: alpha = 1 becomes 0.
  // The comparison is exact, so it holds only while the model takes the same std::log of the same
  // values.
  const std::vector<double> unconstrained = {0.5, 0, std::log(2.0),
                                             std::log(0.5), std::log(0.25)};
  EXPECT_EQ(u, unconstrained);
  boost::ecuyer1988 rng(3);
  std::vector<double> vars;
  model.write_array(rng, u, params_i, vars);
  // Five parameters and the T = 4 latent points make 9 values.
  ASSERT_EQ(vars.size(), 9u);
  // The value has gone through a log and an exp, so it is compared to within rounding and not
  // exactly.
  EXPECT_NEAR(vars[3], 0.5, 1e-15);
  for (double v : vars) EXPECT_TRUE(std::isfinite(v));
}

TEST(MarginalKernels, ConstructionChecksThePeriodAndTheSumsPriors) {
  struct kernel_error {
    int code;
    double period;
    std::vector<double> rho_periodic;
    std::string message;
    int line;
  };
  const std::string function =
      "model_linRegGP_marginal_namespace::model_linRegGP_marginal: ";
  // The declaration allows a period of 0 or more, so 0 and inf pass it and are refused only by the
  // separate check for periodic kernels. A period of -1 breaks the declared bound and is refused
  // even for kernel 1, which does not use it.
  const kernel_error cases[] = {
      {4, 0, {4, 0, 3},
       "period is 0, but a periodic kernel needs a positive, finite period",
       lines::reject_period},
      {5, inf, {4, 0, 3},
       "period is inf, but a periodic kernel needs a positive, finite period",
       lines::reject_period},
      {5, 2, {4, 0, 0},
       "rho_periodic_prior[3] is 0, but the scale must be positive and "
       "finite for a proper prior",
       lines::reject_rho_periodic_prior_3},
      {6, 2, {4, 0, 3}, function + "kernel is 6, but must be less than or equal to 5",
       lines::kernel},
      {1, -1, {4, 0, 3}, function + "period is -1, but must be greater than or equal to 0",
       lines::period},
  };
  for (const kernel_error& c : cases) {
    data_set data = dalvenor_test::valid_data(3, 3);
    dalvenor_test::set_kernel(data, c.code, c.period);
    dalvenor_test::set_prior(data, "rho_periodic", 3, c.rho_periodic);
    const outcome result =
        outcome_of([&] { make<model_linRegGP_marginal>(data); });
    EXPECT_EQ(result.what, located(c.message, c.line)) << c.message;
  }
  // Kernels without a periodic part leave the period and those priors alone.
  data_set data = dalvenor_test::valid_data(3, 3);
  // Period 0 and a zero scale are both refused for kernel 5 above; the same values must be
  // accepted here because kernel 2 has no periodic part.
  dalvenor_test::set_kernel(data, 2, 0);
  dalvenor_test::set_prior(data, "rho_periodic", 3, {4, 0, 0});
  EXPECT_EQ(outcome_of([&] { make<model_linRegGP_marginal>(data); }).kind,
            "none");
}

}  // namespace
