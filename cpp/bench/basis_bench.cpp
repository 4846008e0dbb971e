// Cost of one gradient of the basis model, of the exact collapsed model and
// of the joint model on long series: T unit cells seen through N = T / 2
// windows of 1 to 30 cells, a curve with rho = T / 20 (a twentieth of the
// span). The basis
// takes the M of the rule for rho_lo = 0.7 rho and rho_hi = 1.4 rho, and a
// second table varies M at fixed T (the cost does not depend on T). The
// exact model runs only while a gradient stays affordable (T = 10,000 would
// take several GB for its T x T matrices and about half a minute per
// gradient), and the joint model, whose autodiff Cholesky factor of K costs
// about T^3 and T^2 autodiff nodes, up to T = 1000.

// clang-format off
// The model headers first: they bring Stan's Eigen plugins before any other
// header includes Eigen.
#include <model_linRegGP.hpp>
#include <model_linRegGP_basis.hpp>
#include <model_linRegGP_marginal.hpp>
#include "../tests/model_fixture.hpp"
// clang-format on

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <stan/math/rev/mat.hpp>
#include <stan/model/log_prob_grad.hpp>
#include <vector>

namespace {

using model_linRegGP_namespace::model_linRegGP;
using model_linRegGP_basis_namespace::model_linRegGP_basis;
using model_linRegGP_marginal_namespace::model_linRegGP_marginal;

// Windows of 1 to 30 cells over T unit cells around a smooth curve.
dalvenor_test::data_set long_series(int T, unsigned seed) {
  const int N = T / 2;
  std::mt19937 rng(seed);
  dalvenor_test::data_set data = dalvenor_test::valid_data(1, 1);
  std::vector<double> t(T), x(std::size_t(N) * T, 0.0), y(N), sigma(N, 0.2);
  for (int i = 0; i < T; ++i) t[i] = i + 0.5;
  const double rho = T / 20.0;
  for (int n = 0; n < N; ++n) {
    const int width = 1 + rng() % 30;
    const int start = rng() % (T - width + 1);
    y[n] = 0;
    for (int i = start; i < start + width; ++i) {
      x[std::size_t(i) * N + n] = 1.0 / width;
      y[n] += (1 + std::sin(t[i] / rho)) / width;
    }
    y[n] += dalvenor_test::draw_uniform(rng, -0.2, 0.2);
  }
  data["N"] = dalvenor_test::int_scalar(N);
  data["T"] = dalvenor_test::int_scalar(T);
  data["t"] = dalvenor_test::real_array(t);
  data["x"] = dalvenor_test::real_matrix(N, T, x);
  data["y_mean"] = dalvenor_test::real_array(y);
  data["y_sigma"] = dalvenor_test::real_array(sigma);
  dalvenor_test::set_trend(data, T, 0, {}, {}, {});
  return data;
}

// The basis entries: normal priors, the domain of the cells, and the rule's
// c and M for rho between 0.7 and 1.4 times T / 20 unless M is given.
dalvenor_test::data_set with_basis(dalvenor_test::data_set data, int T, int M) {
  using dalvenor_test::int_scalar;
  using dalvenor_test::real_array;
  using dalvenor_test::real_scalar;
  const double S = T / 2.0, rho = T / 20.0;
  const double L = dalvenor::basis::basis_boundary_for(S, 1.4 * rho);
  data["mu_family"] = int_scalar(1);
  data["mu_prior"] = real_array({0, 1, 2});
  data["alpha_family"] = int_scalar(1);
  data["alpha_prior"] = real_array({0, 0, 2});
  data["rho_family"] = int_scalar(1);
  data["rho_prior"] = real_array({0, rho, rho / 4});
  data["t_centre"] = real_scalar(S);
  data["t_half_width"] = real_scalar(S);
  data["c"] = real_scalar(L / S);
  data["M"] = int_scalar(
      M > 0 ? M
            : dalvenor::basis::basis_count_for(
                  L, 0.7 * rho, dalvenor::basis::frequency_reach, 2000));
  return data;
}

template <typename Model>
struct problem {
  explicit problem(const dalvenor_test::data_set& data)
      : context(dalvenor_test::to_context(data)), model(context) {}
  stan::io::array_var_context context;
  Model model;
  std::vector<int> no_integers;
};

template <typename Model>
void time_gradient(benchmark::State& state, const dalvenor_test::data_set& d,
                   double rho) {
  problem<Model> p(d);
  // The joint model's latent values follow the three, at 0.
  std::vector<double> u(p.model.num_params_r(), 0.0), gradient;
  u[0] = 1.0;
  u[2] = std::log(rho);
  for (auto _ : state)
    benchmark::DoNotOptimize(stan::model::log_prob_grad<true, true>(
        p.model, u, p.no_integers, gradient));
  state.counters["N"] = p.model.N;
}

void marginal_gradient(benchmark::State& state) {
  const int T = state.range(0);
  time_gradient<model_linRegGP_marginal>(state, long_series(T, 7), T / 20.0);
}

// At rho = T / 20 the joint model's K is singular in double precision and
// its Cholesky factor fails; its cost does not depend on rho, so half a
// cell, where K has full rank, times it.
void joint_gradient(benchmark::State& state) {
  const int T = state.range(0);
  time_gradient<model_linRegGP>(state, long_series(T, 7), 0.5);
}

void basis_gradient(benchmark::State& state) {
  const int T = state.range(0);
  const dalvenor_test::data_set d = with_basis(long_series(T, 7), T, 0);
  state.counters["M"] = d.at("M").values[0];
  time_gradient<model_linRegGP_basis>(state, d, T / 20.0);
}

// One gradient as M grows, at T = 1000 and a length-scale of 2 cells, short
// enough that no column is negligible (at rho = T / 20 about 76 columns
// count, whatever M).
void basis_gradient_by_M(benchmark::State& state) {
  const int M = state.range(0);
  time_gradient<model_linRegGP_basis>(
      state, with_basis(long_series(1000, 7), 1000, M), 2.0);
}

// The one-off cost: reading the data, the basis and the M-space statistics.
void basis_construction(benchmark::State& state) {
  const int T = state.range(0);
  const dalvenor_test::data_set d = with_basis(long_series(T, 7), T, 0);
  stan::io::array_var_context context = dalvenor_test::to_context(d);
  for (auto _ : state) {
    model_linRegGP_basis model(context);
    benchmark::DoNotOptimize(model.basis_size());
  }
}

BENCHMARK(marginal_gradient)
    ->Arg(100)
    ->Arg(400)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(joint_gradient)
    ->Arg(100)
    ->Arg(400)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(basis_gradient)
    ->Arg(100)
    ->Arg(400)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(basis_gradient_by_M)
    ->Arg(32)
    ->Arg(64)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(basis_construction)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
