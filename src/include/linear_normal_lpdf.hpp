#ifndef DALVENOR_LINEAR_NORMAL_LPDF_HPP
#define DALVENOR_LINEAR_NORMAL_LPDF_HPP

#include <cmath>
#include <cstddef>
#include <stan/math/rev/mat.hpp>

namespace dalvenor {

/**
 * The observations of known linear combinations: the log density of
 * normal(y | x * beta, sigma), summed over the elements, for plain reals
 * through the dependency's own product and density.
 * @tparam propto drop the terms constant in the parameters (all of them here)
 * @param[in] y the observed values, one per row of x
 * @param[in] x the weights, one row per observation
 * @param[in] beta the combined vector, one value per column of x
 * @param[in] sigma the standard deviations, one per observation
 * @throw std::domain_error as `multiply` and `normal_lpdf` throw
 */
template <bool propto>
double linear_normal_lpdf(const Eigen::VectorXd& y, const Eigen::MatrixXd& x,
                          const Eigen::VectorXd& beta,
                          const Eigen::VectorXd& sigma) {
  return stan::math::normal_lpdf<propto>(y, stan::math::multiply(x, beta),
                                         sigma);
}

/**
 * The same density of an autodiff `beta` as one operation: the linear
 * predictor is formed in plain reals exactly as the dependency's product
 * forms it, and the partials are x' ((y - x beta) / sigma^2). The checks
 * are those of the dependency's autodiff product, then of `normal_lpdf`.
 * @tparam propto drop the terms constant in beta
 * @return the log density as a variable whose operands are beta's elements
 * @throw std::domain_error as the literal statement throws, in its order
 *   and words
 */
template <bool propto>
stan::math::var linear_normal_lpdf(
    const Eigen::VectorXd& y, const Eigen::MatrixXd& x,
    const Eigen::Matrix<stan::math::var, Eigen::Dynamic, 1>& beta,
    const Eigen::VectorXd& sigma) {
  using stan::math::vari;
  static const char* product_function = "multiply";
  static const char* density_function = "normal_lpdf";
  stan::math::check_multiplicable(product_function, "A", x, "B", beta);
  // The dependency scans x element by element; its scan runs only when it
  // will fail, with the same message.
  if (x.hasNaN()) stan::math::check_not_nan(product_function, "A", x);
  stan::math::check_not_nan(product_function, "B", beta);
  // The product's shape as the dependency multiplies: a one-column matrix.
  const Eigen::MatrixXd beta_d = stan::math::value_of(beta);
  const Eigen::VectorXd predictor = x * beta_d;

  if (stan::math::size_zero(y, predictor, sigma)) return 0;
  stan::math::check_not_nan(density_function, "Random variable", y);
  stan::math::check_finite(density_function, "Location parameter", predictor);
  stan::math::check_positive(density_function, "Scale parameter", sigma);
  stan::math::check_consistent_sizes(density_function, "Random variable", y,
                                     "Location parameter", predictor,
                                     "Scale parameter", sigma);

  // The terms in the dependency's order, with d/d predictor per element.
  const Eigen::Index size = y.size();
  double lp = 0;
  Eigen::VectorXd scaled_diff(size);
  for (Eigen::Index n = 0; n < size; ++n) {
    const double inv_sigma = 1.0 / sigma(n);
    const double z = (y(n) - predictor(n)) * inv_sigma;
    if (!propto) {
      lp += stan::math::NEG_LOG_SQRT_TWO_PI;
      lp -= std::log(sigma(n));
    }
    lp += -0.5 * (z * z);
    scaled_diff(n) = inv_sigma * z;
  }

  auto& arena = stan::math::ChainableStack::instance_->memalloc_;
  const size_t operands = beta.size();
  vari** varis = arena.alloc_array<vari*>(operands);
  double* partials = arena.alloc_array<double>(operands);
  Eigen::Map<Eigen::VectorXd>(partials, operands).noalias() =
      x.transpose() * scaled_diff;
  for (size_t k = 0; k < operands; ++k) varis[k] = beta(k).vi_;
  return stan::math::var(new stan::math::precomputed_gradients_vari(
      lp, operands, varis, partials));
}

}  // namespace dalvenor

#endif
