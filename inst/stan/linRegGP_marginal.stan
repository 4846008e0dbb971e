// A latent vector over the points t, seen only through known linear
// combinations x of it, each measured with a known standard deviation.
data {
  int<lower=1> N;
  int<lower=1> T;
  vector[N] y_mean;
  vector[N] y_sigma;
  real t[T];
  matrix[N, T] x;
  // Prior settings: read and checked, but the priors below are fixed.

  int<lower=0> mu_df;
  real mu_mean;
  real<lower=0> mu_sd;
  real rho_mean;
  real<lower=0> rho_sd;
  real alpha_mean;
  real<lower=0> alpha_sd;
}
transformed data {
  // Each prior must be proper.
  if (mu_df < 1) reject("mu_df is ", mu_df, ", but must be >= 1 for a proper prior");
  if (is_inf(mu_mean) || is_nan(mu_mean)) reject("mu_mean is ", mu_mean, ", but must be finite for a proper prior");
  if (mu_sd <= 0 || is_inf(mu_sd)) reject("mu_sd is ", mu_sd, ", but must be positive and finite for a proper prior");
  if (is_inf(rho_mean) || is_nan(rho_mean)) reject("rho_mean is ", rho_mean, ", but must be finite for a proper prior");
  if (rho_sd <= 0 || is_inf(rho_sd)) reject("rho_sd is ", rho_sd, ", but must be positive and finite for a proper prior");
  if (is_inf(alpha_mean) || is_nan(alpha_mean)) reject("alpha_mean is ", alpha_mean, ", but must be finite for a proper prior");
  if (alpha_sd <= 0 || is_inf(alpha_sd)) reject("alpha_sd is ", alpha_sd, ", but must be positive and finite for a proper prior");
}
parameters {
  real mu;
  real<lower=0> alpha;
  real<lower=0> rho;
}
model {
  // The latent vector integrated out: x K x' + diag(y_sigma^2) is positive
  // definite whenever every y_sigma is, even where K is singular.
  mu ~ student_t(mu_df, mu_mean, mu_sd);
  rho ~ normal(rho_mean, rho_sd);
  alpha ~ normal(alpha_mean, alpha_sd);
  y_mean ~ multi_normal(mu * (x * rep_vector(1, T)),
                        add_diag(quad_form_sym(cov_exp_quad(t, alpha, rho), x'),
                                 square(y_sigma)));
}
generated quantities {
  // An exact draw from the conditional of the latent vector given mu, alpha,
  // rho and y_mean, by pathwise conditioning: a prior draw f moved by the
  // data. The C++ factors K by Cholesky, pivoted and truncated where K is
  // singular to working precision, and never inverts K.
  vector[T] interval;
  {
    matrix[T, T] K = cov_exp_quad(t, alpha, rho);
    matrix[N, N] C = add_diag(quad_form_sym(K, x'), square(y_sigma));
    vector[T] f = multi_normal_rng(rep_vector(mu, T), K);
    vector[N] e = to_vector(normal_rng(rep_vector(0, N), y_sigma));
    interval = f + K * x' * mdivide_left_spd(C, y_mean - x * f - e);
  }
}
