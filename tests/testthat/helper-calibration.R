# Simulation-based calibration (Talts et al. 2018): parameters drawn from
# the priors the fit is given, a curve from the Gaussian process with them,
# measurements from the curve; if the fit samples the posterior of that
# generative model, each truth's rank among the fit's draws is uniform.
# bench/calibration.R reads these too.

# 14 unit cells seen through 12 windows of one to four cells, measured with
# a known sd: small enough that a fit takes a fraction of a second.
calibration_design <- function() {
  edges <- 0:14
  start <- c(0, 1, 2.5, 3, 5, 6, 6.5, 8, 9, 10, 11, 12)
  width <- c(2, 3, 1, 4, 2, 1, 3, 2, 4, 1, 3, 2)
  list(edges = edges, t = (head(edges, -1) + tail(edges, -1)) / 2,
       x = window_weights(start, start + width, edges),
       y_sigma = rep(0.3, length(start)))
}

# The priors the fit is given, stated so that they do not depend on the
# simulated measurements; rho's spans the cells' spacing to their span.
calibration_priors <- function(case, design, beta_sd = 1) {
  latent_priors(mu = normal(0, 1), alpha = normal(0, 1),
                rho = Dalvenor:::length_scale_prior(design$t),
                beta = if (case$trend == 1) normal(0, beta_sd))
}

# The cases: each model's kernel and trend, and the quantities ranked
# (cells near an end and in the middle, where the trend and the kernel
# show differently).
calibration_cases <- list(
  linear = list(kernel = "se", trend = 1,
                quantities = c("mu", "alpha", "rho", "beta[1]",
                               "interval[2]", "interval[8]")),
  matern32 = list(kernel = "matern32", trend = 0,
                  quantities = c("mu", "alpha", "rho", "interval[2]",
                                 "interval[8]"))
)

# One draw from a prior, written out per family rather than through the
# package's quantile functions, so that the fit's densities are checked
# against an independent sampler; alpha and rho are truncated at 0.
draw_prior <- function(prior, positive) {
  value <- switch(prior$family,
    normal = stats::rnorm(1, prior$location, prior$scale),
    student_t = prior$location + prior$scale * stats::rt(1, prior$df),
    inv_gamma = prior$scale / stats::rgamma(1, prior$shape))
  if (positive && value <= 0) draw_prior(prior, positive) else value
}

# The truth of one replication and the data it made.
simulate_calibration <- function(case, design, priors) {
  theta <- vapply(c(mu = "mu", alpha = "alpha", rho = "rho"), function(p) {
    draw_prior(priors[[p]], positive = p != "mu")
  }, numeric(1))
  mean <- rep(theta[["mu"]], length(design$t))
  beta <- NULL
  if (case$trend == 1) {
    beta <- c("beta[1]" = draw_prior(priors$beta, positive = FALSE))
    # The fit's linear column: t scaled to [-1, 1] over the cells.
    u <- (design$t - mean(range(design$t))) / (diff(range(design$t)) / 2)
    mean <- mean + beta[[1]] * u
  }
  K <- Dalvenor:::kernel_covariance(Dalvenor:::new_kernel(case$kernel),
                                    theta[c("alpha", "rho")], design$t,
                                    design$t)
  # A small jitter draws from K, which may be singular to working precision.
  jitter <- diag(1e-8 * theta[["alpha"]]^2, length(design$t))
  curve <- mean + drop(t(chol(K + jitter)) %*% stats::rnorm(length(design$t)))
  names(curve) <- sprintf("interval[%d]", seq_along(curve))
  y <- drop(design$x %*% curve) + stats::rnorm(nrow(design$x), 0,
                                               design$y_sigma)
  list(truth = c(theta, beta, curve),
       data = latent_data(y, design$y_sigma, design$x, design$t))
}

# Draws kept per fit: ranks run from 0 to this, 100 values in 10 bins.
calibration_draws <- 99

# The rank of each truth among `draws` kept draws of one fit: one chain,
# thinned so that the kept draws are nearly independent.
calibration_ranks <- function(case, design, priors, fit_priors = priors,
                              draws = calibration_draws, thin = 6,
                              warmup = 200) {
  sim <- simulate_calibration(case, design, priors)
  fit <- suppressWarnings(fit_latent(
    sim$data, model = "marginal", chains = 1, cores = 1,
    iter = warmup + draws * thin, warmup = warmup, thin = thin,
    prior = fit_priors, trend = case$trend, kernel = case$kernel,
    seed = sample.int(.Machine$integer.max, 1), refresh = 0))
  kept <- as.matrix(fit)[, case$quantities, drop = FALSE]
  vapply(case$quantities, function(q) sum(kept[, q] < sim$truth[[q]]),
         numeric(1))
}

# Replications x quantities of ranks, for one case.
run_calibration <- function(case, replications, seed, beta_sd = 1,
                            fit_beta_sd = beta_sd, ...) {
  design <- calibration_design()
  priors <- calibration_priors(case, design, beta_sd)
  fit_priors <- calibration_priors(case, design, fit_beta_sd)
  set.seed(seed)
  t(vapply(seq_len(replications), function(i) {
    calibration_ranks(case, design, priors, fit_priors, ...)
  }, numeric(length(case$quantities))))
}

# A p-value below which a quantity fails: 1 % shared by all the quantities
# checked together, so that a calibrated model passes.
calibration_threshold <- function(cases = calibration_cases, level = 0.01) {
  level / sum(lengths(lapply(cases, `[[`, "quantities")))
}

# Counts of ranks (0 to `draws`) in `bins` equal bins, bins x quantities.
rank_bins <- function(ranks, draws = calibration_draws, bins = 10) {
  apply(ranks, 2, function(r) tabulate(floor(r * bins / (draws + 1)) + 1,
                                       bins))
}

# Chi-square p-values of uniform ranks, per quantity.
rank_uniformity <- function(ranks, ...) {
  apply(rank_bins(ranks, ...), 2, function(counts) {
    stats::chisq.test(counts)$p.value
  })
}
