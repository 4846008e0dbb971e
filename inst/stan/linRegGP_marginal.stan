// A latent vector over the points t, seen only through known linear
// combinations x of it, each measured with a known standard deviation.
data {
  int<lower=1> N;
  int<lower=1> T;
  vector[N] y_mean;
  vector[N] y_sigma;
  real t[T];
  matrix[N, T] x;
  // Prior settings shared with the reference model: read and checked only.

  int<lower=0> mu_df;
  real mu_mean;
  real<lower=0> mu_sd;
  real rho_mean;
  real<lower=0> rho_sd;
  real alpha_mean;
  real<lower=0> alpha_sd;
  // This model's priors: for each parameter a family (1 normal, 2 student_t,
  // 3 inv_gamma) and its numbers (df or shape, location, scale); normal
  // leaves the first unused and inv_gamma the second.
  int<lower=1, upper=3> mu_family;
  vector[3] mu_prior;
  int<lower=1, upper=3> alpha_family;
  vector[3] alpha_prior;
  int<lower=1, upper=3> rho_family;
  vector[3] rho_prior;
  // The kernel: 1 se, 2 matern32, 3 matern52, 4 periodic, 5 se + periodic,
  // the period in the units of t (kernels 4 and 5), and the periodic part's
  // priors (kernel 5), coded as above.
  int<lower=1, upper=5> kernel;
  real<lower=0> period;
  int<lower=1, upper=3> alpha_periodic_family;
  vector[3] alpha_periodic_prior;
  int<lower=1, upper=3> rho_periodic_family;
  vector[3] rho_periodic_prior;
  // A trend in the mean: P covariates H over the points (P = 0 for none),
  // coefficients beta ~ normal(beta_mean, beta_sd), integrated out with the
  // curve.
  int<lower=0> P;
  matrix[T, P] H;
  vector[P] beta_mean;
  vector<lower=0>[P] beta_sd;
}
transformed data {
  // Each prior must be proper; mu may be negative, so not inv_gamma.
  if (mu_family == 3) reject("mu_family is 3, but mu takes any real value: use 1 (normal) or 2 (student_t)");
  if (mu_family == 2 && !(mu_prior[1] > 0 && !is_inf(mu_prior[1]))) reject("mu_prior[1] is ", mu_prior[1], ", but the df must be positive and finite for a proper prior");
  if (is_inf(mu_prior[2]) || is_nan(mu_prior[2])) reject("mu_prior[2] is ", mu_prior[2], ", but the location must be finite for a proper prior");
  if (!(mu_prior[3] > 0 && !is_inf(mu_prior[3]))) reject("mu_prior[3] is ", mu_prior[3], ", but the scale must be positive and finite for a proper prior");
  if (alpha_family != 1 && !(alpha_prior[1] > 0 && !is_inf(alpha_prior[1]))) reject("alpha_prior[1] is ", alpha_prior[1], ", but the df or shape must be positive and finite for a proper prior");
  if (alpha_family != 3 && (is_inf(alpha_prior[2]) || is_nan(alpha_prior[2]))) reject("alpha_prior[2] is ", alpha_prior[2], ", but the location must be finite for a proper prior");
  if (!(alpha_prior[3] > 0 && !is_inf(alpha_prior[3]))) reject("alpha_prior[3] is ", alpha_prior[3], ", but the scale must be positive and finite for a proper prior");
  if (rho_family != 1 && !(rho_prior[1] > 0 && !is_inf(rho_prior[1]))) reject("rho_prior[1] is ", rho_prior[1], ", but the df or shape must be positive and finite for a proper prior");
  if (rho_family != 3 && (is_inf(rho_prior[2]) || is_nan(rho_prior[2]))) reject("rho_prior[2] is ", rho_prior[2], ", but the location must be finite for a proper prior");
  if (!(rho_prior[3] > 0 && !is_inf(rho_prior[3]))) reject("rho_prior[3] is ", rho_prior[3], ", but the scale must be positive and finite for a proper prior");
  if (kernel >= 4 && !(period > 0 && !is_inf(period))) reject("period is ", period, ", but a periodic kernel needs a positive, finite period");
  if (kernel == 5) {
    if (alpha_periodic_family != 1 && !(alpha_periodic_prior[1] > 0 && !is_inf(alpha_periodic_prior[1]))) reject("alpha_periodic_prior[1] is ", alpha_periodic_prior[1], ", but the df or shape must be positive and finite for a proper prior");
    if (alpha_periodic_family != 3 && (is_inf(alpha_periodic_prior[2]) || is_nan(alpha_periodic_prior[2]))) reject("alpha_periodic_prior[2] is ", alpha_periodic_prior[2], ", but the location must be finite for a proper prior");
    if (!(alpha_periodic_prior[3] > 0 && !is_inf(alpha_periodic_prior[3]))) reject("alpha_periodic_prior[3] is ", alpha_periodic_prior[3], ", but the scale must be positive and finite for a proper prior");
    if (rho_periodic_family != 1 && !(rho_periodic_prior[1] > 0 && !is_inf(rho_periodic_prior[1]))) reject("rho_periodic_prior[1] is ", rho_periodic_prior[1], ", but the df or shape must be positive and finite for a proper prior");
    if (rho_periodic_family != 3 && (is_inf(rho_periodic_prior[2]) || is_nan(rho_periodic_prior[2]))) reject("rho_periodic_prior[2] is ", rho_periodic_prior[2], ", but the location must be finite for a proper prior");
    if (!(rho_periodic_prior[3] > 0 && !is_inf(rho_periodic_prior[3]))) reject("rho_periodic_prior[3] is ", rho_periodic_prior[3], ", but the scale must be positive and finite for a proper prior");
  }
  // The trend's covariates and prior finite, its scales positive.
  check_trend(H, beta_mean, beta_sd);
}
parameters {
  real mu;
  real<lower=0> alpha;
  real<lower=0> rho;
  // The periodic part of the sum kernel, with kernel 5 only (the C++ lists
  // them as scalars then, and not at all otherwise).
  real<lower=0> alpha_periodic[kernel == 5];
  real<lower=0> rho_periodic[kernel == 5];
}
model {
  // The latent vector and the trend's coefficients integrated out: the
  // curve is normal(mu + H beta_mean, K + H diag(beta_sd^2) H'), and
  // x (K + H diag(beta_sd^2) H') x' + diag(y_sigma^2) is positive definite
  // whenever every y_sigma is, even where K is singular.
  if (mu_family == 1) mu ~ normal(mu_prior[2], mu_prior[3]);
  else mu ~ student_t(mu_prior[1], mu_prior[2], mu_prior[3]);
  if (rho_family == 1) rho ~ normal(rho_prior[2], rho_prior[3]);
  else if (rho_family == 2) rho ~ student_t(rho_prior[1], rho_prior[2], rho_prior[3]);
  else rho ~ inv_gamma(rho_prior[1], rho_prior[3]);
  if (alpha_family == 1) alpha ~ normal(alpha_prior[2], alpha_prior[3]);
  else if (alpha_family == 2) alpha ~ student_t(alpha_prior[1], alpha_prior[2], alpha_prior[3]);
  else alpha ~ inv_gamma(alpha_prior[1], alpha_prior[3]);
  if (kernel == 5) {
    if (alpha_periodic_family == 1) alpha_periodic ~ normal(alpha_periodic_prior[2], alpha_periodic_prior[3]);
    else if (alpha_periodic_family == 2) alpha_periodic ~ student_t(alpha_periodic_prior[1], alpha_periodic_prior[2], alpha_periodic_prior[3]);
    else alpha_periodic ~ inv_gamma(alpha_periodic_prior[1], alpha_periodic_prior[3]);
    if (rho_periodic_family == 1) rho_periodic ~ normal(rho_periodic_prior[2], rho_periodic_prior[3]);
    else if (rho_periodic_family == 2) rho_periodic ~ student_t(rho_periodic_prior[1], rho_periodic_prior[2], rho_periodic_prior[3]);
    else rho_periodic ~ inv_gamma(rho_periodic_prior[1], rho_periodic_prior[3]);
  }
  // kernel_cov: cov_exp_quad(t, alpha, rho), gp_matern32_cov,
  // gp_matern52_cov or gp_periodic_cov(t, alpha, rho, period) by the code,
  // and for kernel 5 cov_exp_quad(t, alpha, rho) +
  // gp_periodic_cov(t, alpha_periodic, rho_periodic, period).
  y_mean ~ multi_normal(x * (mu + H * beta_mean),
                        add_diag(quad_form_sym(kernel_cov(t, kernel, period, alpha, rho, alpha_periodic, rho_periodic) + tcrossprod(diag_post_multiply(H, beta_sd)), x'),
                                 square(y_sigma)));
}
generated quantities {
  // An exact draw from the conditional of the trend's coefficients and the
  // latent vector given mu, alpha, rho and y_mean, by pathwise
  // conditioning: a prior draw (beta, f) moved by the data. The C++ factors
  // K by Cholesky, pivoted and truncated where K is singular to working
  // precision, and never inverts K.
  vector[P] beta;
  vector[T] interval;
  {
    matrix[T, T] K = kernel_cov(t, kernel, period, alpha, rho, alpha_periodic, rho_periodic);
    matrix[T, T] K_trend = K + tcrossprod(diag_post_multiply(H, beta_sd));
    matrix[N, N] C = add_diag(quad_form_sym(K_trend, x'), square(y_sigma));
    vector[P] beta_prior = to_vector(normal_rng(beta_mean, beta_sd));
    vector[T] f = multi_normal_rng(rep_vector(mu, T), K) + H * beta_prior;
    vector[N] e = to_vector(normal_rng(rep_vector(0, N), y_sigma));
    vector[T] u = x' * mdivide_left_spd(C, y_mean - x * f - e);
    beta = beta_prior + square(beta_sd) .* (H' * u);
    interval = f + K_trend * u;
  }
}
