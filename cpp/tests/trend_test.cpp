// Tests of the trend in the mean (src/include/trend.hpp) in both collapsed
// models: the likelihood with the coefficients integrated out against the
// dense normal with the summed covariance and against finite differences,
// the joint draws of the coefficients and the curve against their dense
// conditional, the names that list them, and the checks of the trend's
// entries at their line.

// clang-format off
// The model headers first: they bring Stan's Eigen plugins before any other
// header includes Eigen.
#include <model_linRegGP_marginal.hpp>
#include <model_linRegGP_basis.hpp>
#include "model_fixture.hpp"
#include "moments.hpp"
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/random/additive_combine.hpp>
#include <cmath>
#include <kernel.hpp>
#include <limits>
#include <program_lines.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

using dalvenor_test::conditional;
using dalvenor_test::data_set;
using dalvenor_test::int_scalar;
using dalvenor_test::outcome;
using dalvenor_test::real_array;
using model_linRegGP_basis_namespace::model_linRegGP_basis;
using model_linRegGP_marginal_namespace::model_linRegGP_marginal;

const double pi = std::acos(-1.0);

template <typename Model>
Model make(const data_set& data) {
  return dalvenor_test::construct<Model>(data);
}

// A trend of P columns: a linear and a quadratic one in the centred t, then
// covariates uniform on [-1, 1]; prior means and sds none of them 0 or 1,
// so that each enters.
data_set with_trend(data_set data, int P, unsigned seed) {
  const std::vector<double>& t = data.at("t").values;
  const int T = t.size();
  const auto range = std::minmax_element(t.begin(), t.end());
  const double centre = (*range.first + *range.second) / 2;
  const double half = std::max(0.5, (*range.second - *range.first) / 2);
  std::mt19937 rng(seed);
  std::vector<double> H(std::size_t(T) * P), mean(P), sd(P);
  for (int k = 0; k < P; ++k) {
    for (int j = 0; j < T; ++j) {
      const double u = (t[j] - centre) / half;
      H[std::size_t(k) * T + j] = k == 0 ? u
                                  : k == 1
                                      ? u * u
                                      : dalvenor_test::draw_uniform(rng, -1, 1);
    }
    mean[k] = 0.4 - 0.3 * k;
    sd[k] = 1.7 / (k + 1);
  }
  dalvenor_test::set_trend(data, T, P, H, mean, sd);
  return data;
}

// The basis model's entries, with a rho prior its basis represents.
data_set with_basis(data_set data, int M, double c) {
  data["rho_family"] = int_scalar(3);
  data["rho_prior"] = real_array({5, 0, 4});
  dalvenor_test::set_basis(data, M, c);
  return data;
}

// ---------------------------------------------------------------------------
// Independent formulas: the curve's prior covariance written out densely,
// the trend's added.

struct dense_trend {
  Eigen::MatrixXd x, H;
  Eigen::VectorXd y, sigma, beta_mean, beta_sd;
  std::vector<double> t;
};

dense_trend dense(const data_set& data) {
  auto vector = [&](const char* name) {
    const std::vector<double>& v = data.at(name).values;
    return Eigen::Map<const Eigen::VectorXd>(v.data(), v.size());
  };
  dense_trend d;
  d.y = vector("y_mean");
  d.sigma = vector("y_sigma");
  d.t = data.at("t").values;
  d.x = Eigen::Map<const Eigen::MatrixXd>(data.at("x").values.data(),
                                          d.y.size(), d.t.size());
  d.beta_mean = vector("beta_mean");
  d.beta_sd = vector("beta_sd");
  d.H = Eigen::Map<const Eigen::MatrixXd>(data.at("H").values.data(),
                                          d.t.size(), d.beta_mean.size());
  return d;
}

// The exact model's K, or the basis model's Phi diag(S) Phi' on its domain.
Eigen::MatrixXd exact_K(const dense_trend& d, double alpha, double rho) {
  const int T = d.t.size();
  Eigen::MatrixXd K(T, T);
  for (int i = 0; i < T; ++i)
    for (int j = 0; j < T; ++j)
      K(i, j) =
          alpha * alpha *
          std::exp(-(d.t[i] - d.t[j]) * (d.t[i] - d.t[j]) / (2 * rho * rho));
  return K;
}

Eigen::MatrixXd basis_K(const dense_trend& d, double centre, double boundary,
                        int M, double alpha, double rho) {
  Eigen::MatrixXd phi(d.t.size(), M);
  Eigen::VectorXd S(M);
  for (int m = 0; m < M; ++m) {
    const double omega = (m + 1) * pi / (2 * boundary);
    S(m) = alpha * alpha * std::sqrt(2 * pi) * rho *
           std::exp(-0.5 * rho * rho * omega * omega);
    for (std::size_t j = 0; j < d.t.size(); ++j)
      phi(j, m) =
          std::sin(omega * (d.t[j] - centre + boundary)) / std::sqrt(boundary);
  }
  return phi * S.asDiagonal() * phi.transpose();
}

// log N(y; x (mu + H beta_mean), x (K + H diag(beta_sd^2) H') x' + Sigma)
// through an LU factor of the dense N x N covariance.
double dense_log_likelihood(const dense_trend& d, const Eigen::MatrixXd& K,
                            double mu) {
  const Eigen::MatrixXd prior_covariance =
      K + d.H * d.beta_sd.cwiseAbs2().asDiagonal() * d.H.transpose();
  Eigen::MatrixXd C = d.x * prior_covariance * d.x.transpose();
  C.diagonal() += d.sigma.cwiseAbs2();
  const Eigen::VectorXd mean =
      d.x * ((d.H * d.beta_mean).array() + mu).matrix();
  const Eigen::PartialPivLU<Eigen::MatrixXd> lu(C);
  const Eigen::VectorXd r = d.y - mean;
  const double log_det = lu.matrixLU().diagonal().array().abs().log().sum();
  return -0.5 * (r.dot(lu.solve(r)) + log_det + d.y.size() * std::log(2 * pi));
}

// Mean and covariance of (beta, f) given theta and y: the prior has
// Cov(beta, f) = B H', Cov(f) = K + H B H', B = diag(beta_sd^2), and
// y = x f + e.
conditional dense_conditional(const dense_trend& d, const Eigen::MatrixXd& K,
                              double mu) {
  const int P = d.beta_mean.size(), T = d.t.size();
  const Eigen::MatrixXd B = d.beta_sd.cwiseAbs2().asDiagonal();
  Eigen::MatrixXd prior(P + T, P + T);
  prior.topLeftCorner(P, P) = B;
  prior.topRightCorner(P, T) = B * d.H.transpose();
  prior.bottomLeftCorner(T, P) = d.H * B;
  prior.bottomRightCorner(T, T) = K + d.H * B * d.H.transpose();
  Eigen::VectorXd mean(P + T);
  mean.head(P) = d.beta_mean;
  mean.tail(T) = (d.H * d.beta_mean).array() + mu;
  Eigen::MatrixXd observe = Eigen::MatrixXd::Zero(d.y.size(), P + T);
  observe.rightCols(T) = d.x;
  const Eigen::MatrixXd cross = prior * observe.transpose();
  Eigen::MatrixXd C = observe * cross;
  C.diagonal() += d.sigma.cwiseAbs2();
  const Eigen::LLT<Eigen::MatrixXd> llt(C);
  return {mean + cross * llt.solve(d.y - observe * mean),
          prior - cross * llt.solve(cross.transpose())};
}

// ---------------------------------------------------------------------------
// Cases

struct trend_case {
  const char* what;
  bool basis;
  int N, T, P;
  bool fine_grid;  // windows over cells far finer than the length-scale
  unsigned seed;
  std::vector<double> theta;
};

// The marginal model takes the T-space form for N >= T and the N-space one
// below; the fine grid's K is singular to working precision.
const trend_case cases[] = {
    {"marginal, T-space", false, 12, 5, 2, false, 1, {0.3, 1.2, 0.9}},
    {"marginal, N-space", false, 4, 9, 3, false, 2, {-0.5, 0.8, 1.4}},
    {"marginal, singular K", false, 60, 40, 2, true, 3, {0.2, 1.0, 5.0}},
    {"basis", true, 15, 20, 2, false, 4, {0.3, 1.1, 3.0}},
    {"basis, one covariate", true, 6, 8, 1, false, 5, {-0.2, 0.7, 2.5}},
};

data_set case_data(const trend_case& c) {
  data_set data = c.fine_grid ? dalvenor_test::fine_grid_data(c.N, c.T, c.seed)
                              : dalvenor_test::random_data(c.N, c.T, c.seed);
  data = with_trend(data, c.P, c.seed);
  return c.basis ? with_basis(data, 40, 2.0) : data;
}

// The likelihood and its gradient from the model, whichever it is, and the
// dense K it approximates or uses.
struct evaluated {
  double value;
  std::vector<double> gradient;
  std::vector<double> differences;
  Eigen::MatrixXd K;
};

template <typename Model>
evaluated evaluate(const Model& model, const std::vector<double>& theta) {
  evaluated e;
  e.gradient.resize(3);
  e.value =
      model.log_likelihood(theta[0], theta[1], theta[2], e.gradient.data());
  for (int k = 0; k < 3; ++k) {
    const double h = 1e-6 * std::max(1.0, std::fabs(theta[k]));
    std::vector<double> up = theta, down = theta;
    up[k] += h;
    down[k] -= h;
    e.differences.push_back((model.log_likelihood(up[0], up[1], up[2]) -
                             model.log_likelihood(down[0], down[1], down[2])) /
                            (2 * h));
  }
  return e;
}

evaluated evaluate_case(const trend_case& c, const data_set& data) {
  const dense_trend d = dense(data);
  const double alpha = c.theta[1], rho = c.theta[2];
  if (!c.basis) {
    evaluated e = evaluate(make<model_linRegGP_marginal>(data), c.theta);
    e.K = exact_K(d, alpha, rho);
    return e;
  }
  const model_linRegGP_basis model = make<model_linRegGP_basis>(data);
  evaluated e = evaluate(model, c.theta);
  e.K = basis_K(d, data.at("t_centre").values[0], model.basis_boundary(),
                model.basis_size(), alpha, rho);
  return e;
}

TEST(Trend, LikelihoodMatchesTheDenseSummedCovarianceAndFiniteDifferences) {
  for (const trend_case& c : cases) {
    const data_set data = case_data(c);
    const evaluated e = evaluate_case(c, data);
    const double expected = dense_log_likelihood(dense(data), e.K, c.theta[0]);
    EXPECT_NEAR(expected, e.value, 1e-9 * std::max(1.0, std::fabs(expected)))
        << c.what;
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(e.differences[k], e.gradient[k],
                  1e-5 * std::max(1.0, std::fabs(e.differences[k])))
          << c.what << ", coordinate " << k;
  }
}

TEST(Trend, ChangesTheLikelihoodAndVanishesWithoutColumns) {
  // The trend's covariance and mean are seen, and P = 0 is the model
  // without a trend exactly.
  for (const trend_case& c : cases) {
    const data_set data = case_data(c);
    data_set none = data;
    dalvenor_test::set_trend(none, c.T, 0, {}, {}, {});
    const evaluated with = evaluate_case(c, data);
    const evaluated without = evaluate_case(c, none);
    EXPECT_GT(std::fabs(with.value - without.value), 1e-3) << c.what;
    dense_trend d = dense(data);
    d.H.resize(c.T, 0);
    d.beta_mean.resize(0);
    d.beta_sd.resize(0);
    const double expected = dense_log_likelihood(d, without.K, c.theta[0]);
    EXPECT_NEAR(expected, without.value,
                1e-9 * std::max(1.0, std::fabs(expected)))
        << c.what;
  }
}

TEST(Trend, DrawsOfTheCoefficientsAndCurveFollowTheirJointConditional) {
  for (const trend_case& c : cases) {
    if (c.fine_grid) continue;  // the T-space draw is seen in the first case
    const data_set data = case_data(c);
    const evaluated e = evaluate_case(c, data);
    const conditional expected =
        dense_conditional(dense(data), e.K, c.theta[0]);
    // The coefficients, then the curve.
    const int size = c.P + c.T;
    const std::vector<Eigen::VectorXd> draws =
        c.basis
            ? dalvenor_test::generated_draws(make<model_linRegGP_basis>(data),
                                             c.theta, 20000, c.seed, size)
            : dalvenor_test::generated_draws(
                  make<model_linRegGP_marginal>(data), c.theta, 20000, c.seed,
                  size);
    expect_moments(draws, expected, true, c.what);
  }
}

TEST(Trend, NamesListTheCoefficientsBeforeTheCurve) {
  for (bool basis : {false, true}) {
    data_set data = with_trend(dalvenor_test::random_data(5, 3, 7), 2, 7);
    if (basis) data = with_basis(data, 10, 2.0);
    std::vector<std::string> names, constrained, unconstrained;
    std::vector<std::vector<size_t>> dims;
    auto list = [&](const auto& model) {
      model.get_param_names(names);
      model.get_dims(dims);
      model.constrained_param_names(constrained);
      model.unconstrained_param_names(unconstrained);
    };
    if (basis)
      list(make<model_linRegGP_basis>(data));
    else
      list(make<model_linRegGP_marginal>(data));
    const std::string what = basis ? "basis" : "marginal";
    EXPECT_EQ(names, std::vector<std::string>(
                         {"mu", "alpha", "rho", "beta", "interval"}))
        << what;
    EXPECT_EQ(dims, std::vector<std::vector<size_t>>({{}, {}, {}, {2}, {3}}))
        << what;
    EXPECT_EQ(constrained, std::vector<std::string>(
                               {"mu", "alpha", "rho", "beta.1", "beta.2",
                                "interval.1", "interval.2", "interval.3"}))
        << what;
    EXPECT_EQ(unconstrained, std::vector<std::string>({"mu", "alpha", "rho"}))
        << what;
  }
}

// With the sum kernel the trend's entries follow the kernel's and its two
// periodic parameters come before `beta`: the likelihood, its five
// derivatives and the joint draws in both forms of the exact model, and the
// names and derivatives of the basis model.
struct sum_kernel_case {
  const char* what;
  bool basis;
  int N, T;
  unsigned seed;
};

const sum_kernel_case sum_kernel_cases[] = {
    {"marginal, T-space", false, 12, 5, 11},
    {"marginal, N-space", false, 4, 9, 12},
    {"basis", true, 15, 20, 13},
};

const std::vector<double> sum_theta = {0.3, 1.1, 1.6, 0.7, 1.3};
constexpr double sum_period = 2.5;

data_set sum_kernel_data(const sum_kernel_case& c) {
  data_set data =
      with_trend(dalvenor_test::random_data(c.N, c.T, c.seed), 2, c.seed);
  dalvenor_test::set_kernel(data, 5, sum_period);
  return c.basis ? with_basis(data, 40, 2.0) : data;
}

template <typename Model>
void expect_sum_kernel_names(const Model& model, int T,
                             const std::string& what) {
  std::vector<std::string> names, constrained;
  std::vector<std::vector<size_t>> dims;
  model.get_param_names(names);
  model.get_dims(dims);
  model.constrained_param_names(constrained);
  EXPECT_EQ(names,
            std::vector<std::string>({"mu", "alpha", "rho", "alpha_periodic",
                                      "rho_periodic", "beta", "interval"}))
      << what;
  EXPECT_EQ(dims, std::vector<std::vector<size_t>>(
                      {{}, {}, {}, {}, {}, {2}, {static_cast<size_t>(T)}}))
      << what;
  ASSERT_EQ(constrained.size(), 5u + 2u + T) << what;
  EXPECT_EQ(constrained[4], "rho_periodic") << what;
  EXPECT_EQ(constrained[5], "beta.1") << what;
  EXPECT_EQ(constrained[7], "interval.1") << what;
}

template <typename Model>
void expect_sum_kernel_gradient(const Model& model, const std::string& what) {
  std::vector<double> gradient(sum_theta.size());
  model.log_likelihood(sum_theta, gradient.data());
  for (std::size_t k = 0; k < sum_theta.size(); ++k) {
    const double h = 1e-6 * std::max(1.0, std::fabs(sum_theta[k]));
    std::vector<double> up = sum_theta, down = sum_theta;
    up[k] += h;
    down[k] -= h;
    const double difference =
        (model.log_likelihood(up) - model.log_likelihood(down)) / (2 * h);
    EXPECT_NEAR(difference, gradient[k],
                1e-5 * std::max(1.0, std::fabs(difference)))
        << what << ", coordinate " << k;
  }
}

TEST(Trend, WorksWithTheSumKernel) {
  for (const sum_kernel_case& c : sum_kernel_cases) {
    const data_set data = sum_kernel_data(c);
    if (c.basis) {
      const model_linRegGP_basis model = make<model_linRegGP_basis>(data);
      expect_sum_kernel_names(model, c.T, c.what);
      expect_sum_kernel_gradient(model, c.what);
      continue;
    }
    const model_linRegGP_marginal model = make<model_linRegGP_marginal>(data);
    expect_sum_kernel_names(model, c.T, c.what);
    expect_sum_kernel_gradient(model, c.what);
    const dense_trend d = dense(data);
    dalvenor::kernel::kernel_choice kernel;
    kernel.code = 5;
    kernel.period = sum_period;
    const Eigen::MatrixXd K = dalvenor::kernel::covariance_matrix<double>(
        kernel, d.t, d.t, sum_theta.data() + 1, -1, true);
    const double expected = dense_log_likelihood(d, K, sum_theta[0]);
    EXPECT_NEAR(expected, model.log_likelihood(sum_theta),
                1e-9 * std::max(1.0, std::fabs(expected)))
        << c.what;
    const std::vector<Eigen::VectorXd> draws = dalvenor_test::generated_draws(
        model, sum_theta, 20000, c.seed, 2 + c.T);
    expect_moments(draws, dense_conditional(d, K, sum_theta[0]), true, c.what);
  }
}

TEST(Trend, BadEntriesAreRejectedAtTheTrendCheck) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct bad_case {
    const char* name;
    std::size_t element;
    double value;
    std::string message;
  };
  const bad_case bad[] = {
      {"H", 4, nan, "H[2, 2] is nan, but must be finite"},
      {"beta_mean", 1, -std::numeric_limits<double>::infinity(),
       "beta_mean[2] is -inf, but must be finite for a proper prior"},
      {"beta_sd", 0, 0,
       "beta_sd[1] is 0, but must be positive and finite for a proper prior"},
  };
  for (bool basis : {false, true}) {
    for (const bad_case& b : bad) {
      data_set data = with_trend(dalvenor_test::random_data(5, 3, 8), 2, 8);
      if (basis) data = with_basis(data, 10, 2.0);
      data.at(b.name).values.at(b.element) = b.value;
      const outcome failed = dalvenor_test::outcome_of([&] {
        if (basis)
          make<model_linRegGP_basis>(data);
        else
          make<model_linRegGP_marginal>(data);
      });
      const std::string program =
          basis ? "model_linRegGP_basis" : "model_linRegGP_marginal";
      const int line =
          basis ? dalvenor::program_lines::linRegGP_basis::check_trend_H
                : dalvenor::program_lines::linRegGP_marginal::check_trend_H;
      EXPECT_EQ(failed.kind, "domain_error") << program << ", " << b.name;
      EXPECT_EQ(failed.what, "Exception: " + b.message + "  (in '" + program +
                                 "' at line " + std::to_string(line) + ")\n")
          << program << ", " << b.name;
    }
  }
}

}  // namespace
