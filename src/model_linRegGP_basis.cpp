// clang-format off
#include <model_linRegGP_basis.hpp>
#include <basis_data_block.hpp>
#include <data_reader.hpp>
#include <program_lines.hpp>
// clang-format on

#include <cmath>
#include <exception>
#include <memory>
#include <sstream>
#include <stan/lang/rethrow_located.hpp>
#include <stan/math/prim/mat.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace model_linRegGP_basis_namespace {

namespace lines = dalvenor::program_lines::linRegGP_basis;

// The Stan program line being run. Steps that may throw set it first, even in const methods, and
// the catch blocks pass it to rethrow_located to place the error.
int current_statement__ = 0;

stan::io::program_reader prog_reader__() {
  stan::io::program_reader reader;
  reader.add_event(0, 0, "start", "model_linRegGP_basis");
  reader.add_event(lines::line_count + 2, lines::line_count, "end",
                   "model_linRegGP_basis");
  return reader;
}

namespace internal {

constexpr const char* function__ =
    "model_linRegGP_basis_namespace::model_linRegGP_basis";

// The transformed data block's statements, at their lines there.
struct prior_check {
  const char* name;
  int line;
};
// Order matters: ctor_body walks these until it meets alpha_periodic, so mu, alpha and rho must
// stay ahead of it. The callback given to read_kernel instead searches the whole table by name.
constexpr prior_check prior_checks[] = {{"mu", lines::check_prior_mu},
                                        {"alpha", lines::check_prior_alpha},
                                        {"rho", lines::check_prior_rho},
                                        {"alpha_periodic",
                                         lines::check_prior_alpha_periodic},
                                        {"rho_periodic",
                                         lines::check_prior_rho_periodic}};
constexpr int domain_line = lines::check_domain_t;
constexpr int data_line = lines::check_data_y_mean;
constexpr int rho_lo_line = lines::rho_lo;
constexpr int rho_hi_line = lines::rho_hi;
constexpr int boundary_line = lines::L;
constexpr int size_line = lines::M_used;
constexpr int basis_line = lines::B;

// The shared data block's table holds the reference program's lines; this
// program declares the block alike, from its own first line.
namespace reference_lines = dalvenor::program_lines::linRegGP;
// Lines between the block's start in the reference program and its start here. One offset serves
// the whole block only while both copies have the same length.
constexpr int shared_block_offset = lines::N - reference_lines::N;
static_assert(lines::alpha_sd - lines::N ==
                  reference_lines::alpha_sd - reference_lines::N,
              "the shared data block spans as many lines in both programs");

// The quantiles of the rho prior that the rule spans.
constexpr double rho_lo_probability = 0.01;
// The upper quantile gives the length scale that sizes the domain, the lower one the length scale
// that sets how many functions are needed.
constexpr double rho_hi_probability = 0.99;

[[noreturn]] void reject(const std::string& message) {
  throw std::domain_error(message);
}

template <typename Value>
std::string text(Value value) {
  // A stream keeps small numbers readable: 1e-09 prints as such, where std::to_string would give
  // 0.000000.
  std::ostringstream out;
  out << value;
  return out.str();
}

// Every point within the stated half-width of the centre, up to the
// rounding of computing both from the points.
void check_domain(const std::vector<double>& t, double centre,
                  double half_width) {
  // An infinite centre would make both sides of the comparison below infinite and let every finite
  // point pass; an infinite half-width would do the same.
  if (!std::isfinite(centre))
    reject("t_centre is " + text(centre) + ", but must be finite");
  if (!std::isfinite(half_width))
    reject("t_half_width is " + text(half_width) + ", but must be finite");
  // Relative to the sizes involved: a centre of 100 and a half-width of 5 allow 1.05e-10 beyond
  // the edge.
  const double slack = 1e-12 * (half_width + std::fabs(centre));
  // The negated <= also turns away a NaN point, for which the comparison is false. Positions in
  // the message count from 1, as in Stan.
  for (std::size_t j = 0; j < t.size(); ++j)
    if (!(std::fabs(t[j] - centre) <= half_width + slack))
      reject(
          "t[" + std::to_string(j + 1) + "] is " + text(t[j]) +
          ", outside [t_centre - t_half_width, t_centre + t_half_width] = [" +
          text(centre - half_width) + ", " + text(centre + half_width) + "]");
}

}  // namespace internal

model_linRegGP_basis::model_linRegGP_basis(stan::io::var_context& context,
                                           unsigned int seed,
                                           std::ostream* msgs) {
  ctor_body(context, seed, msgs);
}

model_linRegGP_basis::~model_linRegGP_basis() {}

// Reads and checks the data, then builds the basis. The order is binding: priors and kernel come
// first because their quantiles and reach size the domain, the boundary then enters the number of
// sines, and the likelihood is built last from the finished layout.
void model_linRegGP_basis::ctor_body(stan::io::var_context& context,
                                     unsigned int /*seed*/,
                                     std::ostream* /*msgs*/) {
  using namespace internal;
  try {
    const dalvenor::read_location shared{current_statement__, function__,
                                         shared_block_offset};
    const dalvenor::read_location where{current_statement__, function__};
    dalvenor::data_values data = dalvenor::read_data_block(context, shared);
    dalvenor::read_declarations(context, where, dalvenor::basis_data_block,
                                data);
    assign_all_but_x(data);

    for (const prior_check& p : prior_checks) {
      // A std::string, because == between a const char* and a literal would compare addresses.
      const std::string name = p.name;
      if (name == "alpha_periodic") break;  // read with the kernel
      const dalvenor::parameter_prior prior =
          dalvenor::parameter_prior::read(data, name);
      // Only mu passes true here. The callback's argument goes unused, as each prior has a single
      // line in this program.
      prior.require_proper(name, name == "mu",
                           [&](int) { current_statement__ = p.line; });
      (name == "mu"      ? mu_prior_
       : name == "alpha" ? alpha_prior_
                         : rho_prior_) = prior;
    }

    // The first callback sets the line for the kernel's own checks, the second finds the line of
    // the named prior. kernel() is used only after this call.
    read_kernel(
        data, [&] { current_statement__ = lines::check_kernel_kernel; },
        [&](const std::string& name, int) {
          for (const prior_check& p : prior_checks)
            if (name == p.name) current_statement__ = p.line;
        });
    dalvenor::basis::basis_layout layout;
    layout.kernel = kernel();
    const dalvenor::basis::smooth_reach reach =
        dalvenor::basis::reach_of(kernel().code);

    current_statement__ = domain_line;
    const double centre = data.real("t_centre");
    const double half_width = data.real("t_half_width");
    check_domain(t, centre, half_width);

    current_statement__ = data_line;
    stan::math::check_finite(function__, "y_mean", y_mean);
    stan::math::check_positive_finite(function__, "y_sigma", y_sigma);
    // Checked as read, so that x is never copied dense.
    stan::math::check_finite(function__, "x", data.array("x"));
    x = data.matrix_view("x").sparseView();

    current_statement__ = lines::check_trend_H;
    trend_ = dalvenor::trend::read(data);
    trend_.check();

    // c and M are requests where 0 leaves the choice to the rule, and the two are independent: a
    // fixed c may go with a chosen M.
    const double c = data.real("c");
    current_statement__ = boundary_line;
    int M = data.integer("M");
    if (!layout.has_smooth_part()) {
      // The periodic series needs no domain and no sines.
      M = 0;
    } else if (c > 0) {
      // c = 1.5 with a half-width of 10 puts the boundary at 15, outside the stated domain; c = 1
      // would put it right on the edge.
      if (!(c > 1 && std::isfinite(c)))
        reject("c is " + text(c) +
               ", but must be 0 (chosen by the rule) or finite and above 1");
      if (!(half_width > 0))
        reject(
            "t_half_width is 0, so c gives no domain; set c = 0 for the "
            "rule");
      boundary_ = c * half_width;
      if (!std::isfinite(boundary_))
        reject("c * t_half_width is " + text(boundary_) +
               ", but must be finite");
    } else {
      // The line moves to rho_hi for the quantile and back to L afterwards, so a failure names the
      // statement it belongs to.
      current_statement__ = rho_hi_line;
      const double rho_hi =
          rho_prior_.quantile(rho_hi_probability, 0);
      current_statement__ = boundary_line;
      boundary_ =
          dalvenor::basis::basis_boundary_for(half_width, rho_hi, reach.boundary);
    }

    current_statement__ = size_line;
    if (!layout.has_smooth_part()) {
    } else if (M > 0) {
      if (M > max_basis_size)
        reject("M is " + std::to_string(M) + ", but must be at most " +
               std::to_string(max_basis_size));
    } else {
      current_statement__ = rho_lo_line;
      const double rho_lo =
          rho_prior_.quantile(rho_lo_probability, 0);
      current_statement__ = size_line;
      // Long series take their own frequency reach; N equal to large_N already counts as long.
      const double k = N >= dalvenor::basis::large_N ? reach.frequency_large
                                                     : reach.frequency;
      // boundary_ must be settled by now, since the count depends on it.
      M = dalvenor::basis::basis_count_for(boundary_, rho_lo, k,
                                           max_basis_size);
    }

    if (kernel().has_periodic_part()) {
      // The series' length from the 1 % quantile of the periodic part's
      // rho, where its weights fall slowest.
      current_statement__ = lines::J;
      // In a sum the periodic part has its own rho; a kernel that is periodic alone uses the plain
      // rho, so its prior is rho_prior_.
      const dalvenor::parameter_prior& rho_periodic =
          kernel().is_sum() ? rho_periodic_prior_ : rho_prior_;
      const double rho_lo = rho_periodic.quantile(rho_lo_probability, 0);
      layout.harmonics = dalvenor::basis::harmonics_for(rho_lo, N);
      // Reaching the cap is read as not having enough harmonics, so a count equal to max_harmonics
      // is refused too.
      if (layout.harmonics == dalvenor::basis::max_harmonics)
        reject("the periodic part's rho prior has its 1 % quantile at " +
               text(rho_lo) + ", which needs more than " +
               std::to_string(dalvenor::basis::max_harmonics) +
               " harmonics: use a prior with less mass near 0");
    }
    layout.centre = centre;
    layout.boundary = boundary_;
    layout.sines = M;
    current_statement__ = size_line;
    // M alone was bounded above, but the harmonics add functions, so the total is tested once the
    // layout is complete.
    if (layout.size() > max_basis_size)
      reject("the basis takes " + std::to_string(layout.size()) +
             " functions, but must take at most " +
             std::to_string(max_basis_size));

    current_statement__ = basis_line;
    // Kept as a member because draw_interval needs the same functions that the likelihood was
    // built from.
    phi_ = layout.functions_at(t);
    likelihood_ = std::make_shared<dalvenor::basis::basis_likelihood>(
        x, y_mean, y_sigma, phi_, layout, trend_.H, trend_.beta_mean,
        trend_.beta_sd);

    param_ranges_i__.clear();
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, current_statement__, prog_reader__());
  }
}

// Knows only mu, alpha and rho; another name, alpha_periodic included, ends in the out_of_range
// error. The reference points into the model and is valid no longer than the model is.
const dalvenor::parameter_prior& model_linRegGP_basis::prior_of(
    const std::string& name) const {
  if (name == "mu") return mu_prior_;
  if (name == "alpha") return alpha_prior_;
  if (name == "rho") return rho_prior_;
  throw std::out_of_range("model_linRegGP_basis has no parameter " + name);
}

// theta holds mu first, and kernel_parameters takes the whole vector to give the kernel's own
// values. Nothing here adds a program line to an error, unlike in draw_interval.
double model_linRegGP_basis::log_likelihood(const std::vector<double>& theta,
                                            double* gradient) const {
  const std::vector<double> kernel_theta =
      kernel_parameters(internal::function__, theta);
  return likelihood_->log_likelihood(theta[0], kernel_theta, gradient);
}

// Draws interval, and the trend's coefficients into beta, from the posterior at theta, with the
// randomness supplied by the caller as normals. beta must not be null, since it is read after the
// draw.
Eigen::VectorXd model_linRegGP_basis::draw_interval(
    const std::vector<double>& theta, const Eigen::VectorXd& normals,
    Eigen::VectorXd* beta) const {
  constexpr int draw_line = lines::interval_assign;
  Eigen::VectorXd interval;
  try {
    current_statement__ = draw_line;
    const double mu = theta[0];
    const dalvenor::basis::basis_posterior p = likelihood_->posterior(
        mu, kernel_parameters(internal::function__, theta));
    interval = dalvenor::basis::basis_likelihood::draw(p, mu, phi_, normals,
                                                       trend_.H, beta);
    if (!interval.allFinite() || !beta->allFinite())
      throw std::domain_error(std::string(internal::function__) +
                              ": the draw of interval is not finite");
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, current_statement__, prog_reader__());
  }
  return interval;
}

}  // namespace model_linRegGP_basis_namespace
