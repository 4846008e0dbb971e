// clang-format off
#include <model_linRegGP_marginal.hpp>
#include <data_reader.hpp>
#include <program_lines.hpp>
// clang-format on

#include <cmath>
#include <exception>
#include <sstream>
#include <stan/lang/rethrow_located.hpp>
#include <stan/math/prim/mat.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace model_linRegGP_marginal_namespace {

namespace lines = dalvenor::program_lines::linRegGP_marginal;

// Written by the constructor before its checks, and by draw_interval although that method is
// const; the catch blocks pass it to rethrow_located.
int current_statement__ = 0;

stan::io::program_reader prog_reader__() {
  stan::io::program_reader reader;
  reader.add_event(0, 0, "start", "model_linRegGP_marginal");
  reader.add_event(lines::line_count + 2, lines::line_count, "end",
                   "model_linRegGP_marginal");
  return reader;
}

namespace internal {

constexpr const char* function__ =
    "model_linRegGP_marginal_namespace::model_linRegGP_marginal";

// The transformed data block's checks of each prior, at their lines: the
// family, then its three numbers (alpha's family needs no check).
struct prior_checks {
  const char* name;
  bool real_line;
  // Indexed by the check number the callbacks receive: 0 for the family, 1 to 3 for the numbers.
  // Where the family has no line of its own, entry 0 repeats entry 1.
  int lines[4];
};

// ctor_body pairs the first three rows by position with mu_prior_, alpha_prior_ and rho_prior_, so
// a row inserted or moved there would report wrong lines. The callback for read_kernel finds its
// row by name.
constexpr prior_checks prior_check_lines[] = {
    {"mu",
     true,
     {lines::reject_mu_family, lines::reject_mu_prior_1,
      lines::reject_mu_prior_2, lines::reject_mu_prior_3}},
    {"alpha",
     false,
     {lines::reject_alpha_prior_1, lines::reject_alpha_prior_1,
      lines::reject_alpha_prior_2, lines::reject_alpha_prior_3}},
    {"rho",
     false,
     {lines::reject_rho_prior_1, lines::reject_rho_prior_1,
      lines::reject_rho_prior_2, lines::reject_rho_prior_3}},
    {"alpha_periodic",
     false,
     {lines::reject_alpha_periodic_prior_1,
      lines::reject_alpha_periodic_prior_1,
      lines::reject_alpha_periodic_prior_2,
      lines::reject_alpha_periodic_prior_3}},
    {"rho_periodic",
     false,
     {lines::reject_rho_periodic_prior_1, lines::reject_rho_periodic_prior_1,
      lines::reject_rho_periodic_prior_2, lines::reject_rho_periodic_prior_3}},
};

// The shared data block's table holds the reference program's lines; this
// program declares the block alike, from its own first line.
namespace reference_lines = dalvenor::program_lines::linRegGP;
constexpr int shared_block_offset = lines::N - reference_lines::N;
static_assert(lines::alpha_sd - lines::N ==
                  reference_lines::alpha_sd - reference_lines::N,
              "the shared data block spans as many lines in both programs");

}  // namespace internal

model_linRegGP_marginal::model_linRegGP_marginal(stan::io::var_context& context,
                                                 unsigned int seed,
                                                 std::ostream* msgs) {
  ctor_body(context, seed, msgs);
}

model_linRegGP_marginal::~model_linRegGP_marginal() {}

// Reads and checks the data, then works out once what does not depend on the parameters, so that
// the density need not redo it at every evaluation. sparse_x_ must be set before the products and
// the trend shift that use it.
void model_linRegGP_marginal::ctor_body(stan::io::var_context& context,
                                        unsigned int /*seed*/,
                                        std::ostream* /*msgs*/) {
  try {
    const dalvenor::read_location shared{current_statement__,
                                         internal::function__,
                                         internal::shared_block_offset};
    const dalvenor::read_location where{current_statement__,
                                        internal::function__};
    dalvenor::data_values data = dalvenor::read_data_block(context, shared);
    dalvenor::read_declarations(context, where, dalvenor::prior_block, data);
    assign(data);

    mu_prior_ = dalvenor::parameter_prior::read(data, "mu");
    alpha_prior_ = dalvenor::parameter_prior::read(data, "alpha");
    rho_prior_ = dalvenor::parameter_prior::read(data, "rho");
    const dalvenor::parameter_prior* priors[] = {&mu_prior_, &alpha_prior_,
                                                 &rho_prior_};
    for (int k = 0; k < 3; ++k) {  // the periodic part's in read_kernel
      const internal::prior_checks& checks = internal::prior_check_lines[k];
      priors[k]->require_proper(checks.name, checks.real_line, [&](int check) {
        current_statement__ = checks.lines[check];
      });
    }

    // Both callbacks only move current_statement__; a failed check inside read_kernel then reaches
    // the catch below with the matching line.
    read_kernel(
        data, [&] { current_statement__ = lines::reject_period; },
        [&](const std::string& name, int check) {
          for (const internal::prior_checks& checks :
               internal::prior_check_lines)
            if (name == checks.name)
              current_statement__ = checks.lines[check];
        });

    // Transformed data of the density; with a y_sigma <= 0 these hold
    // infinities, and the density refuses to run before reading them.
    sparse_x_ = x.sparseView();
    // The diagonal of S^-1 for S = diag(y_sigma^2): a y_sigma of 0.5 gives 4.
    const Eigen::VectorXd noise_precision = y_sigma.array().square().inverse();
    // From the windows' non-zeros: nnz(x) times a window's width, not N T^2.
    const Eigen::SparseMatrix<double> weighted_x =
        noise_precision.asDiagonal() * sparse_x_;
    // x' S^-1 x, which is T x T whatever the number of observations N.
    precision_x_ = sparse_x_.transpose() * weighted_x;
    // x times a vector of ones, so that x applied to a constant mu is just mu * row_sums_ in the
    // density.
    row_sums_ = sparse_x_ * Eigen::VectorXd::Ones(T);
    // log det S as a sum of logs, because the product of many small variances would underflow: two
    // values of 0.5 give 2 * 2 * log(0.5) = -2.773.
    log_det_noise_ = 2 * y_sigma.array().abs().log().sum();
    // Made from t and the kernel choice but not from theta, so the gradient can reuse it at each
    // evaluation.
    squared_sines_ = dalvenor::kernel::periodic_squared_sines(kernel(), t);

    current_statement__ = lines::check_trend_H;
    trend_ = dalvenor::trend::read(data);
    trend_.check();
    trend_factor_ = trend_.factor();
    // The prior mean of the trend seen through x; the density subtracts it from y_mean along with
    // mu * row_sums_ when there is a trend.
    trend_shift_ = sparse_x_ * trend_.prior_mean();

    param_ranges_i__.clear();
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, current_statement__, prog_reader__());
  }
}

}  // namespace model_linRegGP_marginal_namespace
