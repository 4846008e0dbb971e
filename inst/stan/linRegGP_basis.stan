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
  // The basis domain [t_centre - c * t_half_width, t_centre + c * t_half_width]
  // over the cells and every prediction point; c = 0 or M = 0 chooses by
  // the rule below.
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
  check_domain(t, t_centre, t_half_width);
  check_data(y_mean, y_sigma, x);
  check_trend(H, beta_mean, beta_sd);
  // The rule: L >= 1.2 S and L >= S + 2.75 rho_hi; omega_M rho_lo >= k pi / 2,
  // k = 3.5 (4 for N >= 1000), with the prior's 1 % and 99 % quantiles of rho.
  real rho_lo = prior_quantile(rho_family, rho_prior, 0.01);
  real rho_hi = prior_quantile(rho_family, rho_prior, 0.99);
  real L = c > 0 ? c * t_half_width : fmax(1.2 * t_half_width, t_half_width + 2.75 * rho_hi);
  int M_used = M > 0 ? M : to_int(ceil((N >= 1000 ? 4 : 3.5) * L / rho_lo));
  vector[M_used] omega = linspaced_vector(M_used, 1, M_used) * pi() / (2 * L);
  matrix[T, M_used] Phi;
  for (m in 1:M_used) Phi[, m] = sin(omega[m] * (to_vector(t) - t_centre + L)) / sqrt(L);
  matrix[N, M_used] B = x * Phi;
  matrix[N, P] x_H = x * H;
}
parameters {
  real mu;
  real<lower=0> alpha;
  real<lower=0> rho;
}
model {
  // The latent vector integrated out under its basis expansion
  // f = mu + H beta + Phi (sqrt(S) .* z), z ~ normal(0, 1), with the trend:
  // [x H, B] are the columns, d = [beta_sd, sqrt(S)] their prior scales. The
  // C++ works in (P + M)-space: I + diag(d) [x H, B]' diag(y_sigma)^-2 [x H, B]
  // diag(d), factored once per evaluation, with the closed-form gradient as
  // one node.
  vector[M_used] S = square(alpha) * sqrt(2 * pi()) * rho * exp(-0.5 * square(rho * omega));
  mu ~ prior(mu_family, mu_prior);
  alpha ~ prior(alpha_family, alpha_prior);
  rho ~ prior(rho_family, rho_prior);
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
    vector[P + M_used] d = append_row(beta_sd, sqrt(square(alpha) * sqrt(2 * pi()) * rho * exp(-0.5 * square(rho * omega))));
    matrix[N, P + M_used] B_trend = append_col(x_H, B);
    matrix[P + M_used, P + M_used] Q = add_diag(quad_form_diag(crossprod(diag_pre_multiply(inv(y_sigma), B_trend)), d), 1);
    vector[P + M_used] w = mdivide_left_spd(Q, d .* (B_trend' * ((y_mean - mu * (x * rep_vector(1, T)) - x_H * beta_mean) ./ square(y_sigma))));
    vector[P + M_used] z = multi_normal_rng(w, inverse_spd(Q));
    beta = beta_mean + beta_sd .* head(z, P);
    interval = mu + H * beta + Phi * (tail(d, M_used) .* tail(z, M_used));
  }
}
