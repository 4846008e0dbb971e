// Cost of the collapsed model's gradient at N = 2T, beside one double
// Cholesky factorisation of an N x N covariance of the data, which is what a
// density written directly in N-space would need at least; then the
// gradient and one conditional draw on a grid far finer than the
// length-scale (N = 80 windows over T cells of [0, 60], rho = 5), where K is
// singular in double precision.

// clang-format off
// The model header first: it brings Stan's Eigen plugins before any other
// header includes Eigen.
#include <model_linRegGP_marginal.hpp>
#include "../tests/model_fixture.hpp"
// clang-format on

#include <benchmark/benchmark.h>

#include <boost/random/additive_combine.hpp>
#include <cmath>
#include <stan/math/rev/mat.hpp>
#include <stan/model/log_prob_grad.hpp>
#include <vector>

namespace {

using model_linRegGP_marginal_namespace::model_linRegGP_marginal;

// The fixture's points lie about 1 apart; with alpha = rho = 1 the
// covariance has full rank, the costlier case for the pivoted factor.
struct problem {
  explicit problem(int T)
      : problem(dalvenor_test::random_data(2 * T, T, 20240 + T)) {}
  explicit problem(const dalvenor_test::data_set& d)
      : data(d), context(dalvenor_test::to_context(data)), model(context) {}
  dalvenor_test::data_set data;
  stan::io::array_var_context context;
  model_linRegGP_marginal model;
  std::vector<double> u{0.3, 0.0, 0.0};
  std::vector<int> no_integers;
};

void collapsed_gradient(benchmark::State& state) {
  problem p(state.range(0));
  std::vector<double> grad;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stan::model::log_prob_grad<true, true>(
        p.model, p.u, p.no_integers, grad));
  }
  state.counters["N"] = p.model.N;
}

void cholesky_of_N_by_N(benchmark::State& state) {
  problem p(state.range(0));
  Eigen::MatrixXd C = p.model.x *
                      stan::math::cov_exp_quad(p.model.t, 1.0, 1.0) *
                      p.model.x.transpose();
  C.diagonal() += p.model.y_sigma.cwiseAbs2();
  for (auto _ : state) {
    const Eigen::LLT<Eigen::MatrixXd> llt(C);
    benchmark::DoNotOptimize(llt.matrixLLT().data());
  }
  state.counters["N"] = p.model.N;
}

problem fine_grid(int T) {
  problem p(dalvenor_test::fine_grid_data(80, T, 61));
  p.u = {0.2, 0.0, std::log(5.0)};
  return p;
}

void fine_grid_gradient(benchmark::State& state) {
  problem p = fine_grid(state.range(0));
  std::vector<double> grad;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stan::model::log_prob_grad<true, true>(
        p.model, p.u, p.no_integers, grad));
  }
}

void fine_grid_draw(benchmark::State& state) {
  problem p = fine_grid(state.range(0));
  boost::ecuyer1988 rng(1);
  std::vector<double> vars;
  for (auto _ : state) {
    p.model.write_array(rng, p.u, p.no_integers, vars);
    benchmark::DoNotOptimize(vars.data());
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int T : {50, 100, 200, 400}) b->Arg(T);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(collapsed_gradient)->Apply(sizes);
BENCHMARK(cholesky_of_N_by_N)->Apply(sizes);
BENCHMARK(fine_grid_gradient)->Arg(60)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(fine_grid_draw)->Arg(60)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
