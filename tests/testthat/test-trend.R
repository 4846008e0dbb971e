# A drifting series: a line plus a small wiggle on 30 unit cells, seen
# through 40 windows of 1 to 4 cells.
drift_slope <- 0.15
drift_truth <- function(t) 2 + drift_slope * t + 0.4 * sin(t / 3)

drift_data <- function() {
  # R's default generators, whatever an earlier test chose.
  old <- RNGkind("Mersenne-Twister", "Inversion", "Rejection")
  on.exit(RNGkind(old[1], old[2], old[3]))
  set.seed(3)
  t <- 0:29
  starts <- sample(1:27, 40, TRUE)
  ends <- pmin(starts + sample(0:3, 40, TRUE), 30)
  x <- matrix(0, 40, 30)
  for (i in 1:40) x[i, starts[i]:ends[i]] <- 1 / (ends[i] - starts[i] + 1)
  y <- drop(x %*% drift_truth(t)) + stats::rnorm(40, 0, 0.1)
  latent_data(y, rep(0.1, 40), x, t)
}

drift_fits <- new.env()
drift_fit <- function(model, trend = 1) {
  key <- paste(model, paste(deparse(trend), collapse = ""))
  if (is.null(drift_fits[[key]])) {
    drift_fits[[key]] <- suppressWarnings(
      fit_latent(drift_data(), model = model, trend = trend, chains = 2,
                 iter = 400, cores = 1, seed = 5, refresh = 0))
  }
  drift_fits[[key]]
}

test_that("a linear trend recovers the drift's slope, in the curve and beyond", {
  d <- drift_data()
  for (model in c("marginal", "basis")) {
    fit <- drift_fit(model)
    s <- summary(fit)
    beta <- s[s$variable == "beta[1]", ]
    # The slope per unit of u = (t - 14.5) / 14.5.
    slope <- drift_slope * 14.5
    expect_true(beta$q5 < slope && slope < beta$q95, info = model)
    expect_identical(s$variable[4], "beta[1]")
    expect_identical(s$variable[5], "interval[1]")
    # The curve's draws include the trend: their bands hold the truth.
    curve <- s[startsWith(s$variable, "interval["), ]
    truth <- drift_truth(0:29)
    expect_gt(mean(curve$q5 < truth & truth < curve$q95), 0.8)
    # Beyond the data the curve follows the line, where a constant mean
    # reverts to mu.
    set.seed(1)
    ahead <- predict(fit, newt = c(36, 40), ndraws = 200)
    expect_true(all(ahead$q5 < drift_truth(c(36, 40)) &
                      drift_truth(c(36, 40)) < ahead$q95), info = model)
    expect_gt(ahead$mean[2], 7)
    draws <- posterior_curve(fit, newt = c(36, 40), ndraws = 50)
    expect_identical(dim(draws), c(50L, 2L))
    out <- capture.output(print(fit))
    expect_true(any(grepl(paste("Trend: linear, mu + beta[1] u with",
                                "u = (t - 14.5) / 14.5"), out, fixed = TRUE)),
                info = model)
    priors <- prior_summary(fit)
    expect_identical(priors$parameter, c("mu", "alpha", "rho", "beta[1]"))
    expect_identical(priors$family[4], "normal")
  }
})

test_that("the trend's conditional is the dense Gaussian one", {
  # N < T solves in N-space, N >= T in T-space; the trend enters through
  # the prior covariance K + H B H' and mean mu + H beta_mean.
  set.seed(7)
  cases <- list(list(N = 4, T = 9), list(N = 12, T = 5))
  for (size in cases) {
    t <- sort(stats::runif(size$T, 0, 6))
    x <- matrix(stats::runif(size$N * size$T), size$N)
    data <- list(N = size$N, T = size$T, y_mean = stats::rnorm(size$N),
                 y_sigma = stats::runif(size$N, 0.2, 0.5), x = x, t = t)
    points <- c(t[2], 2.5, 7)
    h <- cbind(t / 3, cos(t))
    trend <- list(H = h, at = cbind(points / 3, cos(points)),
                  mean = c(0.3, -0.2), sd = c(1.5, 0.7))
    theta <- c(mu = 0.4, alpha = 1.1, rho = 1.3)
    got <- Dalvenor:::latent_conditional(data, theta[["mu"]],
                                         theta[["alpha"]], theta[["rho"]],
                                         points, covariance = TRUE,
                                         trend = trend)
    all <- c(t, points)
    h_all <- rbind(h, trend$at)
    prior <- theta[["alpha"]]^2 *
      exp(-outer(all, all, "-")^2 / (2 * theta[["rho"]]^2)) +
      h_all %*% diag(trend$sd^2) %*% t(h_all)
    mean <- theta[["mu"]] + drop(h_all %*% trend$mean)
    fitted <- seq_len(size$T)
    new <- size$T + seq_along(points)
    cross <- prior[new, fitted] %*% t(x)
    C <- x %*% prior[fitted, fitted] %*% t(x) + diag(data$y_sigma^2)
    gap <- data$y_mean - x %*% mean[fitted]
    expect_equal(got$mean, drop(mean[new] + cross %*% solve(C, gap)),
                 tolerance = 1e-8, info = size$N)
    expect_equal(got$covariance,
                 prior[new, new] - cross %*% solve(C, t(cross)),
                 tolerance = 1e-8, info = size$N)
    beta_cross <- diag(trend$sd^2) %*% t(h) %*% t(x)
    expect_equal(got$beta_mean,
                 drop(trend$mean + beta_cross %*% solve(C, gap)),
                 tolerance = 1e-8, info = size$N)
  }
})

test_that("covariates name their coefficients and are needed at new points", {
  d <- drift_data()
  forcing <- cbind(forcing = 0:29 / 10)
  fit <- drift_fit("marginal", forcing)
  s <- summary(fit)
  # The forcing is the drift: 1.5 per unit of it.
  beta <- s[s$variable == "beta[1]", ]
  expect_true(beta$q5 < 1.5 && 1.5 < beta$q95)
  expect_true(any(grepl("Trend: covariates in the mean, mu + beta[1] forcing",
                        capture.output(print(fit)), fixed = TRUE)))
  expect_error(predict(fit, newt = 35),
               paste("This fit's trend has covariates (forcing), so the",
                     "curve at `newt` needs them there: give `trend_at`, a",
                     "matrix with one row per point of `newt` and 1",
                     "columns."), fixed = TRUE)
  set.seed(2)
  ahead <- predict(fit, newt = c(35, 40), ndraws = 200,
                   trend_at = cbind(c(3.5, 4)))
  expect_true(all(ahead$q5 < drift_truth(c(35, 40)) &
                    drift_truth(c(35, 40)) < ahead$q95))
  # Priors set by the user reach the model and the summary.
  mode <- fit_latent(d, method = "optimizing", seed = 1, refresh = 0,
                     trend = forcing,
                     prior = latent_priors(beta = normal(1.5, 0.01)))
  expect_equal(unname(mode$stanfit$par["beta[1]"]), 1.5, tolerance = 0.02)
  priors <- prior_summary(mode)
  expect_identical(priors$source[4], "user")
  expect_identical(priors$prior[4], "normal(1.5, 0.01)")
  # At the mode the curve is the conditional mean, with the trend.
  at_mode <- predict(mode, newt = c(35, 40), trend_at = cbind(c(3.5, 4)))
  expect_true(all(abs(at_mode$mean - drift_truth(c(35, 40))) <
                    3 * at_mode$sd))
})

test_that("bad trends stop before any C++ runs, naming the argument", {
  d <- drift_data()
  forcing <- cbind(forcing = 0:29 / 10)
  good <- list(data = d, method = "optimizing", refresh = 0)
  expect_errors(fit_latent, good, list(
    degree = bad(paste("`trend` must be 0 (a constant mean), 1 (linear in",
                       "t), 2 (quadratic) or a numeric matrix of covariates",
                       "with one row per point (got 3)."), trend = 3),
    text = bad(paste("`trend` must be 0 (a constant mean), 1 (linear in",
                     "t), 2 (quadratic) or a numeric matrix of covariates",
                     "with one row per point (got a character vector of",
                     "length 1)."), trend = "linear"),
    rows = bad(paste("`trend` must have one row per point (it has 29; `t`",
                     "has 30)."), trend = forcing[-1, , drop = FALSE]),
    missing = bad("`trend` must be finite (row 4, column 1 is NA).",
                  trend = replace(forcing, 4, NA)),
    constant = bad(paste("`trend` column 1 (ones) is collinear with the",
                         "constant mean or the columns before it at the 30",
                         "points; drop it, mu is the intercept."),
                   trend = cbind(ones = rep(2, 30))),
    collinear = bad(paste("`trend` column 2 (twice) is collinear with the",
                          "constant mean or the columns before it at the 30",
                          "points; drop it, mu is the intercept."),
                    trend = cbind(forcing, twice = 1 + 2 * forcing[, 1])),
    joint = bad(paste("The joint model has a constant mean, so `trend` must",
                      "be 0; use model = \"marginal\" or \"basis\" for a",
                      "trend."), model = "joint", trend = 1),
    no_trend = bad(paste("`prior` sets `beta`, the trend's coefficients, but",
                         "the fit has no trend; give `trend` as well."),
                   prior = latent_priors(beta = normal(0, 1))),
    count = bad(paste("`beta` must be one normal() prior for every",
                      "coefficient or a list of 2 (got 3)."), trend = 2,
                prior = latent_priors(beta = rep(list(normal(0, 1)), 3)))
  ))
  expect_error(latent_priors(beta = student_t(3, 0, 1)),
               paste("`beta` must be a normal() prior or a list of them, one",
                     "per coefficient of the trend (got student_t(3, 0, 1))."),
               fixed = TRUE)
  fit <- drift_fit("marginal")
  expect_error(predict(fit, newt = 35, trend_at = cbind(1)),
               paste("`trend_at` applies only to a trend of covariates; this",
                     "fit's linear trend is computed at any `newt`."),
               fixed = TRUE)
  covariates <- drift_fit("marginal", forcing)
  expect_error(predict(covariates, newt = 35, trend_at = cbind(1, 2)),
               "`trend_at` must have 1 columns, as the fit's trend (it has 2).",
               fixed = TRUE)
  expect_error(predict(covariates, newt = 35:36, trend_at = cbind(c(NaN, 1))),
               "`trend_at` must be finite (row 1, column 1 is NaN).",
               fixed = TRUE)
})
