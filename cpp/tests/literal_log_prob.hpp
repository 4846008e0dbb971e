#ifndef DALVENOR_CPP_TESTS_LITERAL_LOG_PROB_HPP
#define DALVENOR_CPP_TESTS_LITERAL_LOG_PROB_HPP

// The log density written statement by statement with the dependency's
// general-purpose functions, as the model computed it before its prior and
// likelihood became single autodiff operations. Tests compare the model
// against it; the benchmark measures both.

// clang-format off
#include <model_linRegGP.hpp>
#include <stan/math/rev/mat.hpp>
// clang-format on
#include <exception>
#include <stan/io/reader.hpp>
#include <stan/lang/rethrow_located.hpp>
#include <stdexcept>
#include <vector>

namespace dalvenor_test {

// For complete unconstrained vectors only: the model's own size checks
// belong to the reading, which the two implementations share.
template <bool propto, bool jacobian, typename Scalar>
Scalar literal_log_prob(const model_linRegGP_namespace::model_linRegGP& model,
                        std::vector<Scalar>& params_r) {
  namespace lines = dalvenor::program_lines::linRegGP;
  using model_linRegGP_namespace::current_statement__;
  using matrix_t = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
  using vector_t = Eigen::Matrix<Scalar, Eigen::Dynamic, 1>;
  using stan::math::normal_lpdf;
  if (params_r.size() < model.num_params_r())
    throw std::invalid_argument("literal_log_prob needs 3 + T values");

  Scalar lp(0);
  try {
    Scalar log_jacobian(0);
    std::vector<int> no_integers;
    stan::io::reader<Scalar> in(params_r, no_integers);
    const Scalar mu = in.scalar();
    const Scalar alpha = jacobian ? in.scalar_lb_constrain(0, log_jacobian)
                                  : in.scalar_lb_constrain(0);
    const Scalar rho = jacobian ? in.scalar_lb_constrain(0, log_jacobian)
                                : in.scalar_lb_constrain(0);
    const vector_t interval = in.vector(model.T);

    std::vector<Scalar> terms;
    current_statement__ = lines::mu_tilde_student_t;
    terms.push_back(stan::math::student_t_lpdf<propto>(mu, 1, 0, 10));
    current_statement__ = lines::rho_tilde_normal;
    terms.push_back(normal_lpdf<propto>(rho, 1, 0.25));
    current_statement__ = lines::alpha_tilde_normal;
    terms.push_back(normal_lpdf<propto>(alpha, 2, 0.5));
    current_statement__ = lines::interval_tilde_multi_normal_cholesky;
    {
      const matrix_t K = stan::math::cov_exp_quad(model.t, alpha, rho);
      const matrix_t L = stan::math::cholesky_decompose(K);
      const vector_t mean = stan::math::rep_vector(mu, model.T);
      terms.push_back(
          stan::math::multi_normal_cholesky_lpdf<propto>(interval, mean, L));
    }
    current_statement__ = lines::y_mean_tilde_normal;
    {
      const vector_t prediction = stan::math::multiply(model.x, interval);
      terms.push_back(
          normal_lpdf<propto>(model.y_mean, prediction, model.y_sigma));
    }
    terms.push_back(log_jacobian);
    lp = stan::math::sum(terms);
  } catch (const std::exception& e) {
    stan::lang::rethrow_located(e, current_statement__,
                                model_linRegGP_namespace::prog_reader__());
  }
  return lp;
}

}  // namespace dalvenor_test

#endif
