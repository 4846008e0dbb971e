/*
 * Gives the basis model's log density by listing one prior statement per parameter and handing the
 * list, the model and the likelihood's noise determinant to the shared collapsed_log_prob
 * template.
 */
#include <model_linRegGP_basis.hpp>

// clang-format off
#include <collapsed_log_prob.hpp>
// clang-format on

#include <program_lines.hpp>
#include <vector>

namespace model_linRegGP_basis_namespace {

namespace lines = dalvenor::program_lines::linRegGP_basis;

template <bool propto, bool jacobian, typename Scalar>
Scalar model_linRegGP_basis::log_prob(std::vector<Scalar>& params_r,
                                      std::vector<int>& params_i,
                                      std::ostream* /*msgs*/) const {
  // The model block's statements, at their lines there.
  std::vector<dalvenor::prior_statement> priors = {
      {0, &mu_prior_, lines::mu_tilde_prior},
      {1, &alpha_prior_, lines::alpha_tilde_prior},
      {2, &rho_prior_, lines::rho_tilde_prior}};
  // Indices 3 and 4 are used only for a sum of two kernel parts; otherwise mu, alpha and rho at 0
  // to 2 are the whole list.
  if (kernel().is_sum()) {
    priors.push_back(
        {3, &alpha_periodic_prior_, lines::alpha_periodic_tilde_prior});
    priors.push_back({4, &rho_periodic_prior_, lines::rho_periodic_tilde_prior});
  }
  return dalvenor::collapsed_log_prob<propto, jacobian>(
      *this, params_r, params_i, priors, lines::y_mean_tilde_multi_normal,
      likelihood_->log_det_noise(), current_statement__, prog_reader__);
}

DALVENOR_COLLAPSED_LOG_PROB_INSTANCES(model_linRegGP_basis)

}  // namespace model_linRegGP_basis_namespace
