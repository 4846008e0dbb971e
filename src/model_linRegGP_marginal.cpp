// clang-format off
#include <model_linRegGP_marginal.hpp>
#include <data_reader.hpp>
// clang-format on

#include <cmath>
#include <exception>
#include <sstream>
#include <stan/io/reader.hpp>
#include <stan/lang/rethrow_located.hpp>
#include <stan/math/prim/mat.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace model_linRegGP_marginal_namespace {

// Statement marker at namespace scope, shared by all instances: the constructor, the density and
// draw_interval set it as they go, and their catch blocks pass it on to locate the error.
int current_statement__ = 0;

stan::io::program_reader prog_reader__() {
  stan::io::program_reader reader;
  reader.add_event(0, 0, "start", "model_linRegGP_marginal");
  reader.add_event(60, 58, "end", "model_linRegGP_marginal");
  return reader;
}

namespace internal {

constexpr const char* function__ =
    "model_linRegGP_marginal_namespace::model_linRegGP_marginal";

// The transformed data block: each prior setting that a proper prior needs
// within a range, at its line there.
constexpr int mu_df_line = 22;

// One row drives both the lookup of a setting by name and the wording of its error.
struct real_prior_setting {
  const char* name;
  int line;
  bool is_scale;  // positive and finite, else finite
};

// Checked in this order, and the first failure throws: with mu_mean infinite and rho_sd zero, only
// mu_mean is reported.
constexpr real_prior_setting real_prior_settings[] = {
    {"mu_mean", 23, false}, {"mu_sd", 24, true},       {"rho_mean", 25, false},
    {"rho_sd", 26, true},   {"alpha_mean", 27, false}, {"alpha_sd", 28, true},
};

// The caller evaluates the condition; this records the line and throws if it is false. For mu_df =
// 0 the message reads "mu_df is 0, but must be >= 1 for a proper prior".
template <typename Value>
void require_proper(int line, const char* name, Value value, bool proper,
                    const char* requirement) {
  current_statement__ = line;
  if (proper) return;
  std::ostringstream message;
  message << name << " is " << value << ", but must be " << requirement
          << " for a proper prior";
  throw std::domain_error(message.str());
}

}  // namespace internal

// The base class starts with zero parameters; ctor_body sets the real count once the data have
// passed.
model_linRegGP_marginal::model_linRegGP_marginal(stan::io::var_context& context,
                                                 unsigned int seed,
                                                 std::ostream* msgs)
    : prob_grad(0) {
  ctor_body(context, seed, msgs);
}

model_linRegGP_marginal::~model_linRegGP_marginal() {}

void model_linRegGP_marginal::ctor_body(stan::io::var_context& context,
                                        unsigned int /*seed*/,
                                        std::ostream* /*msgs*/) {
  try {
    const dalvenor::data_values data = dalvenor::read_data_block(
        context, {current_statement__, internal::function__});
    // Must precede the checks and matrices below, which read the members.
    assign(data);

    internal::require_proper(internal::mu_df_line, "mu_df", mu_df, mu_df >= 1,
                             ">= 1");
    for (const internal::real_prior_setting& p :
         internal::real_prior_settings) {
      const double value = data.real(p.name);
      // NaN and infinity fail isfinite for both kinds; a scale of 0 is finite but still fails
      // value > 0.
      internal::require_proper(
          p.line, p.name, value,
          std::isfinite(value) && (!p.is_scale || value > 0),
          p.is_scale ? "positive and finite" : "finite");
    }

    // Transformed data of the density; with a y_sigma <= 0 these hold
    // infinities, and the density refuses to run before reading them.
    squared_distances_.resize(T, T);
    // Depends only on t, so it is kept for the rho gradient in log_likelihood. For t = (1, 3) the
    // off-diagonal entries are 4 and the diagonal is 0.
    for (int i = 0; i < T; ++i)
      for (int j = 0; j < T; ++j)
        squared_distances_(i, j) = (t[i] - t[j]) * (t[i] - t[j]);
    // Drops the zeros of x, so later products cost only its non-zeros.
    sparse_x_ = x.sparseView();
    const Eigen::VectorXd noise_precision = y_sigma.array().square().inverse();
    // T x T whatever N is; collapsed_covariance reads it when N >= T.
    precision_x_ = x.transpose() * noise_precision.asDiagonal() * x;
    // Sums logs instead of taking the log of a product, which could overflow or underflow for long
    // data. For y_sigma = (1, 2) this is 2 * 0.693 = 1.386 = log 4.
    log_det_noise_ = 2 * y_sigma.array().abs().log().sum();

    // The latent interval is not counted: the density integrates it out and draw_interval supplies
    // it afterwards.
    num_params_r__ = 3U;  // mu, alpha, rho
    param_ranges_i__.clear();
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, current_statement__, prog_reader__());
  }
}

void model_linRegGP_marginal::get_param_names(
    std::vector<std::string>& names) const {
  names = {"mu", "alpha", "rho", "interval"};
}

void model_linRegGP_marginal::get_dims(
    std::vector<std::vector<size_t>>& dims) const {
  // Entries pair by position with get_param_names; an empty list marks a scalar.
  dims = {{}, {}, {}, {static_cast<size_t>(T)}};
}

void model_linRegGP_marginal::constrained_param_names(
    std::vector<std::string>& names, bool /*include_tparams*/,
    bool include_gqs) const {
  names.insert(names.end(), {"mu", "alpha", "rho"});
  if (!include_gqs) return;
  // Appends one flat name per element, counted from 1: T = 3 gives interval.1 to interval.3.
  for (int k = 1; k <= T; ++k) names.push_back("interval." + std::to_string(k));
}

void model_linRegGP_marginal::unconstrained_param_names(
    std::vector<std::string>& names, bool /*include_tparams*/,
    bool /*include_gqs*/) const {
  names.insert(names.end(), {"mu", "alpha", "rho"});
}

void model_linRegGP_marginal::transform_inits(
    const stan::io::var_context& context, std::vector<int>& params_i,
    std::vector<double>& params_r, std::ostream* /*msgs*/) const {
  using dalvenor::read_init;
  using dalvenor::transform_init;
  // Filled locally and moved out at the end, so a throw on the way leaves the caller's vectors
  // unchanged.
  std::vector<double> unconstrained;

  const double mu = read_init(context, "mu", "double", {})[0];
  transform_init("mu", [&] { unconstrained.push_back(mu); });

  for (const char* name : {"alpha", "rho"}) {
    const double value = read_init(context, name, "double", {})[0];
    transform_init(name, [&] {
      // Inverse of the exp in constrained: a value of 2 is stored as log 2 = 0.693. The order
      // alpha, then rho must match the reads there and in log_prob.
      unconstrained.push_back(stan::math::lb_free(value, 0.0));
    });
  }

  params_r = std::move(unconstrained);
  params_i.clear();
}

std::vector<double> model_linRegGP_marginal::constrained(
    const std::vector<double>& params_r) const {
  // The reader takes non-const references, hence the copy of the const input.
  std::vector<double> unconstrained(params_r);
  std::vector<int> no_integers;
  stan::io::reader<double> in(unconstrained, no_integers);
  const double mu = in.scalar();
  const double alpha = in.scalar_lb_constrain(0);
  const double rho = in.scalar_lb_constrain(0);
  // In the order draw_interval indexes theta. An input of (0.3, 0, 0.693) returns about (0.3, 1,
  // 2).
  return {mu, alpha, rho};
}

}  // namespace model_linRegGP_marginal_namespace
