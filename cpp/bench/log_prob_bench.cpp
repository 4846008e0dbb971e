// Cost of the log density at growing T (N = 2T), the model's fused prior and
// likelihood beside the literal statement-by-statement reference: one
// gradient as the samplers take it, one plain-real evaluation, and one
// double Cholesky factorisation of the same covariance, the floor of every
// evaluation. The benchmarks run in interleaved rounds, so that a change in
// the machine's load hits both implementations alike; the tables after the
// usual console output give per T the median over rounds of each time and
// of each per-round ratio, then the autodiff memory of one evaluation.

// clang-format off
// The model header first: it brings Stan's Eigen plugins before any other
// header includes Eigen.
#include <model_linRegGP.hpp>
#include "../tests/model_fixture.hpp"
#include "../tests/literal_log_prob.hpp"
// clang-format on

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <stan/math/rev/mat.hpp>
#include <string>
#include <vector>

namespace {

using model_linRegGP_namespace::model_linRegGP;
using stan::math::var;

const int sizes[] = {10, 25, 50, 100, 200, 400};
constexpr int rounds = 5;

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
};

enum class implementation { literal, fused };

const char* name_of(implementation which) {
  return which == implementation::literal ? "literal" : "fused";
}

var autodiff_log_prob(implementation which, const model_linRegGP& model,
                      std::vector<var>& u) {
  if (which == implementation::literal)
    return dalvenor_test::literal_log_prob<true, true>(model, u);
  std::vector<int> no_integers;
  return model.log_prob<true, true>(u, no_integers);
}

double plain_log_prob(implementation which, const model_linRegGP& model,
                      std::vector<double>& u) {
  if (which == implementation::literal)
    return dalvenor_test::literal_log_prob<false, true>(model, u);
  std::vector<int> no_integers;
  return model.log_prob<false, true>(u, no_integers);
}

// The steps of stan::model::log_prob_grad, for either implementation.
double gradient_of(implementation which, const model_linRegGP& model,
                   const std::vector<double>& u, std::vector<double>& grad) {
  std::vector<var> u_var(u.begin(), u.end());
  var lp = autodiff_log_prob(which, model, u_var);
  lp.grad(u_var, grad);
  stan::math::recover_memory();
  return lp.val();
}

// Problems are built once per T and shared by all rounds.
problem& problem_for(int T) {
  static std::map<int, std::unique_ptr<problem>> problems;
  std::unique_ptr<problem>& p = problems[T];
  if (!p) p.reset(new problem(T));
  return *p;
}

void gradient(benchmark::State& state, implementation which) {
  problem& p = problem_for(state.range(0));
  std::vector<double> grad;
  for (auto _ : state)
    benchmark::DoNotOptimize(gradient_of(which, p.model, p.u, grad));
}

void plain(benchmark::State& state, implementation which) {
  problem& p = problem_for(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(plain_log_prob(which, p.model, p.u));
}

void cholesky(benchmark::State& state) {
  problem& p = problem_for(state.range(0));
  const Eigen::MatrixXd K = stan::math::cov_exp_quad(p.model.t, 1.0, 1.0);
  for (auto _ : state) {
    const Eigen::LLT<Eigen::MatrixXd> llt(K);
    benchmark::DoNotOptimize(llt.matrixLLT().data());
  }
}

// Names "<measure>/<implementation>/round:<r>/<T>"; the reporter reads
// them back.
void register_rounds() {
  for (int r = 1; r <= rounds; ++r) {
    const std::string round = "/round:" + std::to_string(r);
    for (int T : sizes) {
      std::vector<benchmark::internal::Benchmark*> registered;
      for (implementation which :
           {implementation::literal, implementation::fused}) {
        registered.push_back(benchmark::RegisterBenchmark(
            ("gradient/" + std::string(name_of(which)) + round).c_str(),
            gradient, which));
        registered.push_back(benchmark::RegisterBenchmark(
            ("plain/" + std::string(name_of(which)) + round).c_str(), plain,
            which));
      }
      registered.push_back(benchmark::RegisterBenchmark(
          ("cholesky/-" + round).c_str(), cholesky));
      for (benchmark::internal::Benchmark* b : registered)
        b->Arg(T)->Unit(benchmark::kMicrosecond)->MinTime(0.2);
    }
  }
}

// What one autodiff evaluation leaves in the autodiff memory before its
// release: nodes the reverse pass visits, element results it does not
// visit, and the arena blocks in use (whole blocks, so coarse).
struct autodiff_memory {
  size_t chained;
  size_t not_chained;
  size_t bytes;
};

autodiff_memory memory_of(implementation which, const problem& p) {
  stan::math::recover_memory();
  std::vector<var> u_var(p.u.begin(), p.u.end());
  autodiff_log_prob(which, p.model, u_var);
  const auto& stack = *stan::math::ChainableStack::instance_;
  const autodiff_memory memory{stack.var_stack_.size(),
                               stack.var_nochain_stack_.size(),
                               stack.memalloc_.bytes_allocated()};
  stan::math::recover_memory();
  return memory;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  // Without colour codes: the output mostly ends up in a log.
  ratio_reporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const size_t first = name.find('/'), second = name.find('/', first + 1);
      const std::string measure = name.substr(0, first);
      const std::string which = name.substr(first + 1, second - first - 1);
      const int round = std::stoi(name.substr(name.find(':') + 1));
      const double microseconds =
          run.GetAdjustedRealTime() /
          benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
      times_[std::stoi(run.run_name.args)][round][measure + "/" + which] =
          microseconds;
    }
  }

  void Finalize() override {
    std::ostream& out = GetOutputStream();
    out << "\nMedians over " << rounds
        << " interleaved rounds; ratios are per round. Cholesky: one double "
           "factorisation of K.\n";
    out << std::fixed;
    for (const char* measure : {"gradient", "plain"}) {
      out << "\n"
          << measure << "\n"
          << std::setw(5) << "T" << std::setw(15) << "Cholesky [us]"
          << std::setw(15) << "literal [us]" << std::setw(13) << "fused [us]"
          << std::setw(18) << "literal/Cholesky" << std::setw(16)
          << "fused/Cholesky" << std::setw(15) << "literal/fused"
          << "\n";
      const std::string literal = std::string(measure) + "/literal";
      const std::string fused = std::string(measure) + "/fused";
      for (auto& size : times_) {
        std::vector<double> chol, lit, fus, lit_chol, fus_chol, lit_fus;
        for (auto& round : size.second) {
          std::map<std::string, double>& t = round.second;
          chol.push_back(t["cholesky/-"]);
          lit.push_back(t[literal]);
          fus.push_back(t[fused]);
          lit_chol.push_back(t[literal] / t["cholesky/-"]);
          fus_chol.push_back(t[fused] / t["cholesky/-"]);
          lit_fus.push_back(t[literal] / t[fused]);
        }
        out << std::setw(5) << size.first << std::setprecision(1)
            << std::setw(15) << median(chol) << std::setw(15) << median(lit)
            << std::setw(13) << median(fus) << std::setprecision(2)
            << std::setw(18) << median(lit_chol) << std::setw(16)
            << median(fus_chol) << std::setw(15) << median(lit_fus) << "\n";
      }
    }

    out << "\nautodiff memory of one gradient evaluation (before release)\n"
        << std::setw(5) << "T" << std::setw(12) << "implement." << std::setw(16)
        << "chained nodes" << std::setw(20) << "not-chained nodes"
        << std::setw(20) << "arena blocks [KiB]"
        << "\n";
    for (int T : sizes) {
      for (implementation which :
           {implementation::literal, implementation::fused}) {
        const autodiff_memory m = memory_of(which, problem_for(T));
        out << std::setw(5) << T << std::setw(12) << name_of(which)
            << std::setw(16) << m.chained << std::setw(20) << m.not_chained
            << std::setprecision(1) << std::setw(20) << m.bytes / 1024.0
            << "\n";
      }
    }
  }

 private:
  // T -> round -> "<measure>/<implementation>" -> microseconds
  std::map<int, std::map<int, std::map<std::string, double>>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  register_rounds();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
