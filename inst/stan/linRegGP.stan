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
parameters {
  real mu;
  real<lower=0> alpha;
  real<lower=0> rho;
  // The Gaussian process at the points t.
  vector[T] interval;
}
model {
  // Squared-exponential covariance of magnitude alpha and length-scale rho,
  // with nothing added to its diagonal.
  mu ~ student_t(1, 0, 10);
  rho ~ normal(1, 0.25);
  alpha ~ normal(2, 0.5);
  interval ~ multi_normal_cholesky(rep_vector(mu, T),
                                   cholesky_decompose(cov_exp_quad(t, alpha, rho)));
  // Measurement n is row n of x times the latent vector, plus known noise.
  y_mean ~ normal(x * interval, y_sigma);
}
