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
  draws <- posterior_curve(fixed_fit(theta, 4000), newt = new)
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
  # Singular to working precision (whether the plain Cholesky factorisation
  # fails on it depends on the rounding of the route taken).
  expect_lt(min(eigen(s, symmetric = TRUE, only.values = TRUE)$values),
            1e-12 * max(diag(s)))
  factor <- Dalvenor:::psd_factor(s)
  expect_equal(crossprod(factor), s, tolerance = 1e-10)
  set.seed(2)
  draws <- posterior_curve(fixed_fit(theta, 200), newt = close)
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
    expect_identical(dim(posterior_curve(fit, newt = new, ndraws = 10)),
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
  expect_error(posterior_curve(tiny_mode(), newt = 1),
               "posterior_curve() needs posterior draws, but this fit is a posterior mode alone (method = \"optimizing\").",
               fixed = TRUE)
  expect_error(posterior_curve(fit, newdata = 1),
               "`newdata` is not an argument of posterior_curve().",
               fixed = TRUE)
})

# The conditional by a third route: as y_sigma goes to 0, the data become
# the exact constraints x f = y, that is A f = b with A the orthonormal rows
# V' of x's singular value decomposition (b = D^-1 U' y), so that the
# conditional needs only the small, well-conditioned A K A'.
conditional_by_constraints <- function(d, mu, alpha, rho, new) {
  kernel <- function(a, b) alpha^2 * exp(-outer(a, b, "-")^2 / (2 * rho^2))
  t <- as.vector(d$t)
  svd_x <- svd(d$x)
  kept <- svd_x$d > 1e-10 * svd_x$d[1]
  a <- t(svd_x$v[, kept, drop = FALSE])
  b <- drop(crossprod(svd_x$u[, kept, drop = FALSE], d$y_mean)) /
    svd_x$d[kept]
  k_new <- kernel(new, t) %*% t(a)
  inverse <- solve(a %*% kernel(t, t) %*% t(a))
  list(mean = drop(mu + k_new %*% inverse %*% (b - mu * rowSums(a))),
       covariance = kernel(new, new) - k_new %*% inverse %*% t(k_new))
}

test_that("the conditional is sound at tiny noise, in either space", {
  d <- tiny_data()
  tiny <- latent_data(d$y_mean, rep(1e-8, d$N), d$x, d$t)
  # C of the first is not positive definite to working precision.
  expect_error(chol(tiny$x %*% (1.5^2 * exp(-outer(tiny$t, tiny$t, "-")^2 /
                                              (2 * 0.8^2))) %*% t(tiny$x) +
                      diag(1e-16, tiny$N)))
  few <- latent_data(y_mean = c(1, 2.5), y_sigma = c(1e-8, 1e-8),
                     x = rbind(c(0.5, 0.5, 0, 0), c(0, 0, 0.5, 0.5)),
                     t = c(0.5, 1.5, 2.5, 3.5))
  new <- c(-1, 0.5, 2.3, 4, 9)
  for (case in list(list(data = tiny, label = "N >= T"),
                    list(data = few, label = "N < T"))) {
    expected <- conditional_by_constraints(case$data, 0.7, 1.5, 0.8, new)
    got <- Dalvenor:::latent_conditional(case$data, 0.7, 1.5, 0.8, new,
                                         covariance = TRUE)
    expect_equal(got$mean, expected$mean, tolerance = 1e-6,
                 label = case$label)
    expect_equal(got$covariance, expected$covariance, tolerance = 1e-6,
                 label = case$label)
  }
  # alpha^2 underflowing leaves K of rank 0: the curve is mu.
  flat <- Dalvenor:::latent_conditional(tiny, 0.7, 1e-200, 0.8, new)
  expect_identical(flat, list(mean = rep(0.7, 5), variance = numeric(5)))
  # The two spaces agree where both apply.
  parts <- function(space) {
    kernel <- function(a, b) 1.5^2 * exp(-outer(a, b, "-")^2 / (2 * 0.8^2))
    residual <- as.vector(few$y_mean) - 0.7 * rowSums(few$x)
    p <- space(few, kernel, residual, new)
    list(mean = p$shift, covariance = crossprod(p$f) - crossprod(p$e))
  }
  few$y_sigma[] <- 0.3
  expect_equal(parts(Dalvenor:::t_space_parts),
               parts(Dalvenor:::n_space_parts), tolerance = 1e-10)

  # The mode's curve and predict() take the same sound route.
  names <- c("mu", "alpha", "rho", sprintf("interval[%d]", seq_len(d$T)))
  values <- c(0.7, 1.5, 0.8, rep(0, d$T))
  result <- list(par = stats::setNames(values, names),
                 theta_tilde = matrix(values, 1, dimnames = list(NULL, names)),
                 return_code = 0L)
  mode <- Dalvenor:::new_latent_fit(result, tiny, "marginal", "optimizing",
                                    quote(fit_latent()))
  at_t <- conditional_by_constraints(tiny, 0.7, 1.5, 0.8, as.vector(d$t))
  expect_equal(summary(mode)$mean[-(1:3)], at_t$mean, tolerance = 1e-6)
  p <- predict(mode, newt = new)
  expected <- conditional_by_constraints(tiny, 0.7, 1.5, 0.8, new)
  expect_equal(p$sd, sqrt(diag(expected$covariance)), tolerance = 1e-6)
})

test_that("predictions beyond the stated limits are refused up front", {
  fit <- fixed_fit(theta, 4000)
  grid <- seq(0, 40, length.out = 2000)
  expect_error(posterior_curve(fit, newt = grid), paste0(
    "^Joint draws of the curve \\(4,000 draws x 2,000 points\\) would take ",
    "about [0-9.]+ (s|min|h) and 160 MB of memory here, beyond the limits: ",
    "60 s of work \\(options\\(Dalvenor.prediction_seconds\\)\\) and the ",
    "[0-9.]+ [kMGT]?B of memory\\. Use fewer points or draws \\(`ndraws`\\), ",
    "or predict\\(\\) for pointwise summaries\\.$"))
  # Pointwise summaries need no factorisation at the points.
  set.seed(5)
  expect_identical(dim(predict(fit, newt = grid, ndraws = 20)), c(2000L, 6L))
  # Memory alone: the draws x columns result and the working bytes.
  expect_error(
    Dalvenor:::check_prediction(Dalvenor:::prediction_kinds$joint, 10, 100,
                                0, 2e5, memory = 1e5),
    "(10 draws x 100 points) would take about 0 s and 208 kB of memory here, beyond the limits: 60 s of work (options(Dalvenor.prediction_seconds)) and the 100 kB of memory.",
    fixed = TRUE)
  old <- options(Dalvenor.prediction_seconds = 1e-6)
  on.exit(options(old))
  calls <- list(
    "Pointwise draws of the curve (20 draws x 2,000 points)" =
      function() predict(fit, newt = grid, ndraws = 20),
    "Expected measurements (4,000 draws x 5,000 measurements)" =
      function() posterior_epred(fit, newdata = matrix(0.125, 5000, 8)))
  for (start in names(calls)) {
    expect_error(calls[[start]](), paste(start, "would take about"),
                 fixed = TRUE, info = start)
  }
  options(Dalvenor.prediction_seconds = 0)
  expect_error(predict(fit, newt = 1, ndraws = 2),
               "`options(Dalvenor.prediction_seconds)` must be positive (element 1 is 0).",
               fixed = TRUE)
})

test_that("posterior_epred() gives draws x measurements of x %*% interval", {
  d <- tiny_data()
  kinds <- c(lapply(stats::setNames(nm = fitted_models()), tiny_fit),
             list(approximate = tiny_mode(draws = 30),
                  variational = suppressWarnings(fit_latent(
                    d, method = "vb", seed = 3, refresh = 0, iter = 500,
                    output_samples = 40))))
  weekly <- window_weights(c(0, 4), c(4, 8), 0:8)
  for (kind in names(kinds)) {
    fit <- kinds[[kind]]
    interval <- as.matrix(fit)[, sprintf("interval[%d]", 1:8)]
    epred <- posterior_epred(fit)
    expect_identical(dim(epred), c(nrow(interval), 13L), label = kind)
    expect_equal(epred, unname(interval %*% t(d$x)), label = kind)
    expect_equal(colMeans(epred), unname(fitted(fit)), label = kind)
    expect_equal(posterior_epred(fit, newdata = weekly),
                 unname(interval %*% t(weekly)), label = kind)
    expect_identical(dim(posterior_epred(fit, ndraws = 5)), c(5L, 13L))
  }
  fit <- kinds[[1]]
  expect_errors(posterior_epred, list(object = fit), list(
    "newdata columns" = bad("`newdata` must be a numeric matrix of weights with one column per fitted point (8), as window_weights() gives for new windows over the same cells (got a matrix with 3 columns).",
        newdata = matrix(1, 2, 3)),
    "newdata a vector" = bad("`newdata` must be a numeric matrix of weights with one column per fitted point (8), as window_weights() gives for new windows over the same cells (got a numeric vector of length 8).",
        newdata = rep(1, 8)),
    "newdata NA" = bad("`newdata` must be finite (row 2, column 1 is NA).",
        newdata = rbind(rep(1, 8), c(NA, rep(1, 7)))),
    "newdata empty" = bad("`newdata` must have at least one row.",
        newdata = matrix(0, 0, 8)),
    "newt" = bad("`newt` is not an argument of posterior_epred(), which gives the expected measurements; the curve at new points is posterior_curve(fit, newt).",
        newt = 1),
    "unknown argument" = bad("`points` is not an argument of posterior_epred().",
        points = 1)
  ))
  expect_error(posterior_epred(tiny_mode()),
               "posterior_epred() needs posterior draws, but this fit is a posterior mode alone (method = \"optimizing\").",
               fixed = TRUE)
  # bayesplot takes the draws as predictive draws of the measurements.
  skip_if_not_installed("bayesplot")
  expect_s3_class(bayesplot::ppc_intervals(as.vector(d$y_mean), epred),
                  "ggplot")
})
