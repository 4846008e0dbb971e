// Cost of the log density at growing T (N = 2T): one gradient as the
// samplers take it, one plain-real evaluation, and one double Cholesky
// factorisation of the same covariance, the floor no evaluation can beat.
// After the usual console output a table relates the three per T.

// clang-format off
// The model header first: it brings Stan's Eigen plugins before any other
// header includes Eigen.
#include <model_linRegGP.hpp>
#include "../tests/model_fixture.hpp"
// clang-format on

#include <benchmark/benchmark.h>

#include <iomanip>
#include <map>
#include <ostream>
#include <random>
#include <stan/math/rev/mat.hpp>
#include <stan/model/log_prob_grad.hpp>
#include <string>
#include <vector>

namespace {

using model_linRegGP_namespace::model_linRegGP;

// The fixture's points lie about 1 apart; with alpha = rho = 1 the
// covariance has a condition number near 100 at every T benchmarked.
struct problem {
  explicit problem(int T)
      : data(dalvenor_test::random_data(2 * T, T, 20240 + T)),
        context(dalvenor_test::to_context(data)),
        model(context),
        u{0.3, 0.0, 0.0} {
    std::mt19937 rng(T);
    for (int i = 0; i < T; ++i)
      u.push_back(dalvenor_test::draw_uniform(rng, -1, 1));
  }
  dalvenor_test::data_set data;
  stan::io::array_var_context context;
  model_linRegGP model;
  std::vector<double> u;
  std::vector<int> no_integers;
};

void gradient(benchmark::State& state) {
  problem p(state.range(0));
  std::vector<double> grad;
  for (auto _ : state) {
    // log_prob_grad releases the autodiff arena itself.
    benchmark::DoNotOptimize(stan::model::log_prob_grad<true, true>(
        p.model, p.u, p.no_integers, grad));
  }
}

void plain(benchmark::State& state) {
  problem p(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.model.log_prob<false, true>(p.u, p.no_integers));
  }
}

void cholesky(benchmark::State& state) {
  problem p(state.range(0));
  const Eigen::MatrixXd K = stan::math::cov_exp_quad(p.model.t, 1.0, 1.0);
  for (auto _ : state) {
    const Eigen::LLT<Eigen::MatrixXd> llt(K);
    benchmark::DoNotOptimize(llt.matrixLLT().data());
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int T : {10, 25, 50, 100, 200}) b->Arg(T);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(gradient)->Apply(sizes);
BENCHMARK(plain)->Apply(sizes);
BENCHMARK(cholesky)->Apply(sizes);

// The console output, then one row per T with the three times and the
// ratios; with repetitions the fastest run of each counts.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  // Without colour codes: the output mostly ends up in a log.
  ratio_reporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double microseconds =
          run.GetAdjustedRealTime() /
          benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
      auto& best =
          times_[std::stoi(run.run_name.args)][run.run_name.function_name];
      if (best == 0 || microseconds < best) best = microseconds;
    }
  }

  void Finalize() override {
    std::ostream& out = GetOutputStream();
    out << "\n"
        << std::setw(5) << "T" << std::setw(16) << "gradient [us]"
        << std::setw(14) << "plain [us]" << std::setw(17) << "gradient/plain"
        << std::setw(20) << "gradient/Cholesky"
        << "\n";
    out << std::fixed;
    for (auto& row : times_) {
      std::map<std::string, double>& t = row.second;
      out << std::setw(5) << row.first << std::setprecision(1) << std::setw(16)
          << t["gradient"] << std::setw(14) << t["plain"]
          << std::setprecision(2) << std::setw(17) << t["gradient"] / t["plain"]
          << std::setw(20) << t["gradient"] / t["cholesky"] << "\n";
    }
  }

 private:
  std::map<int, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
