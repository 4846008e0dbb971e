/*
 * Evaluates the log density of the collapsed model by describing its prior statements and leaving
 * the arithmetic to dalvenor::collapsed_log_prob. Each prior's family picks a program line from a
 * table, and log_prob gathers the resulting statements, with two more when the kernel is a sum,
 * and passes them on together with the likelihood's line.
 */
#include <model_linRegGP_marginal.hpp>

// clang-format off
#include <collapsed_log_prob.hpp>
// clang-format on

#include <program_lines.hpp>
#include <vector>

namespace model_linRegGP_marginal_namespace {

namespace lines = dalvenor::program_lines::linRegGP_marginal;

namespace {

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
constexpr int alpha_periodic_lines[] = {lines::alpha_periodic_tilde_normal,
                                        lines::alpha_periodic_tilde_student_t,
                                        lines::alpha_periodic_tilde_inv_gamma};
constexpr int rho_periodic_lines[] = {lines::rho_periodic_tilde_normal,
                                      lines::rho_periodic_tilde_student_t,
                                      lines::rho_periodic_tilde_inv_gamma};
constexpr int likelihood_line = lines::y_mean_tilde_multi_normal;

// Families count from 1, so family 2 reads entry 1, the student_t line. A family outside 1 to 3
// would index past the table, so it must be ruled out beforehand. The result keeps a pointer to
// prior, which must outlive it.
dalvenor::prior_statement statement(std::size_t parameter,
                                    const int (&family_lines)[3],
                                    const dalvenor::parameter_prior& prior) {
  return {parameter, &prior, family_lines[prior.family - 1]};
}

}  // namespace

template <bool propto, bool jacobian, typename Scalar>
Scalar model_linRegGP_marginal::log_prob(std::vector<Scalar>& params_r,
                                         std::vector<int>& params_i,
                                         std::ostream* /*msgs*/) const {
  // The order follows the line tables, not the parameter indices: rho, parameter 2, precedes
  // alpha, parameter 1.
  std::vector<dalvenor::prior_statement> priors = {
      statement(0, mu_lines, mu_prior_), statement(2, rho_lines, rho_prior_),
      statement(1, alpha_lines, alpha_prior_)};
  // Without a sum kernel, parameters 3 and 4 get no prior statement.
  if (kernel().is_sum()) {
    priors.push_back(
        statement(3, alpha_periodic_lines, alpha_periodic_prior_));
    priors.push_back(statement(4, rho_periodic_lines, rho_periodic_prior_));
  }
  return dalvenor::collapsed_log_prob<propto, jacobian>(
      *this, params_r, params_i, priors, likelihood_line, log_det_noise_,
      current_statement__, prog_reader__);
}

// The template's body is in a source file, so units compiled separately can link only to
// instantiations made here.
DALVENOR_COLLAPSED_LOG_PROB_INSTANCES(model_linRegGP_marginal)

}  // namespace model_linRegGP_marginal_namespace
