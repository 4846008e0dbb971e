# The curve at new points by another route than the package's: the
# posterior of the curve at t in information form (through K^-1, fine for
# these well-spaced points), then the prior conditional of the new points
# given the curve at t.
conditional_by_information <- function(d, mu, alpha, rho, new) {
  kernel <- function(a, b) alpha^2 * exp(-outer(a, b, "-")^2 / (2 * rho^2))
  t <- as.vector(d$t)
  precision <- 1 / as.vector(d$y_sigma)^2
  k_inv <- solve(kernel(t, t))
  s_t <- solve(k_inv + t(d$x) %*% (precision * d$x))
  m_t <- s_t %*% (k_inv %*% rep(mu, length(t)) +
                    t(d$x) %*% (precision * as.vector(d$y_mean)))
  a <- kernel(new, t) %*% k_inv
  list(mean = drop(mu + a %*% (m_t - mu)),
       covariance = kernel(new, new) - a %*% kernel(t, new) +
         a %*% s_t %*% t(a))
}

# A fit whose draws of the hyperparameters all sit at one value, so that its
# curve draws come from one Gaussian conditional.
fixed_fit <- function(theta, n) {
  d <- tiny_data()
  names <- c("mu", "alpha", "rho", sprintf("interval[%d]", seq_len(d$T)))
  values <- c(theta, rep(0, d$T))
  result <- list(par = stats::setNames(values, names),
                 theta_tilde = matrix(values, n, length(values), byrow = TRUE,
                                      dimnames = list(NULL, names)),
                 log_p = rep(0, n), return_code = 0L)
  Dalvenor:::new_latent_fit(result, d, "joint", "optimizing",
                            quote(fit_latent()))
}

theta <- c(mu = 0.7, alpha = 1.5, rho = 0.8)

test_that("the conditional at new points agrees with the information form", {
  d <- tiny_data()
  new <- c(-1, 2.3, 4, 9)
  expected <- conditional_by_information(d, theta[["mu"]], theta[["alpha"]],
                                         theta[["rho"]], new)
  got <- Dalvenor:::latent_conditional(d, theta[["mu"]], theta[["alpha"]],
                                       theta[["rho"]], new,
                                       covariance = TRUE)
  expect_equal(got$mean, expected$mean, tolerance = 1e-8)
  expect_equal(got$covariance, expected$covariance, tolerance = 1e-8)
  pointwise <- Dalvenor:::latent_conditional(d, theta[["mu"]],
                                             theta[["alpha"]],
                                             theta[["rho"]], new)
  expect_equal(pointwise$variance, diag(expected$covariance),
               tolerance = 1e-8)
  # Far from the data the curve reverts to its prior.
  far <- Dalvenor:::latent_conditional(d, theta[["mu"]], theta[["alpha"]],
                                       theta[["rho"]], 1e4)
  expect_equal(c(far$mean, far$variance), c(0.7, 1.5^2))
})

test_that("joint draws at new points have the conditional covariance", {
  new <- c(-0.5, 1.2, 3.9)
  set.seed(1)
  draws <- posterior_epred(fixed_fit(theta, 4000), newt = new)
  expected <- conditional_by_information(tiny_data(), theta[["mu"]],
                                         theta[["alpha"]], theta[["rho"]],
                                         new)
  # Monte Carlo error of a covariance from 4000 draws: about
  # sqrt(2 / 4000) of the variances, 2.2%.
  scale <- max(diag(expected$covariance))
  expect_lt(max(abs(stats::cov(draws) - expected$covariance)), 0.1 * scale)
  expect_lt(max(abs(colMeans(draws) - expected$mean)),
            5 * sqrt(scale / 4000))
})

test_that("points closer than working precision are drawn as one curve", {
  close <- 3 + c(0, 1e-9, 2e-9, 0.5)
  s <- Dalvenor:::latent_conditional(tiny_data(), theta[["mu"]],
                                     theta[["alpha"]], theta[["rho"]], close,
                                     covariance = TRUE)$covariance
  expect_error(chol(s))
  factor <- Dalvenor:::psd_factor(s)
  expect_equal(crossprod(factor), s, tolerance = 1e-10)
  set.seed(2)
  draws <- posterior_epred(fixed_fit(theta, 200), newt = close)
  expect_false(anyNA(draws))
  expect_lt(max(abs(draws[, 1:3] - draws[, 1])), 1e-6)
  expect_gt(stats::sd(draws[, 1]), 0.01)
})

test_that("predict() summarises the curve's posterior at any points", {
  for (model in fitted_models()) {
    fit <- tiny_fit(model)
    new <- c(8.5, 4.25, -2)
    set.seed(3)
    p <- predict(fit, newt = new)
    expect_named(p, c("t", "mean", "sd", "q5", "q50", "q95"))
    expect_identical(p$t, new)
    # Its mean is the average over the draws of the conditional means, up to
    # Monte Carlo error.
    hyper <- as.matrix(fit)[, c("mu", "alpha", "rho")]
    conditionals <- lapply(seq_len(nrow(hyper)), function(s) {
      Dalvenor:::latent_conditional(fit$data, hyper[s, "mu"],
                                    hyper[s, "alpha"], hyper[s, "rho"], new)
    })
    means <- sapply(conditionals, `[[`, "mean")
    variances <- sapply(conditionals, `[[`, "variance")
    expect_lt(max(abs(p$mean - rowMeans(means)) /
                    sqrt(rowMeans(variances) / nrow(hyper))), 5)
    expect_equal(p$sd, sqrt(rowMeans(variances) + apply(means, 1, var)),
                 tolerance = 0.2)
    # Without newt: the fit's own draws at t.
    at_t <- predict(fit)
    expect_equal(at_t$mean,
                 unname(colMeans(as.matrix(fit)[, sprintf("interval[%d]", 1:8)])))
    expect_identical(dim(posterior_epred(fit, newt = new, ndraws = 10)),
                     c(10L, 3L))
  }
})

test_that("a mode predicts from the conditional there; dates stay dates", {
  mode <- tiny_mode()
  par <- get_stanfit(mode)$par
  p <- predict(mode, newt = c(2.3, 9), probs = 0.975)
  given <- Dalvenor:::latent_conditional(tiny_data(), par[["mu"]],
                                         par[["alpha"]], par[["rho"]],
                                         c(2.3, 9))
  expect_equal(p$mean, given$mean)
  expect_equal(p$q97.5, given$mean + stats::qnorm(0.975) * sqrt(given$variance))

  d <- tiny_data()
  days <- as.Date("2024-05-01") + as.vector(d$t)
  dated <- fit_latent(latent_data(d$y_mean, d$y_sigma, d$x, days),
                      model = "joint", method = "optimizing", seed = 2,
                      refresh = 0)
  new <- as.Date("2024-05-01") + c(2.3, 9)
  expect_identical(predict(dated, newt = new)$t, new)
  expect_equal(predict(dated, newt = new)$mean, p$mean, tolerance = 1e-4)
  expect_error(predict(dated, newt = 3),
               "`newt` must be of the same kind as the fitted `t` (dates; got a numeric vector of length 1).",
               fixed = TRUE)
})

test_that("bad prediction arguments are named", {
  fit <- tiny_fit()
  expect_errors(predict, list(object = fit, newt = 1), list(
    "newt NA" = bad("`newt` must be finite (element 2 is NA).",
        newt = c(1, NA)),
    "newt text" = bad("`newt` must be a numeric vector (got a character vector of length 1).",
        newt = "1"),
    "probs above 1" = bad("`probs` must lie between 0 and 1 (element 1 is 2).",
        probs = 2),
    "too many draws" = bad("`ndraws` must be at most 200, the number of draws (got 500).",
        ndraws = 500),
    "no draws" = bad("`ndraws` must be >= 1 (got 0).", ndraws = 0),
    "unknown argument" = bad("`newdata` is not an argument of predict().",
        newdata = 1)
  ))
  expect_error(predict(tiny_mode(), ndraws = 5),
               "`ndraws` applies only to a fit with draws.", fixed = TRUE)
  expect_error(posterior_epred(tiny_mode(), newt = 1),
               "posterior_epred() needs posterior draws, but this fit is a posterior mode alone (method = \"optimizing\").",
               fixed = TRUE)
})
