# Posterior means by direct integration: `interval` integrates out of the
# Gaussian model (y | mu, alpha, rho is normal with mean mu * x 1 and
# covariance x K x' + diag(y_sigma^2)), and mu, alpha and rho are integrated
# on a grid (midpoints in alpha and rho) under the priors of the data's
# prior settings (with the defaults, the reference model's fixed priors).
# Given the hyperparameters, E[interval] = mu 1 + K x' S^-1 (y - mu x 1).
grid_posterior_means <- function(d, n = 50) {
  alpha <- (seq_len(n) - 0.5) * 4 / n
  rho <- (seq_len(n) - 0.5) * 2 / n
  mu <- seq(-20, 20, by = 0.05)
  ones <- drop(d$x %*% rep(1, d$T))
  cells <- expand.grid(alpha = alpha, rho = rho)
  log_weight <- matrix(0, nrow(cells), length(mu))
  fixed_part <- matrix(0, nrow(cells), d$T)
  mu_part <- fixed_part
  for (i in seq_len(nrow(cells))) {
    K <- cells$alpha[i]^2 *
      exp(-outer(d$t, d$t, "-")^2 / (2 * cells$rho[i]^2))
    S <- d$x %*% K %*% t(d$x) + diag(d$y_sigma^2)
    R <- chol(S)
    solve_S <- function(b) backsolve(R, forwardsolve(t(R), b))
    S_y <- solve_S(d$y_mean)
    S_ones <- solve_S(ones)
    quadratic <- sum(d$y_mean * S_y) - 2 * mu * sum(ones * S_y) +
      mu^2 * sum(ones * S_ones)
    log_weight[i, ] <- -sum(log(diag(R))) - quadratic / 2 +
      stats::dt((mu - d$mu_mean) / d$mu_sd, d$mu_df, log = TRUE) +
      stats::dnorm(cells$alpha[i], d$alpha_mean, d$alpha_sd, log = TRUE) +
      stats::dnorm(cells$rho[i], d$rho_mean, d$rho_sd, log = TRUE)
    K_xt <- K %*% t(d$x)
    fixed_part[i, ] <- K_xt %*% S_y
    mu_part[i, ] <- 1 - K_xt %*% S_ones
  }
  w <- exp(log_weight - max(log_weight))
  w <- w / sum(w)
  w_cell <- rowSums(w)
  w_mu <- drop(w %*% mu)
  c(mu = sum(w_mu), alpha = sum(w_cell * cells$alpha),
    rho = sum(w_cell * cells$rho),
    stats::setNames(drop(w_cell %*% fixed_part + w_mu %*% mu_part),
                    sprintf("interval[%d]", seq_len(d$T))))
}

