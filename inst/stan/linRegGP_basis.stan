// A latent vector over the points t, seen only through known linear
// combinations x of it, each measured with a known standard deviation.
data {
  int<lower=1> N;
  int<lower=1> T;
  vector[N] y_mean;
  vector[N] y_sigma;
  real t[T];
  matrix[N, T] x;
  // Prior settings of the reference model: read and checked, not used here.

  int<lower=0> mu_df;
  real mu_mean;
  real<lower=0> mu_sd;
  real rho_mean;
  real<lower=0> rho_sd;
  real alpha_mean;
  real<lower=0> alpha_sd;
  // Priors: family 1 normal(p[2], p[3]), 2 student_t(p[1], p[2], p[3]),
  // 3 inv_gamma(p[1], p[3]); those of alpha and rho truncated at 0.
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
  // The basis domain [t_centre - c * t_half_width, t_centre + c * t_half_width]
  // over the cells and every prediction point; c = 0 or M = 0 chooses by
  // the rule below. Both are the smooth part's: kernel 4 uses neither.
  real t_centre;
  real<lower=0> t_half_width;
  real<lower=0> c;
  int<lower=0> M;
  // A trend in the mean: P covariates H over the points (P = 0 for none),
  // coefficients beta ~ normal(beta_mean, beta_sd), integrated out with the
  // basis coefficients as P more columns of fixed prior variance.
  int<lower=0> P;
  matrix[T, P] H;
  vector[P] beta_mean;
  vector<lower=0>[P] beta_sd;
}
transformed data {
  // Each prior must be proper, every point inside [t_centre - t_half_width,
  // t_centre + t_half_width], the data and the trend finite, with
  // y_sigma > 0 and beta_sd > 0.
  check_prior("mu", mu_family, mu_prior);
  check_prior("alpha", alpha_family, alpha_prior);
  check_prior("rho", rho_family, rho_prior);
  check_kernel(kernel, period);
  if (kernel == 5) check_prior("alpha_periodic", alpha_periodic_family, alpha_periodic_prior);
  if (kernel == 5) check_prior("rho_periodic", rho_periodic_family, rho_periodic_prior);
  check_domain(t, t_centre, t_half_width);
  check_data(y_mean, y_sigma, x);
  check_trend(H, beta_mean, beta_sd);
  // The rule for the smooth part: L >= 1.2 S and L >= S + b rho_hi;
  // omega_M rho_lo >= k pi / 2, with the prior's 1 % and 99 % quantiles of
  // rho. For se b = 2.75 and k = 3.5 (4 for N >= 1000); for matern32
  // 3.28 and 48.21 (153.3), for matern52 3.115 and 17.61 (38.18).
  real rho_lo = prior_quantile(rho_family, rho_prior, 0.01);
  real rho_hi = prior_quantile(rho_family, rho_prior, 0.99);
  real L = c > 0 ? c * t_half_width : fmax(1.2 * t_half_width, t_half_width + reach_b(kernel) * rho_hi);
  int M_used = kernel == 4 ? 0 : M > 0 ? M : to_int(ceil(reach_k(kernel, N) * L / rho_lo));
  vector[M_used] omega = linspaced_vector(M_used, 1, M_used) * pi() / (2 * L);
  // The periodic part's series, cut where the weights q_j^2 past it at the
  // 1 % quantile of its rho (rho_periodic for kernel 5) sum to at most the
  // share the sines leave out, erfc(k pi / (2 sqrt 2)): a constant, then
  // cos and sin of j omega_0 (t - t_centre), omega_0 = 2 pi / period.
  int J = kernel >= 4 ? harmonics(prior_quantile(kernel == 5 ? rho_periodic_family : rho_family, kernel == 5 ? rho_periodic_prior : rho_prior, 0.01), N) : 0;
  matrix[T, (kernel >= 4 ? 1 + 2 * J : 0) + M_used] Phi = append_col(periodic_columns(t, t_centre, period, J), sine_columns(t, t_centre, L, omega));
  matrix[N, cols(Phi)] B = x * Phi;
  matrix[N, P] x_H = x * H;
}
parameters {
  real mu;
  real<lower=0> alpha;
  real<lower=0> rho;
  // The periodic part of the sum kernel, with kernel 5 only.
  real<lower=0> alpha_periodic[kernel == 5];
  real<lower=0> rho_periodic[kernel == 5];
}
model {
  // The latent vector integrated out under its basis expansion
  // f = mu + H beta + Phi (sqrt(S) .* z), z ~ normal(0, 1), with the trend:
  // [x H, B] are the columns, d = [beta_sd, sqrt(S)] their prior scales. The
  // C++ works in (P + M)-space: I + diag(d) [x H, B]' diag(y_sigma)^-2 [x H, B]
  // diag(d), factored once per evaluation, with the closed-form gradient as
  // one node. S: the periodic part's alpha^2 q_j^2 (q_0^2 = I_0(z) exp(-z),
  // q_j^2 = 2 I_j(z) exp(-z), z = rho^-2), then the smooth part's spectral
  // density at omega, for se alpha^2 sqrt(2 pi) rho exp(-rho^2 omega^2 / 2).
  vector[cols(Phi)] S = column_variances(kernel, J, omega, alpha, rho, alpha_periodic, rho_periodic);
  mu ~ prior(mu_family, mu_prior);
  alpha ~ prior(alpha_family, alpha_prior);
  rho ~ prior(rho_family, rho_prior);
  if (kernel == 5) alpha_periodic ~ prior(alpha_periodic_family, alpha_periodic_prior);
  if (kernel == 5) rho_periodic ~ prior(rho_periodic_family, rho_periodic_prior);
  y_mean ~ multi_normal(mu * (x * rep_vector(1, T)) + x_H * beta_mean,
                        add_diag(tcrossprod(diag_post_multiply(append_col(x_H, B), append_row(beta_sd, sqrt(S)))), square(y_sigma)));
}
generated quantities {
  // An exact draw of the trend's coefficients and the latent vector from
  // their conditional given mu, alpha, rho and y_mean under the basis
  // expansion: z ~ N(w, Q^-1) with the Q of the model block, drawn as
  // w + R^-1 e, Q = R'R, e ~ normal(0, 1); its first P entries scale beta.
  vector[P] beta;
  vector[T] interval;
  {
    vector[P + cols(Phi)] d = append_row(beta_sd, sqrt(column_variances(kernel, J, omega, alpha, rho, alpha_periodic, rho_periodic)));
    matrix[N, P + cols(Phi)] B_trend = append_col(x_H, B);
    matrix[P + cols(Phi), P + cols(Phi)] Q = add_diag(quad_form_diag(crossprod(diag_pre_multiply(inv(y_sigma), B_trend)), d), 1);
    vector[P + cols(Phi)] w = mdivide_left_spd(Q, d .* (B_trend' * ((y_mean - mu * (x * rep_vector(1, T)) - x_H * beta_mean) ./ square(y_sigma))));
    vector[P + cols(Phi)] z = multi_normal_rng(w, inverse_spd(Q));
    beta = beta_mean + beta_sd .* head(z, P);
    interval = mu + H * beta + Phi * (tail(d, cols(Phi)) .* tail(z, cols(Phi)));
  }
}
