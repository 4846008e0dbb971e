// Tests of the basis model (src/include/basis_likelihood.hpp,
// src/model_linRegGP_basis*.cpp): its M-space likelihood and gradient
// against the dense likelihood of the same approximate prior and against
// finite differences, its agreement with the exact collapsed model where the
// basis is near-exact, basis weights that underflow, the conditional draws
// against the closed form, the rule for M and L, the prior families, and
// construction failures.

// clang-format off
// The model headers first: they bring Stan's Eigen plugins before any other
// header includes Eigen.
#include <model_linRegGP_basis.hpp>
#include <model_linRegGP_marginal.hpp>
#include "model_fixture.hpp"
// clang-format on

#include <gtest/gtest.h>

#include <boost/math/special_functions/bessel.hpp>
#include <kernel.hpp>

#include <algorithm>
#include <boost/random/additive_combine.hpp>
#include <cmath>
#include <cstddef>
#include <limits>
#include <program_lines.hpp>
#include <stan/math/rev/mat.hpp>
#include <stan/model/log_prob_grad.hpp>
#include <string>
#include <vector>

namespace {

// Lines of statements of the program, read from its text.
namespace lines = dalvenor::program_lines::linRegGP_basis;

using dalvenor_test::data_set;
using dalvenor_test::int_scalar;
using dalvenor_test::normal_log;
using dalvenor_test::outcome;
using dalvenor_test::outcome_of;
using dalvenor_test::real_array;
using dalvenor_test::real_scalar;
using dalvenor_test::student_t_log;
using model_linRegGP_basis_namespace::model_linRegGP_basis;
using model_linRegGP_marginal_namespace::model_linRegGP_marginal;

const double pi = std::acos(-1.0);

template <typename Model>
Model make(const data_set& data) {
  stan::io::array_var_context context = dalvenor_test::to_context(data);
  return Model(context);
}

// The basis entries after the shared block: the priors, the domain of the
// points (centre and half-range of t), c and M (0 for the rule).
data_set with_basis(data_set data, int M, double c) {
  data["mu_family"] = int_scalar(2);
  data["mu_prior"] = real_array({4, 0.5, 3});
  data["alpha_family"] = int_scalar(1);
  data["alpha_prior"] = real_array({0, 1.5, 0.7});
  data["rho_family"] = int_scalar(3);
  data["rho_prior"] = real_array({5, 0, 4});
  dalvenor_test::set_basis(data, M, c);
  return data;
}

// ---------------------------------------------------------------------------
// Independent formulas: the approximate prior written out densely.

struct dense_model {
  Eigen::MatrixXd x, phi;
  Eigen::VectorXd y, sigma, omega;
  std::vector<double> t;
};

dense_model dense(const data_set& data, double boundary) {
  dense_model d;
  d.y = Eigen::Map<const Eigen::VectorXd>(data.at("y_mean").values.data(),
                                          data.at("y_mean").values.size());
  d.sigma = Eigen::Map<const Eigen::VectorXd>(data.at("y_sigma").values.data(),
                                              d.y.size());
  d.t = data.at("t").values;
  d.x = Eigen::Map<const Eigen::MatrixXd>(data.at("x").values.data(),
                                          d.y.size(), d.t.size());
  const int M = data.at("M").values[0];
  const double centre = data.at("t_centre").values[0];
  d.omega.resize(M);
  d.phi.resize(d.t.size(), M);
  for (int m = 0; m < M; ++m) {
    d.omega(m) = (m + 1) * pi / (2 * boundary);
    for (std::size_t j = 0; j < d.t.size(); ++j)
      d.phi(j, m) = std::sin(d.omega(m) * (d.t[j] - centre + boundary)) /
                    std::sqrt(boundary);
  }
  return d;
}

// The spectral weights and their derivatives in alpha and rho.
struct weights {
  Eigen::VectorXd S, dS_alpha, dS_rho;
};

weights spectral(const dense_model& d, double alpha, double rho) {
  weights w;
  const Eigen::ArrayXd om2 = d.omega.array().square();
  w.S =
      (alpha * alpha * std::sqrt(2 * pi) * rho * (-0.5 * rho * rho * om2).exp())
          .matrix();
  w.dS_alpha = 2 * w.S / alpha;
  w.dS_rho = (w.S.array() * (1 / rho - rho * om2)).matrix();
  return w;
}

// log N(y; mu x 1, x Phi D Phi' x' + diag(sigma^2)) through an LU factor of
// the N x N covariance, and its gradient in (mu, alpha, rho) by
// 1/2 tr((a a' - C^-1) dC), a = C^-1 r.
double dense_log_likelihood(const dense_model& d, double mu, double alpha,
                            double rho, double* gradient) {
  const weights w = spectral(d, alpha, rho);
  const Eigen::MatrixXd B = d.x * d.phi;
  Eigen::MatrixXd C = B * w.S.asDiagonal() * B.transpose();
  C.diagonal() += d.sigma.cwiseAbs2();
  const Eigen::VectorXd s = d.x.rowwise().sum();
  const Eigen::VectorXd r = d.y - mu * s;
  const Eigen::PartialPivLU<Eigen::MatrixXd> lu(C);
  const Eigen::VectorXd a = lu.solve(r);
  const Eigen::MatrixXd C_inverse = lu.inverse();
  const double log_det = lu.matrixLU().diagonal().array().abs().log().sum();
  const auto derivative = [&](const Eigen::VectorXd& dS) {
    const Eigen::MatrixXd dC = B * dS.asDiagonal() * B.transpose();
    return 0.5 * ((a * a.transpose() - C_inverse).cwiseProduct(dC)).sum();
  };
  gradient[0] = s.dot(a);
  gradient[1] = derivative(w.dS_alpha);
  gradient[2] = derivative(w.dS_rho);
  return -0.5 * (r.dot(a) + log_det + d.y.size() * std::log(2 * pi));
}

// Mean and covariance of the curve at the points given theta and the data
// under the approximate prior K = Phi D Phi', as a Gaussian conditional.
struct conditional {
  Eigen::VectorXd mean;
  Eigen::MatrixXd covariance;
};

conditional dense_conditional(const dense_model& d, double mu, double alpha,
                              double rho) {
  const weights w = spectral(d, alpha, rho);
  const Eigen::MatrixXd K = d.phi * w.S.asDiagonal() * d.phi.transpose();
  Eigen::MatrixXd C = d.x * K * d.x.transpose();
  C.diagonal() += d.sigma.cwiseAbs2();
  const Eigen::LLT<Eigen::MatrixXd> llt(C);
  const Eigen::MatrixXd x_K = d.x * K;
  const Eigen::VectorXd r = d.y - mu * d.x.rowwise().sum();
  return {(x_K.transpose() * llt.solve(r)).array() + mu,
          K - x_K.transpose() * llt.solve(x_K)};
}

// ---------------------------------------------------------------------------
// Evaluations

double plain(const model_linRegGP_basis& model, std::vector<double> u,
             bool jacobian) {
  std::vector<int> no_integers;
  return jacobian ? model.log_prob<false, true>(u, no_integers)
                  : model.log_prob<false, false>(u, no_integers);
}

std::vector<double> central_differences(const model_linRegGP_basis& model,
                                        const std::vector<double>& u) {
  std::vector<double> gradient;
  for (std::size_t k = 0; k < u.size(); ++k) {
    const double h = 1e-5 * std::max(1.0, std::fabs(u[k]));
    std::vector<double> up = u, down = u;
    up[k] += h;
    down[k] -= h;
    gradient.push_back((plain(model, up, true) - plain(model, down, true)) /
                       (2 * h));
  }
  return gradient;
}

void expect_relatively_near(double expected, double actual, double tolerance,
                            const std::string& what) {
  EXPECT_NEAR(expected, actual, tolerance * std::max(1.0, std::fabs(expected)))
      << what;
}

// ---------------------------------------------------------------------------
// The likelihood against the dense approximate prior

struct likelihood_case {
  const char* description;
  int N, T, M;
  double c, mu, alpha, rho;
  unsigned seed;
};

const likelihood_case likelihood_cases[] = {
    {"more functions than points", 7, 3, 10, 1.5, 0.3, 1.2, 0.8, 31},
    {"few functions", 20, 8, 6, 2.0, -0.5, 0.7, 1.5, 32},
    {"short length-scale", 30, 12, 40, 1.5, 1.0, 2.0, 0.5, 33},
    {"fewer measurements than points", 15, 25, 20, 1.3, 0.1, 0.9, 2.5, 34},
    {"far from the data's scale", 12, 6, 15, 1.8, 4.0, 0.05, 6.0, 35},
    // rho = 0.7 S at c = 2: the last weights underflow to exactly 0.
    {"underflowing weights", 20, 10, 120, 2.0, 0.2, 1.0, 3.2, 36},
};

std::string describe(const likelihood_case& c) {
  return std::string(c.description) + " (N = " + std::to_string(c.N) +
         ", T = " + std::to_string(c.T) + ", M = " + std::to_string(c.M) + ")";
}

TEST(BasisLikelihood, MatchesTheDenseApproximatePriorAndItsGradient) {
  for (const likelihood_case& c : likelihood_cases) {
    const data_set data =
        with_basis(dalvenor_test::random_data(c.N, c.T, c.seed), c.M, c.c);
    const model_linRegGP_basis model = make<model_linRegGP_basis>(data);
    ASSERT_EQ(model.basis_size(), c.M) << describe(c);
    const dense_model d = dense(data, model.basis_boundary());
    double expected_gradient[3], gradient[3];
    const double expected =
        dense_log_likelihood(d, c.mu, c.alpha, c.rho, expected_gradient);
    const double value = model.log_likelihood(c.mu, c.alpha, c.rho, gradient);
    expect_relatively_near(expected, value, 1e-9, describe(c));
    for (int k = 0; k < 3; ++k)
      expect_relatively_near(expected_gradient[k], gradient[k], 1e-9,
                             describe(c) + ", gradient " + std::to_string(k));
    EXPECT_EQ(model.log_likelihood(c.mu, c.alpha, c.rho), value) << describe(c);
  }
}

// Windows cover a few cells each, so the model keeps x as its non-zeros:
// exactly the data's entries, a tiny or negative weight among them, and
// the likelihood from them is the dense formula's.
TEST(BasisLikelihood, KeepsOnlyTheNonZerosOfXAndMatchesTheDenseFormula) {
  data_set data =
      with_basis(dalvenor_test::fine_grid_data(40, 200, 71), 40, 1.5);
  std::vector<double>& weights = data["x"].values;
  weights[30 * 40 + 5] = 1e-300;
  weights[170 * 40 + 11] = -2.5;
  const model_linRegGP_basis model = make<model_linRegGP_basis>(data);
  const dense_model d = dense(data, model.basis_boundary());
  const Eigen::Index non_zeros = std::count_if(weights.begin(), weights.end(),
                                               [](double v) { return v != 0; });
  ASSERT_LT(non_zeros, static_cast<Eigen::Index>(weights.size()) / 4);
  EXPECT_EQ(model.x.nonZeros(), non_zeros);
  EXPECT_EQ(model.x.rows(), 40);
  EXPECT_EQ(model.x.cols(), 200);
  EXPECT_TRUE(Eigen::MatrixXd(model.x) == d.x);

  const double mu = 0.2, alpha = 0.9, rho = 5;
  double expected_gradient[3], gradient[3];
  const double expected =
      dense_log_likelihood(d, mu, alpha, rho, expected_gradient);
  expect_relatively_near(expected,
                         model.log_likelihood(mu, alpha, rho, gradient), 1e-9,
                         "windows");
  for (int k = 0; k < 3; ++k)
    expect_relatively_near(expected_gradient[k], gradient[k], 1e-9,
                           "windows, gradient " + std::to_string(k));
}

TEST(BasisLikelihood, UnderflowingWeightsLeaveFiniteResultsAndDropColumns) {
  const likelihood_case& c = likelihood_cases[5];
  const data_set data =
      with_basis(dalvenor_test::random_data(c.N, c.T, c.seed), c.M, c.c);
  const model_linRegGP_basis model = make<model_linRegGP_basis>(data);
  const dense_model d = dense(data, model.basis_boundary());
  ASSERT_EQ(spectral(d, c.alpha, c.rho).S(c.M - 1), 0.0);
  const dalvenor::basis::basis_likelihood statistics(
      model.x, model.y_mean, model.y_sigma, model.basis_at_points(),
      model.basis_boundary());
  const dalvenor::basis::basis_posterior p =
      statistics.posterior(c.mu, c.alpha, c.rho);
  EXPECT_LT(p.used, c.M / 2);
  EXPECT_GT(p.used, 0);
  // The unscaled form D^-1 + A cannot even be formed here; the scaled one
  // keeps every factor finite.
  EXPECT_TRUE(p.R.allFinite());
  EXPECT_TRUE(p.w.allFinite());
}

TEST(BasisLogProb, IsPriorsPlusLikelihoodAndMatchesFiniteDifferences) {
  for (const likelihood_case& c : likelihood_cases) {
    const data_set data =
        with_basis(dalvenor_test::random_data(c.N, c.T, c.seed), c.M, c.c);
    const model_linRegGP_basis model = make<model_linRegGP_basis>(data);
    const dense_model d = dense(data, model.basis_boundary());
    const std::vector<double> u{c.mu, std::log(c.alpha), std::log(c.rho)};
    double unused[3];
    // mu ~ student_t(4, 0.5, 3), alpha ~ normal(1.5, 0.7) and
    // rho ~ inv_gamma(5, 4), written out.
    const double inv_gamma_log =
        5 * std::log(4.0) - std::lgamma(5.0) - 6 * std::log(c.rho) - 4 / c.rho;
    const double expected =
        student_t_log(c.mu, 4, 0.5, 3) + normal_log(c.alpha, 1.5, 0.7) +
        inv_gamma_log + dense_log_likelihood(d, c.mu, c.alpha, c.rho, unused);
    expect_relatively_near(expected, plain(model, u, false), 1e-9, describe(c));
    expect_relatively_near(expected + u[1] + u[2], plain(model, u, true), 1e-9,
                           describe(c));

    std::vector<double> gradient;
    std::vector<int> no_integers;
    std::vector<double> v = u;
    stan::model::log_prob_grad<true, true>(model, v, no_integers, gradient);
    const std::vector<double> differences = central_differences(model, u);
    for (int k = 0; k < 3; ++k)
      expect_relatively_near(differences[k], gradient[k], 1e-6,
                             describe(c) + ", coordinate " + std::to_string(k));
  }
}

// As many nodes whatever N, T and M.
TEST(BasisLogProb, RecordsTheLikelihoodAsOneNode) {
  std::vector<std::size_t> nodes;
  for (const likelihood_case& c : likelihood_cases) {
    const model_linRegGP_basis model = make<model_linRegGP_basis>(
        with_basis(dalvenor_test::random_data(c.N, c.T, c.seed), c.M, c.c));
    std::vector<stan::math::var> u{c.mu, std::log(c.alpha), std::log(c.rho)};
    std::vector<int> no_integers;
    model.log_prob<true, true>(u, no_integers);
    nodes.push_back(stan::math::ChainableStack::instance_->var_stack_.size());
    stan::math::recover_memory();
  }
  for (std::size_t k = 1; k < nodes.size(); ++k)
    EXPECT_EQ(nodes[0], nodes[k]) << describe(likelihood_cases[k]);
}

// ---------------------------------------------------------------------------
// Agreement with the exact collapsed model where the basis is near-exact:
// a boundary two half-ranges beyond the points and omega_M rho >= 10.

TEST(BasisLikelihood, AgreesWithTheExactModelWhereTheBasisIsNearExact) {
  struct exact_case {
    int N, T;
    double mu, alpha, rho;
    unsigned seed;
  };
  const exact_case cases[] = {{50, 30, 0.4, 1.3, 2.0, 51},
                              {40, 30, 0.0, 0.8, 2.8, 52},
                              {25, 40, -1.0, 1.0, 4.0, 53}};
  for (const exact_case& e : cases) {
    const data_set shared = dalvenor_test::random_data(e.N, e.T, e.seed);
    const double S = (e.T - 1) / 2.0 + 0.5;
    const int M = std::ceil(10 / e.rho * 2 * 3 * S / pi);
    const model_linRegGP_basis basis =
        make<model_linRegGP_basis>(with_basis(shared, M, 3.0));
    const model_linRegGP_marginal exact = make<model_linRegGP_marginal>(shared);
    double basis_gradient[3], exact_gradient[3];
    const std::string what = "T = " + std::to_string(e.T) +
                             ", rho = " + std::to_string(e.rho) +
                             ", M = " + std::to_string(M);
    expect_relatively_near(
        exact.log_likelihood(e.mu, e.alpha, e.rho, exact_gradient),
        basis.log_likelihood(e.mu, e.alpha, e.rho, basis_gradient), 1e-9, what);
    for (int k = 0; k < 3; ++k)
      expect_relatively_near(exact_gradient[k], basis_gradient[k], 1e-8,
                             what + ", gradient " + std::to_string(k));
  }
}

// ---------------------------------------------------------------------------
// Draws

// With normals e, the draw is mean + G e for G = Phi diag(d) R^-1: zero
// normals give the mean, unit ones the columns of G, and G G' is the
// covariance. Checked at the cells and at new points inside the domain.
TEST(BasisDraws, HaveTheClosedFormMeanAndCovarianceAtAnyPoints) {
  const data_set data =
      with_basis(dalvenor_test::random_data(14, 9, 61), 25, 1.6);
  const model_linRegGP_basis model = make<model_linRegGP_basis>(data);
  const double mu = 0.3, alpha = 1.1, rho = 1.4;
  const dalvenor::basis::basis_likelihood statistics(
      model.x, model.y_mean, model.y_sigma, model.basis_at_points(),
      model.basis_boundary());
  const dalvenor::basis::basis_posterior p =
      statistics.posterior(mu, alpha, rho);
  ASSERT_EQ(p.used, 25);

  const double centre = data.at("t_centre").values[0];
  const double S = data.at("t_half_width").values[0];
  std::vector<double> points = model.t;
  for (double u : {-1.2, -0.3, 0.45, 1.25}) points.push_back(centre + u * S);
  const Eigen::MatrixXd phi_at = dalvenor::basis::basis_functions(
      points, centre, model.basis_boundary(), 25);

  // The dense conditional at all points: the cells' data, the prior over
  // the union of cells and new points.
  dense_model d = dense(data, model.basis_boundary());
  const int T = model.T;
  const int P = points.size();
  Eigen::MatrixXd x_all = Eigen::MatrixXd::Zero(model.N, P);
  x_all.leftCols(T) = d.x;
  d.x = x_all;
  d.phi = phi_at;
  d.t = points;
  const conditional expected = dense_conditional(d, mu, alpha, rho);

  using dalvenor::basis::basis_likelihood;
  const Eigen::VectorXd mean =
      basis_likelihood::draw(p, mu, phi_at, Eigen::VectorXd::Zero(25));
  Eigen::MatrixXd G(P, 25);
  for (int m = 0; m < 25; ++m)
    G.col(m) =
        basis_likelihood::draw(p, mu, phi_at, Eigen::VectorXd::Unit(25, m)) -
        mean;
  const double scale = expected.covariance.diagonal().maxCoeff();
  EXPECT_LT((mean - expected.mean).cwiseAbs().maxCoeff(), 1e-9 * scale);
  EXPECT_LT((G * G.transpose() - expected.covariance).cwiseAbs().maxCoeff(),
            1e-9 * scale);
}

// Through write_array: the engine's normals give draws whose sample moments
// lie within Monte Carlo error of the closed form.
TEST(BasisDraws, FromTheEngineFollowTheConditional) {
  const data_set data =
      with_basis(dalvenor_test::random_data(10, 5, 62), 16, 1.5);
  const model_linRegGP_basis model = make<model_linRegGP_basis>(data);
  const double mu = -0.2, alpha = 0.9, rho = 1.2;
  const conditional expected =
      dense_conditional(dense(data, model.basis_boundary()), mu, alpha, rho);
  std::vector<double> u{mu, std::log(alpha), std::log(rho)};
  std::vector<int> no_integers;
  boost::ecuyer1988 rng(7);
  const int draws = 20000, T = model.T;
  Eigen::MatrixXd samples(draws, T);
  std::vector<double> vars;
  for (int i = 0; i < draws; ++i) {
    model.write_array(rng, u, no_integers, vars);
    ASSERT_EQ(vars.size(), 3U + T);
    EXPECT_DOUBLE_EQ(vars[0], mu);
    for (int j = 0; j < T; ++j) samples(i, j) = vars[3 + j];
  }
  const Eigen::VectorXd mean = samples.colwise().mean();
  const Eigen::MatrixXd centred = samples.rowwise() - mean.transpose();
  const Eigen::MatrixXd covariance =
      centred.transpose() * centred / (draws - 1);
  for (int j = 0; j < T; ++j) {
    const double sd_j = std::sqrt(expected.covariance(j, j));
    EXPECT_NEAR(mean(j), expected.mean(j), 5 * sd_j / std::sqrt(draws));
    for (int k = 0; k < T; ++k) {
      const double sd_k = std::sqrt(expected.covariance(k, k));
      EXPECT_NEAR(covariance(j, k), expected.covariance(j, k),
                  5 * std::sqrt(2.0) * sd_j * sd_k / std::sqrt(draws));
    }
  }
  // Without generated quantities the draw is not made.
  model.write_array(rng, u, no_integers, vars, true, false);
  EXPECT_EQ(vars.size(), 3U);
}

// ---------------------------------------------------------------------------
// The rule for M and L

TEST(BasisRule, GivesTheSizesOfTheDesignNote) {
  // rho_hi = 2 rho_lo, S = 1, k = 3.5.
  struct rule_case {
    double rho_lo;
    int M;
    double c;
  };
  const rule_case cases[] = {
      {0.035, 120, 1.2}, {0.07, 70, 1.385}, {0.14, 45, 1.77}, {0.7, 25, 4.85}};
  for (const rule_case& r : cases) {
    const double L = dalvenor::basis::basis_boundary_for(1.0, 2 * r.rho_lo);
    EXPECT_NEAR(L, r.c, 1e-12) << r.rho_lo;
    EXPECT_EQ(dalvenor::basis::basis_count_for(L, r.rho_lo, 3.5, 2000), r.M)
        << r.rho_lo;
  }
  // Points at a single place still get a domain of 2.75 rho_hi.
  EXPECT_DOUBLE_EQ(dalvenor::basis::basis_boundary_for(0.0, 2.0), 5.5);
  // A domain so short against rho_lo that the ratio underflows still gets
  // one function, never an empty basis.
  EXPECT_EQ(dalvenor::basis::basis_count_for(1e-300, 1e10, 3.5, 2000), 1);
  const outcome too_many = outcome_of(
      [] { dalvenor::basis::basis_count_for(100, 0.01, 3.5, 2000); });
  EXPECT_EQ(too_many.kind, "domain_error");
  EXPECT_NE(too_many.what.find("down to 0.01 on a domain of half-width 100 "
                               "need 35000 basis functions, more than 2000"),
            std::string::npos)
      << too_many.what;
}

// The model applies the rule to the quantiles of its rho prior: the note's
// example of the default normal(1, 0.25) on 40 unit cells (rho_lo = 0.419,
// rho_hi = 1.58, c = 1.22, M = 200).
TEST(BasisRule, TheModelTakesItsSizesFromTheRhoPrior) {
  data_set data = with_basis(dalvenor_test::valid_data(3, 40), 0, 0);
  data["rho_family"] = int_scalar(1);
  data["rho_prior"] = real_array({0, 1, 0.25});
  const model_linRegGP_basis model = make<model_linRegGP_basis>(data);
  const double S = 19.5;
  // The 99 % point of N(1, 0.25); truncation at 0 moves it by 3e-6.
  const double rho_hi = 1 + 0.25 * 2.3263478740408408;
  EXPECT_NEAR(model.basis_boundary(), S + 2.75 * rho_hi, 1e-4);
  EXPECT_NEAR(model.basis_boundary() / S, 1.22, 0.005);
  EXPECT_EQ(model.basis_size(), 200);
  // A given c and M are taken as they are.
  data["c"] = real_scalar(1.5);
  data["M"] = int_scalar(30);
  const model_linRegGP_basis given = make<model_linRegGP_basis>(data);
  EXPECT_DOUBLE_EQ(given.basis_boundary(), 1.5 * S);
  EXPECT_EQ(given.basis_size(), 30);
}

TEST(PriorQuantile, TruncatesAtTheBoundAndMatchesKnownValues) {
  using dalvenor::parameter_prior;
  // Half-normal(0, 1): the p quantile is the (1 + p) / 2 one of N(0, 1).
  EXPECT_NEAR((parameter_prior{1, 0, 0, 2}.quantile(0.5, 0)),
              2 * 0.6744897501960817, 1e-10);
  // Student-t with 1 df is Cauchy: tan(pi (p - 1/2)).
  EXPECT_NEAR((parameter_prior{2, 1, 3, 2}.quantile(0.9, -1e300)),
              3 + 2 * std::tan(pi * 0.4), 1e-9);
  // inv_gamma(1, b): P(X <= q) = exp(-b / q).
  EXPECT_NEAR((parameter_prior{3, 1, 0, 2}.quantile(0.25, 0)),
              -2 / std::log(0.25), 1e-10);
}

// ---------------------------------------------------------------------------
// Construction

TEST(BasisConstruction, RejectsBadPriorsDomainsAndBasesAtTheirLines) {
  struct failure {
    const char* description;
    std::function<void(data_set&)> edit;
    int line;
    std::string message;
  };
  const auto set = [](const char* name, dalvenor_test::variable v) {
    return [=](data_set& d) { d[name] = v; };
  };
  const std::string function =
      "model_linRegGP_basis_namespace::model_linRegGP_basis: ";
  const failure cases[] = {
      {"unknown family", set("alpha_family", int_scalar(4)),
       lines::alpha_family,
       function + "alpha_family is 4, but must be less than or equal to 3"},
      {"inv_gamma for mu", set("mu_family", int_scalar(3)),
       lines::check_prior_mu,
       "mu_family is 3, but mu takes any real value: use 1 (normal) or 2 "
       "(student_t)"},
      {"family below its bound", set("mu_family", int_scalar(0)),
       lines::mu_family,
       function + "mu_family is 0, but must be greater than or equal to 1"},
      {"a zero scale", set("mu_prior", real_array({4, 0, 0})),
       lines::check_prior_mu,
       "mu_prior[3] is 0, but the scale must be positive and finite for a "
       "proper prior"},
      {"a non-finite location",
       set("alpha_prior", real_array({0, dalvenor_test::inf, 1})),
       lines::check_prior_alpha,
       "alpha_prior[2] is inf, but the location must be finite for a proper "
       "prior"},
      {"a zero shape", set("rho_prior", real_array({0, 0, 1})),
       lines::check_prior_rho,
       "rho_prior[1] is 0, but the df or shape must be positive and finite "
       "for a proper prior"},
      {"a prior of the wrong length", set("rho_prior", real_array({5, 0})),
       lines::rho_prior,
       "mismatch in dimension declared and found in context; processing "
       "stage=data initialization; variable name=rho_prior; position=0; "
       "dims declared=(3); dims found=(2)"},
      {"a point outside the domain", set("t_half_width", real_scalar(0.25)),
       lines::check_domain_t,
       "t[1] is 0, outside [t_centre - t_half_width, t_centre + "
       "t_half_width] = [0.25, 0.75]"},
      {"a zero y_sigma", dalvenor_test::set_element("y_sigma", 1, 0),
       lines::check_data_y_mean,
       function + "y_sigma[2] is 0, but must be > 0!"},
      {"a NaN weight",
       dalvenor_test::set_element("x", 3, dalvenor_test::nan_value),
       lines::check_data_y_mean, function + "x[4] is nan, but must be finite!"},
      {"an infinite weight",
       dalvenor_test::set_element("x", 0, -dalvenor_test::inf),
       lines::check_data_y_mean,
       function + "x[1] is -inf, but must be finite!"},
      {"c not above 1", set("c", real_scalar(0.9)), lines::L,
       "c is 0.9, but must be 0 (chosen by the rule) or finite and above 1"},
      {"M above the limit", set("M", int_scalar(2001)), lines::M_used,
       "M is 2001, but must be at most 2000"},
      {"a rho prior too wide for the rule",
       set("rho_prior", real_array({0.3, 0, 0.001})), lines::M_used,
       "basis_count_for: length-scales down to"},
      {"a periodic kernel without a period",
       [](data_set& d) {
         dalvenor_test::set_kernel(d, 4, 0);
       },
       lines::check_kernel_kernel,
       "period is 0, but a periodic kernel needs a positive, finite period"},
  };
  for (const failure& f : cases) {
    data_set data = with_basis(dalvenor_test::valid_data(3, 2), 0, 1.5);
    f.edit(data);
    const outcome result =
        outcome_of([&] { make<model_linRegGP_basis>(data); });
    EXPECT_NE(result.kind, "none") << f.description;
    const std::string suffix = "  (in 'model_linRegGP_basis' at line " +
                               std::to_string(f.line) + ")\n";
    // The dependency's own messages go on past what the table pins.
    EXPECT_EQ(result.what.find("Exception: " + f.message), 0U)
        << f.description << ": " << result.what;
    ASSERT_GE(result.what.size(), suffix.size()) << f.description;
    EXPECT_EQ(result.what.substr(result.what.size() - suffix.size()), suffix)
        << f.description << ": " << result.what;
  }
}

TEST(BasisConstruction, ReadsTheSharedBlockAsTheExactModelDoes) {
  // A variable of the shared block missing: the same failure as the exact
  // model's, at the same line.
  data_set data = with_basis(dalvenor_test::valid_data(3, 2), 0, 1.5);
  data.erase("alpha_sd");
  const outcome basis = outcome_of([&] { make<model_linRegGP_basis>(data); });
  const outcome exact =
      outcome_of([&] { make<model_linRegGP_marginal>(data); });
  EXPECT_EQ(basis.kind, exact.kind);
  EXPECT_EQ(basis.what.substr(0, basis.what.find("  (in")),
            exact.what.substr(0, exact.what.find("  (in")));
  EXPECT_NE(basis.what.find("at line " + std::to_string(lines::alpha_sd) + ")"),
            std::string::npos)
      << basis.what;
}

TEST(BasisConstruction, NamesAndDimsListTheCurve) {
  const model_linRegGP_basis model = make<model_linRegGP_basis>(
      with_basis(dalvenor_test::valid_data(3, 2), 0, 1.5));
  std::vector<std::string> names;
  model.constrained_param_names(names);
  EXPECT_EQ(names, (std::vector<std::string>{"mu", "alpha", "rho", "interval.1",
                                             "interval.2"}));
  names.clear();
  model.unconstrained_param_names(names);
  EXPECT_EQ(names, (std::vector<std::string>{"mu", "alpha", "rho"}));
  std::vector<std::vector<size_t>> dims;
  model.get_dims(dims);
  EXPECT_EQ(dims, (std::vector<std::vector<size_t>>{{}, {}, {}, {2}}));
  EXPECT_EQ(model.num_params_r(), 3U);
}

// ---------------------------------------------------------------------------
// Kernels

// The variances of the basis columns written out: the periodic series'
// alpha^2 q_j^2 (the constant, then a cos and a sin for each harmonic),
// then the smooth kernel's spectral density at omega_m.
Eigen::VectorXd column_variances(int code, int harmonics, int sines,
                                 double boundary, const double* theta) {
  std::vector<double> S;
  if (code >= 4) {
    const double alpha = theta[code == 5 ? 2 : 0];
    const double z = 1 / std::pow(theta[code == 5 ? 3 : 1], 2);
    for (int j = 0; j <= harmonics; ++j) {
      const double q = (j == 0 ? 1 : 2) *
                       boost::math::cyl_bessel_i(j, z) * std::exp(-z);
      for (int k = 0; k < (j == 0 ? 1 : 2); ++k) S.push_back(alpha * alpha * q);
    }
  }
  const double alpha = theta[0], rho = theta[1];
  for (int m = 1; m <= sines; ++m) {
    const double omega = m * pi / (2 * boundary);
    if (code == 2) {
      const double l2 = 3 / (rho * rho);
      S.push_back(4 * alpha * alpha * std::pow(l2, 1.5) /
                  std::pow(l2 + omega * omega, 2));
    } else if (code == 3) {
      const double l2 = 5 / (rho * rho);
      S.push_back(16.0 / 3 * alpha * alpha * std::pow(l2, 2.5) /
                  std::pow(l2 + omega * omega, 3));
    } else if (code != 4) {
      S.push_back(alpha * alpha * std::sqrt(2 * pi) * rho *
                  std::exp(-0.5 * rho * rho * omega * omega));
    }
  }
  return Eigen::Map<Eigen::VectorXd>(S.data(), S.size());
}

// log N(y; mu x 1, x Phi D Phi' x' + diag(sigma^2)) with the model's basis
// functions and the written-out variances, by LU.
double dense_kernel_log_likelihood(const data_set& data,
                                   const model_linRegGP_basis& model,
                                   int code, int harmonics,
                                   const std::vector<double>& theta) {
  const dense_model d = dense(data, model.basis_boundary());
  const int sines = code == 4 ? 0 : int(data.at("M").values[0]);
  const Eigen::VectorXd S = column_variances(code, harmonics, sines,
                                             model.basis_boundary(),
                                             theta.data() + 1);
  EXPECT_EQ(S.size(), model.basis_size());
  const Eigen::MatrixXd B = d.x * model.basis_at_points();
  Eigen::MatrixXd C = B * S.asDiagonal() * B.transpose();
  C.diagonal() += d.sigma.cwiseAbs2();
  const Eigen::VectorXd r = d.y - theta[0] * d.x.rowwise().sum();
  const Eigen::PartialPivLU<Eigen::MatrixXd> lu(C);
  const double log_det = lu.matrixLU().diagonal().array().abs().log().sum();
  return -0.5 * (r.dot(lu.solve(r)) + log_det + d.y.size() * std::log(2 * pi));
}

TEST(BasisKernels, EachMatchesTheDenseFormulaAndFiniteDifferences) {
  struct kernel_case {
    int code;
    std::vector<double> theta;  // mu, then the kernel's
  };
  const kernel_case cases[] = {{1, {0.3, 1.2, 1.5}},
                               {2, {-0.4, 0.8, 2.5}},
                               {3, {0.1, 1.1, 1.8}},
                               {4, {0.2, 0.9, 0.7}},
                               {5, {0.5, 1.0, 2.0, 0.6, 1.3}}};
  for (const kernel_case& c : cases) {
    data_set data = with_basis(dalvenor_test::random_data(15, 9, 71), 20, 1.5);
    dalvenor_test::set_kernel(data, c.code, 3.5);
    const model_linRegGP_basis model = make<model_linRegGP_basis>(data);
    const int harmonics =
        c.code >= 4 ? (model.basis_size() - (c.code == 5 ? 20 : 0) - 1) / 2
                    : 0;
    if (c.code >= 4) {
      EXPECT_GT(harmonics, 3) << c.code;
    }
    std::vector<double> gradient(c.theta.size());
    const double value = model.log_likelihood(c.theta, gradient.data());
    EXPECT_NEAR(value,
                dense_kernel_log_likelihood(data, model, c.code, harmonics,
                                            c.theta),
                1e-9 * std::fabs(value))
        << c.code;
    for (std::size_t k = 0; k < c.theta.size(); ++k) {
      const double h = 1e-6;
      std::vector<double> up = c.theta, down = c.theta;
      up[k] += h;
      down[k] -= h;
      const double difference =
          (model.log_likelihood(up) - model.log_likelihood(down)) / (2 * h);
      EXPECT_NEAR(gradient[k], difference, 1e-6 * (1 + std::fabs(difference)))
          << "kernel " << c.code << ", coordinate " << k;
    }
  }
}

// The periodic series is exact: Phi D Phi' is the periodic covariance at
// every pair of points, with no boundary.
TEST(BasisKernels, ThePeriodicSeriesIsTheCovariance) {
  data_set data = with_basis(dalvenor_test::random_data(6, 12, 72), 0, 0);
  dalvenor_test::set_kernel(data, 4, 2.3);
  dalvenor_test::set_prior(data, "rho", 3, {4, 0, 3});
  const model_linRegGP_basis model = make<model_linRegGP_basis>(data);
  const double theta[] = {1.3, 0.45};
  const int harmonics = (model.basis_size() - 1) / 2;
  const Eigen::VectorXd S = column_variances(4, harmonics, 0, 0, theta);
  const Eigen::MatrixXd& phi = model.basis_at_points();
  const Eigen::MatrixXd K =
      dalvenor::kernel::covariance_matrix<double>({4, 2.3}, model.t, model.t,
                                                  theta);
  EXPECT_LT((phi * S.asDiagonal() * phi.transpose() - K).cwiseAbs().maxCoeff(),
            1e-12);
}

// The Matern kernels' rule carries the squared exponential's standards
// over: at omega_M rho_lo = k pi / 2 the spectral density has fallen as
// far as the squared exponential's, and at the margin the correlation too.
TEST(BasisKernels, MaternReachesKeepTheSquaredExponentialsStandards) {
  const dalvenor::basis::smooth_reach se = dalvenor::basis::reach_of(1);
  const double alpha = 1, rho = 1;
  const auto fallen = [&](auto kernel, double k) {
    return kernel.log_spectral_density(k * pi / 2, alpha, rho) -
           kernel.log_spectral_density(0, alpha, rho);
  };
  const auto correlation = [&](auto kernel, double reach) {
    return kernel.covariance(reach * rho, alpha, rho);
  };
  const auto expect_standards = [&](auto kernel, int code) {
    const dalvenor::basis::smooth_reach r = dalvenor::basis::reach_of(code);
    EXPECT_NEAR(fallen(kernel, r.frequency),
                fallen(dalvenor::kernel::se{}, se.frequency), 0.01) << code;
    EXPECT_NEAR(fallen(kernel, r.frequency_large),
                fallen(dalvenor::kernel::se{}, se.frequency_large), 0.01)
        << code;
    EXPECT_NEAR(correlation(kernel, r.boundary),
                correlation(dalvenor::kernel::se{}, se.boundary), 2e-4)
        << code;
  };
  expect_standards(dalvenor::kernel::matern32{}, 2);
  expect_standards(dalvenor::kernel::matern52{}, 3);
}

}  // namespace
