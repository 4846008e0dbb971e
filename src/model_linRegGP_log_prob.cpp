/*
 * Computes the log density of the model in which the latent vector interval is itself a parameter.
 * Unconstrained numbers are read as mu, alpha, rho and interval, and the priors, the Gaussian
 * process term and the likelihood of y_mean are added up. propto lets constant terms drop, and
 * jacobian adds the change of variables for the positive parameters. An Eigen overload copies its
 * vector and forwards to the std::vector one, and the explicit instantiations at the end fix which
 * combinations other sources can link to.
 */
#include <model_linRegGP.hpp>

// Reverse mode first, so that the var overloads are seen by the templates.
#include <exception>
#include <gp_prior_lpdf.hpp>
#include <linear_normal_lpdf.hpp>
#include <program_lines.hpp>
#include <stan/io/reader.hpp>
#include <stan/lang/rethrow_located.hpp>
#include <stan/math/rev/mat.hpp>
#include <vector>

namespace model_linRegGP_namespace {

namespace lines = dalvenor::program_lines::linRegGP;

template <bool propto, bool jacobian, typename Scalar>
Scalar model_linRegGP::log_prob(std::vector<Scalar>& params_r,
                                std::vector<int>& params_i,
                                std::ostream* /*msgs*/) const {
  using vector_t = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
  using stan::math::normal_lpdf;

  Scalar lp(0);
  try {
    // Checked before the reader takes values by position.
    check_unconstrained_size(params_r);
    Scalar log_jacobian(0);
    stan::io::reader<Scalar> in(params_r, params_i);
    // The read order is the parameter layout: mu at 0, alpha at 1, rho at 2, then the T entries of
    // interval, so 3 + T numbers in all.
    const Scalar mu = in.scalar();
    // The bound at 0 is kept by exp: an unconstrained 0 gives alpha = 1 and adds 0 to
    // log_jacobian, while 0.5 gives 1.649 and adds 0.5.
    const Scalar alpha = jacobian ? in.scalar_lb_constrain(0, log_jacobian)
                                  : in.scalar_lb_constrain(0);
    const Scalar rho = jacobian ? in.scalar_lb_constrain(0, log_jacobian)
                                : in.scalar_lb_constrain(0);
    const vector_t interval = in.vector(T);

    // The terms are summed once at the end, so that autodiff records one
    // sum over all of them.
    std::vector<Scalar> terms;
    // Three parameter priors, the Gaussian process term, the likelihood and log_jacobian.
    terms.reserve(6);

    // The line is set ahead of its term, so that a failed argument check reports the right
    // statement.
    current_statement__ = lines::mu_tilde_student_t;
    terms.push_back(stan::math::student_t_lpdf<propto>(mu, 1, 0, 10));

    current_statement__ = lines::rho_tilde_normal;
    terms.push_back(normal_lpdf<propto>(rho, 1, 0.25));

    current_statement__ = lines::alpha_tilde_normal;
    terms.push_back(normal_lpdf<propto>(alpha, 2, 0.5));

    // interval ~ multi_normal_cholesky(rep_vector(mu, T),
    //     cholesky_decompose(cov_exp_quad(t, alpha, rho)))
    current_statement__ = lines::interval_tilde_multi_normal_cholesky;
    terms.push_back(
        dalvenor::gp_prior_lpdf<propto>(interval, mu, t, alpha, rho));

    // y_mean ~ normal(x * interval, y_sigma)
    current_statement__ = lines::y_mean_tilde_normal;
    terms.push_back(
        dalvenor::linear_normal_lpdf<propto>(y_mean, x, interval, y_sigma));

    // Stays 0 when jacobian is false.
    terms.push_back(log_jacobian);
    lp = stan::math::sum(terms);
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, current_statement__, prog_reader__());
  }
  return lp;
}

template <bool propto, bool jacobian, typename Scalar>
Scalar model_linRegGP::log_prob(
    Eigen::Matrix<Scalar, Eigen::Dynamic, 1>& params_r,
    std::ostream* msgs) const {
  std::vector<Scalar> sequence;
  sequence.reserve(params_r.size());
  // A copied var refers to the same node on the autodiff tape, so gradients still reach the
  // caller's params_r.
  for (Eigen::Index i = 0; i < params_r.size(); ++i)
    sequence.push_back(params_r(i));
  std::vector<int> no_integers;
  return log_prob<propto, jacobian>(sequence, no_integers, msgs);
}

// Every combination the inference services and rstan's fit class call: the
// complete density for plain reals, the proportional one for autodiff.
using stan::math::var;
using var_vector = Eigen::Matrix<var, Eigen::Dynamic, 1>;

template double model_linRegGP::log_prob<false, false, double>(
    std::vector<double>&, std::vector<int>&, std::ostream*) const;
template double model_linRegGP::log_prob<false, true, double>(
    std::vector<double>&, std::vector<int>&, std::ostream*) const;
template var model_linRegGP::log_prob<true, false, var>(std::vector<var>&,
                                                        std::vector<int>&,
                                                        std::ostream*) const;
template var model_linRegGP::log_prob<true, true, var>(std::vector<var>&,
                                                       std::vector<int>&,
                                                       std::ostream*) const;
template double model_linRegGP::log_prob<false, true, double>(
    Eigen::VectorXd&, std::ostream*) const;
template var model_linRegGP::log_prob<true, true, var>(var_vector&,
                                                       std::ostream*) const;

}  // namespace model_linRegGP_namespace
