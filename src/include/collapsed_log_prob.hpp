#ifndef DALVENOR_COLLAPSED_LOG_PROB_HPP
#define DALVENOR_COLLAPSED_LOG_PROB_HPP

// Include after stan/math/rev/mat.hpp, so that the var overloads are seen
// by the templates.
// clang-format off
#include <stan/math/rev/mat.hpp>
#include <stan/io/program_reader.hpp>
#include <stan/io/reader.hpp>
#include <stan/lang/rethrow_located.hpp>
#include <parameter_prior.hpp>
// clang-format on

#include <cmath>
#include <exception>
#include <vector>

namespace dalvenor {

/** One prior statement of a model block: the parameter it is about (its
 * index in the parameter vector), its prior and its line. */
struct prior_statement {
  std::size_t parameter;
  const parameter_prior* prior;
  int line;
};

namespace internal {

// N/2 log(2 pi) + 1/2 log det diag(y_sigma^2): the part of the marginal
// likelihood that is constant in the parameters.
inline double likelihood_constant(int N, double log_det_noise) {
  return 0.5 * (N * std::log(2 * stan::math::pi()) + log_det_noise);
}

// The likelihood, with `propto` less its `constant` part.
template <bool propto, typename Model>
double likelihood_term(const Model& model, double constant,
                       const std::vector<double>& theta) {
  const double complete = model.log_likelihood(theta);
  return propto ? complete + constant : complete;
}

// For autodiff one node with the closed-form gradient, in place of the
// many that a factorisation recorded operation by operation would take.
template <bool propto, typename Model>
stan::math::var likelihood_term(const Model& model, double constant,
                                const std::vector<stan::math::var>& theta) {
  std::vector<double> values(theta.size()), gradient(theta.size());
  for (std::size_t k = 0; k < theta.size(); ++k) values[k] = theta[k].val();
  const double complete = model.log_likelihood(values, gradient.data());
  return stan::math::precomputed_gradients(
      propto ? complete + constant : complete, theta, gradient);
}

}  // namespace internal

/**
 * The log density of a collapsed model at the unconstrained values: the
 * priors in the order of `priors` (the model block's), then the marginal
 * likelihood at `likelihood_line`, then with `jacobian` the log Jacobian
 * of the lower bounds. `current_statement` holds the line of the statement
 * running, which locates an error by `reader`.
 * @throw the dependency's exception or std::domain_error, located.
 */
template <bool propto, bool jacobian, typename Scalar, typename Model>
Scalar collapsed_log_prob(const Model& model, std::vector<Scalar>& params_r,
                          std::vector<int>& params_i,
                          const std::vector<prior_statement>& priors,
                          int likelihood_line, double log_det_noise,
                          int& current_statement,
                          stan::io::program_reader (*reader)()) {
  Scalar lp(0);
  try {
    Scalar log_jacobian(0);
    stan::io::reader<Scalar> in(params_r, params_i);
    std::vector<Scalar> theta = {in.scalar()};
    for (std::size_t k = 1; k < model.num_params_r(); ++k)
      theta.push_back(jacobian ? in.scalar_lb_constrain(0, log_jacobian)
                               : in.scalar_lb_constrain(0));

    // Summed once at the end: autodiff records one sum over the terms.
    std::vector<Scalar> terms;
    terms.reserve(priors.size() + 2);
    for (const prior_statement& statement : priors) {
      current_statement = statement.line;
      terms.push_back(
          statement.prior->template lpdf<propto>(theta[statement.parameter]));
    }

    current_statement = likelihood_line;
    terms.push_back(internal::likelihood_term<propto>(
        model, internal::likelihood_constant(model.N, log_det_noise), theta));

    terms.push_back(log_jacobian);
    lp = stan::math::sum(terms);
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, current_statement, reader());
  }
  return lp;
}

}  // namespace dalvenor

/**
 * Defines a collapsed model's log_prob for an Eigen vector through its
 * std::vector form, and instantiates every combination the inference
 * services and rstan's fit class call: the complete density for plain
 * reals, the proportional one for autodiff.
 */
#define DALVENOR_COLLAPSED_LOG_PROB_INSTANCES(model)                         \
  template <bool propto, bool jacobian, typename Scalar>                     \
  Scalar model::log_prob(Eigen::Matrix<Scalar, Eigen::Dynamic, 1>& params_r, \
                         std::ostream* msgs) const {                         \
    std::vector<Scalar> sequence(params_r.data(),                            \
                                 params_r.data() + params_r.size());         \
    std::vector<int> no_integers;                                            \
    return log_prob<propto, jacobian>(sequence, no_integers, msgs);          \
  }                                                                          \
  template double model::log_prob<false, false, double>(                     \
      std::vector<double>&, std::vector<int>&, std::ostream*) const;         \
  template double model::log_prob<false, true, double>(                      \
      std::vector<double>&, std::vector<int>&, std::ostream*) const;         \
  template stan::math::var model::log_prob<true, false, stan::math::var>(    \
      std::vector<stan::math::var>&, std::vector<int>&, std::ostream*) const; \
  template stan::math::var model::log_prob<true, true, stan::math::var>(     \
      std::vector<stan::math::var>&, std::vector<int>&, std::ostream*) const; \
  template double model::log_prob<false, true, double>(Eigen::VectorXd&,     \
                                                       std::ostream*) const; \
  template stan::math::var model::log_prob<true, true, stan::math::var>(     \
      Eigen::Matrix<stan::math::var, Eigen::Dynamic, 1>&, std::ostream*) const;

#endif
