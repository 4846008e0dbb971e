// Behaviour of the Stan libraries that the model relies on and copies:
// how relocation reports a line through the model's table, that each call
// of the table's builder gives an independent copy, and that the fused
// prior builds and factors the covariance bit for bit as the dependency's
// plain-real and autodiff functions do. A failure here means the dependency
// changed.

// clang-format off
// The model header comes first: it brings Stan's Eigen plugins before any
// other header includes Eigen.
#include <model_linRegGP.hpp>
#include "model_fixture.hpp"
// clang-format on

#include <gtest/gtest.h>

#include <functional>
#include <gp_prior_lpdf.hpp>
#include <program_lines.hpp>
#include <random>
#include <stan/io/program_reader.hpp>
#include <stan/lang/rethrow_located.hpp>
#include <stan/math/rev/mat.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Lines of statements of the program, read from its text.
namespace lines = dalvenor::program_lines::linRegGP;

using dalvenor_test::kind_of;
using dalvenor_test::located;
using dalvenor_test::outcome;
using dalvenor_test::outcome_of;
using model_linRegGP_namespace::prog_reader__;

void expect_model_table(const stan::io::program_reader& reader) {
  EXPECT_EQ(reader.program(), "");
  const auto& events = reader.history();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].concat_line_num_, 0);
  EXPECT_EQ(events[0].line_num_, 0);
  EXPECT_EQ(events[0].action_, "start");
  EXPECT_EQ(events[0].path_, "model_linRegGP");
  EXPECT_EQ(events[1].concat_line_num_, lines::line_count + 2);
  EXPECT_EQ(events[1].line_num_, lines::line_count);
  EXPECT_EQ(events[1].action_, "end");
  EXPECT_EQ(events[1].path_, "model_linRegGP");
  for (int line = 1; line <= lines::line_count + 2; ++line) {
    const stan::io::program_reader::trace_t trace = reader.trace(line);
    ASSERT_EQ(trace.size(), 1u) << "line " << line;
    EXPECT_EQ(trace[0].first, "model_linRegGP") << "line " << line;
    EXPECT_EQ(trace[0].second, line);
  }
  const outcome beyond =
      outcome_of([&] { reader.trace(lines::line_count + 3); });
  EXPECT_EQ(beyond.kind, "runtime_error");
  EXPECT_EQ(beyond.what, "ran beyond end of program in trace()");
}

TEST(ProgReader, EachCallBuildsAnEqualIndependentTable) {
  stan::io::program_reader first = prog_reader__();
  stan::io::program_reader second = prog_reader__();
  {
    SCOPED_TRACE("first");
    expect_model_table(first);
  }
  {
    SCOPED_TRACE("second");
    expect_model_table(second);
  }
  first.add_event(41, 1, "include", "elsewhere");
  ASSERT_EQ(first.history().size(), 3u);
  {
    SCOPED_TRACE("second after the first was changed");
    expect_model_table(second);
  }
  {
    SCOPED_TRACE("a third call after the first was changed");
    expect_model_table(prog_reader__());
  }
}

// rethrow_located with the model's table: the kind is kept and the text
// gains the located suffix of the line, for every line the model marks and
// for both ends of the table.
TEST(ProgReader, RelocationKeepsTheKindAndAddsTheLine) {
  const int marked[] = {1,
                        lines::N,
                        lines::T,
                        lines::y_mean,
                        lines::y_sigma,
                        lines::t,
                        lines::x,
                        lines::mu_df,
                        lines::mu_mean,
                        lines::mu_sd,
                        lines::rho_mean,
                        lines::rho_sd,
                        lines::alpha_mean,
                        lines::alpha_sd,
                        lines::interval,
                        lines::mu_tilde_student_t,
                        lines::rho_tilde_normal,
                        lines::alpha_tilde_normal,
                        lines::interval_tilde_multi_normal_cholesky,
                        lines::y_mean_tilde_normal,
                        lines::line_count + 2};
  const std::function<void()> raisers[] = {
      [] { throw std::domain_error("boom"); },
      [] { throw std::invalid_argument("boom"); },
      [] { throw std::out_of_range("boom"); },
      [] { throw std::runtime_error("boom"); },
  };
  for (int line : marked) {
    for (const auto& raise : raisers) {
      std::string kind;
      const outcome result = outcome_of([&] {
        try {
          raise();
        } catch (const std::exception& e) {
          kind = kind_of(e);
          stan::lang::rethrow_located(e, line, prog_reader__());
        }
      });
      EXPECT_EQ(result.kind, kind) << "line " << line;
      EXPECT_EQ(result.what, located("boom", line));
    }
  }
  const outcome located_at_mu_sd = outcome_of([] {
    stan::lang::rethrow_located(std::domain_error("m"), lines::mu_sd,
                                prog_reader__());
  });
  EXPECT_EQ(located_at_mu_sd.what,
            "Exception: m  (in 'model_linRegGP' at line " +
                std::to_string(lines::mu_sd) + ")\n");
}

// The fused prior's factor (L below the diagonal, K above it) against the
// dependency's covariance and factorisation, for plain reals and for
// autodiff variables, bit for bit: with T = 40 the dependency's autodiff
// factorisation takes its blocked path.
TEST(FusedPrior, BuildsAndFactorsTheCovarianceAsTheDependency) {
  std::mt19937 rng(31);
  for (int T : {1, 2, 7, 40, 120}) {
    std::vector<double> t(T);
    for (int i = 0; i < T; ++i)
      t[i] = i + dalvenor_test::draw_uniform(rng, -0.25, 0.25);
    for (int draw = 0; draw < 3; ++draw) {
      const double alpha = dalvenor_test::draw_uniform(rng, 0.5, 3);
      const double rho = dalvenor_test::draw_uniform(rng, 0.3, 1.5);
      SCOPED_TRACE("T = " + std::to_string(T) + ", alpha " +
                   std::to_string(alpha) + ", rho " + std::to_string(rho));
      const Eigen::MatrixXd fused = dalvenor::internal::exp_quad_cholesky(
          t, alpha, rho, dalvenor::internal::plain_labels);
      const Eigen::MatrixXd K = stan::math::cov_exp_quad(t, alpha, rho);
      const Eigen::MatrixXd L = stan::math::cholesky_decompose(K);
      const stan::math::var alpha_v = alpha, rho_v = rho;
      const Eigen::MatrixXd K_v =
          stan::math::value_of(stan::math::cov_exp_quad(t, alpha_v, rho_v));
      const Eigen::MatrixXd L_v =
          stan::math::value_of(stan::math::cholesky_decompose(
              stan::math::cov_exp_quad(t, alpha_v, rho_v)));
      stan::math::recover_memory();
      for (int j = 0; j < T; ++j) {
        for (int i = 0; i < T; ++i) {
          const double expected = i >= j ? L(i, j) : K(i, j);
          EXPECT_EQ(expected, fused(i, j)) << "(" << i << ", " << j << ")";
          EXPECT_EQ(K(i, j), K_v(i, j)) << "(" << i << ", " << j << ")";
          if (i >= j) {
            EXPECT_EQ(L(i, j), L_v(i, j)) << "(" << i << ", " << j << ")";
          }
        }
      }
    }
  }
}

}  // namespace
