/*
 * Builds the model from its data block and converts its parameters between the scale the program
 * declares and the unconstrained vector the sampler moves in. One layout runs through all of it:
 * mu, alpha, rho, then the T entries of interval. The names, the dimensions, the initial values
 * and the constrained output each spell that order out by hand, so a change to one must be made in
 * the others. T comes with the data, so construction precedes every other call.
 */
#include <model_linRegGP.hpp>

#include <data_reader.hpp>
#include <program_lines.hpp>

#include <stan/io/reader.hpp>
#include <stan/lang/rethrow_located.hpp>
#include <stan/math/prim/mat.hpp>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace model_linRegGP_namespace {

namespace lines = dalvenor::program_lines::linRegGP;

// The program line that ctor_body's catch passes on to locate an error. It is one variable for the
// whole namespace, shared by all instances of the model.
int current_statement__ = 0;

stan::io::program_reader prog_reader__() {
  stan::io::program_reader reader;
  reader.add_event(0, 0, "start", "model_linRegGP");
  reader.add_event(lines::line_count + 2, lines::line_count, "end",
                   "model_linRegGP");
  return reader;
}

namespace internal {

constexpr const char* function__ = "model_linRegGP_namespace::model_linRegGP";

}  // namespace internal

model_linRegGP::model_linRegGP(stan::io::var_context& context,
                               unsigned int seed, std::ostream* msgs)
    : prob_grad(0) {
  ctor_body(context, seed, msgs);
}

model_linRegGP::~model_linRegGP() {}

void model_linRegGP::ctor_body(stan::io::var_context& context,
                               unsigned int /*seed*/, std::ostream* /*msgs*/) {
  try {
    assign(dalvenor::read_data_block(
        context, {current_statement__, internal::function__}));

    // Counted from zero once the data are in, since the total depends on T: T = 5 gives 3 + 5 = 8.
    num_params_r__ = 0U;
    param_ranges_i__.clear();
    num_params_r__ += 3;  // mu, alpha, rho
    // Set before the check, so that a negative T is reported at the declaration of interval.
    current_statement__ = lines::interval;
    stan::math::validate_non_negative_index("interval", "T", T);
    num_params_r__ += T;
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, current_statement__, prog_reader__());
  }
}

void model_linRegGP::get_param_names(std::vector<std::string>& names) const {
  names = {"mu", "alpha", "rho", "interval"};
}

void model_linRegGP::get_dims(std::vector<std::vector<size_t>>& dims) const {
  dims = {{}, {}, {}, {static_cast<size_t>(T)}};
}

void model_linRegGP::constrained_param_names(std::vector<std::string>& names,
                                             bool /*include_tparams*/,
                                             bool /*include_gqs*/) const {
  names.insert(names.end(), {"mu", "alpha", "rho"});
  for (int k = 1; k <= T; ++k) names.push_back("interval." + std::to_string(k));
}

void model_linRegGP::unconstrained_param_names(std::vector<std::string>& names,
                                               bool include_tparams,
                                               bool include_gqs) const {
  // Each parameter has exactly one unconstrained value, a lower bound included, so the same names
  // fit both scales.
  constrained_param_names(names, include_tparams, include_gqs);
}

void model_linRegGP::transform_inits(const stan::io::var_context& context,
                                     std::vector<int>& params_i,
                                     std::vector<double>& params_r,
                                     std::ostream* /*msgs*/) const {
  using dalvenor::read_init;
  using dalvenor::transform_init;
  // Filled locally and moved out at the end, so an exception midway leaves params_r as it was.
  std::vector<double> unconstrained;

  const double mu = read_init(context, "mu", "double", {})[0];
  transform_init("mu", [&] { unconstrained.push_back(mu); });

  for (const char* name : {"alpha", "rho"}) {
    const double value = read_init(context, name, "double", {})[0];
    transform_init(name, [&] {
      // The log of the value, which write_constrained undoes with exp: 1 is stored as 0.
      unconstrained.push_back(stan::math::lb_free(value, 0.0));
    });
  }

  // Precedes the cast to size_t, which would turn a negative T into a huge length.
  stan::math::validate_non_negative_index("interval", "T", T);
  const std::vector<double> interval =
      read_init(context, "interval", "vector_d", {static_cast<size_t>(T)});
  transform_init("interval", [&] {
    unconstrained.insert(unconstrained.end(), interval.begin(), interval.end());
  });

  params_r = std::move(unconstrained);
  params_i.clear();
}

void model_linRegGP::write_constrained(std::vector<double>& params_r,
                                       std::vector<double>& vars) const {
  vars.clear();
  check_unconstrained_size(params_r);
  std::vector<int> no_integers;
  stan::io::reader<double> in(params_r, no_integers);
  // The reader hands out values by position, so these reads must keep the order transform_inits
  // writes.
  const double mu = in.scalar();
  const double alpha = in.scalar_lb_constrain(0);
  const double rho = in.scalar_lb_constrain(0);
  const Eigen::VectorXd interval = in.vector(T);
  vars.reserve(num_params_r());
  vars.insert(vars.end(), {mu, alpha, rho});
  vars.insert(vars.end(), interval.data(), interval.data() + T);
}

}  // namespace model_linRegGP_namespace
