#include <model_linRegGP_marginal.hpp>

// Reverse mode first, so that the var overloads are seen by the templates.
// clang-format off
#include <stan/math/rev/mat.hpp>
#include <stan/io/reader.hpp>
#include <stan/lang/rethrow_located.hpp>
// clang-format on

#include <cmath>
#include <exception>
#include <program_lines.hpp>
#include <vector>

namespace model_linRegGP_marginal_namespace {

namespace lines = dalvenor::program_lines::linRegGP_marginal;

namespace {

using stan::math::var;

// The model block: each prior's statements, one per family in family order,
// then the likelihood. mu has no inv_gamma statement: construction refuses
// that family for it.
constexpr int mu_lines[] = {lines::mu_tilde_normal, lines::mu_tilde_student_t,
                            lines::mu_tilde_student_t};
constexpr int rho_lines[] = {lines::rho_tilde_normal,
                             lines::rho_tilde_student_t,
                             lines::rho_tilde_inv_gamma};
constexpr int alpha_lines[] = {lines::alpha_tilde_normal,
                               lines::alpha_tilde_student_t,
                               lines::alpha_tilde_inv_gamma};
constexpr int likelihood_line = lines::y_mean_tilde_multi_normal;

int prior_line(const int (&family_lines)[3],
               const dalvenor::parameter_prior& prior) {
  return family_lines[prior.family - 1];
}

// N/2 log(2 pi) + 1/2 log det diag(y_sigma^2): the part of the marginal
// likelihood that is constant in the parameters, from the log determinant
// kept at construction.
double likelihood_constant(int N, double log_det_noise) {
  return 0.5 * (N * std::log(2 * stan::math::pi()) + log_det_noise);
}

// The likelihood, with `propto` less its `constant` part.
template <bool propto>
double likelihood_term(const model_linRegGP_marginal& model, double constant,
                       double mu, double alpha, double rho) {
  const double complete = model.log_likelihood(mu, alpha, rho);
  return propto ? complete + constant : complete;
}

// For autodiff one node with the closed-form gradient, in place of the
// many that a factorisation recorded operation by operation would take.
template <bool propto>
var likelihood_term(const model_linRegGP_marginal& model, double constant,
                    const var& mu, const var& alpha, const var& rho) {
  std::vector<double> gradient(3);
  const double complete =
      model.log_likelihood(mu.val(), alpha.val(), rho.val(), gradient.data());
  return stan::math::precomputed_gradients(
      propto ? complete + constant : complete, {mu, alpha, rho}, gradient);
}

}  // namespace

template <bool propto, bool jacobian, typename Scalar>
Scalar model_linRegGP_marginal::log_prob(std::vector<Scalar>& params_r,
                                         std::vector<int>& params_i,
                                         std::ostream* /*msgs*/) const {
  Scalar lp(0);
  try {
    Scalar log_jacobian(0);
    stan::io::reader<Scalar> in(params_r, params_i);
    const Scalar mu = in.scalar();
    const Scalar alpha = jacobian ? in.scalar_lb_constrain(0, log_jacobian)
                                  : in.scalar_lb_constrain(0);
    const Scalar rho = jacobian ? in.scalar_lb_constrain(0, log_jacobian)
                                : in.scalar_lb_constrain(0);

    // Summed once at the end: autodiff records one sum over the terms.
    std::vector<Scalar> terms;
    terms.reserve(5);

    current_statement__ = prior_line(mu_lines, mu_prior_);
    terms.push_back(mu_prior_.lpdf<propto>(mu));

    current_statement__ = prior_line(rho_lines, rho_prior_);
    terms.push_back(rho_prior_.lpdf<propto>(rho));

    current_statement__ = prior_line(alpha_lines, alpha_prior_);
    terms.push_back(alpha_prior_.lpdf<propto>(alpha));

    current_statement__ = likelihood_line;
    terms.push_back(likelihood_term<propto>(
        *this, likelihood_constant(N, log_det_noise_), mu, alpha, rho));

    terms.push_back(log_jacobian);
    lp = stan::math::sum(terms);
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, current_statement__, prog_reader__());
  }
  return lp;
}

template <bool propto, bool jacobian, typename Scalar>
Scalar model_linRegGP_marginal::log_prob(
    Eigen::Matrix<Scalar, Eigen::Dynamic, 1>& params_r,
    std::ostream* msgs) const {
  std::vector<Scalar> sequence(params_r.data(),
                               params_r.data() + params_r.size());
  std::vector<int> no_integers;
  return log_prob<propto, jacobian>(sequence, no_integers, msgs);
}

// Every combination the inference services and rstan's fit class call: the
// complete density for plain reals, the proportional one for autodiff.
using var_vector = Eigen::Matrix<var, Eigen::Dynamic, 1>;

template double model_linRegGP_marginal::log_prob<false, false, double>(
    std::vector<double>&, std::vector<int>&, std::ostream*) const;
template double model_linRegGP_marginal::log_prob<false, true, double>(
    std::vector<double>&, std::vector<int>&, std::ostream*) const;
template var model_linRegGP_marginal::log_prob<true, false, var>(
    std::vector<var>&, std::vector<int>&, std::ostream*) const;
template var model_linRegGP_marginal::log_prob<true, true, var>(
    std::vector<var>&, std::vector<int>&, std::ostream*) const;
template double model_linRegGP_marginal::log_prob<false, true, double>(
    Eigen::VectorXd&, std::ostream*) const;
template var model_linRegGP_marginal::log_prob<true, true, var>(
    var_vector&, std::ostream*) const;

}  // namespace model_linRegGP_marginal_namespace
