test_that("the summary has one row per quantity, the curve labelled with t", {
  d <- tiny_data()
  for (model in fitted_models()) {
    fit <- tiny_fit(model)
    s <- summary(fit)
    expect_named(s, c("variable", "t", "mean", "sd", "q5", "q50", "q95",
                      "rhat", "ess_bulk", "ess_tail"))
    expect_identical(s$variable,
                     c("mu", "alpha", "rho", sprintf("interval[%d]", 1:8)))
    expect_identical(s$t, c(NA, NA, NA, as.vector(d$t)))
    # Each row summarises the draws of the variable it names.
    draws <- as.matrix(fit)
    row <- s[s$variable == "interval[6]", ]
    x <- draws[, "interval[6]"]
    expect_equal(unlist(row[c("mean", "sd", "q5")]),
                 c(mean = mean(x), sd = stats::sd(x),
                   q5 = unname(stats::quantile(x, 0.05))))
    chains <- as.array(fit)[, , "rho"]
    expect_equal(s$rhat[s$variable == "rho"], rstan::Rhat(chains))
    expect_equal(s$ess_tail[s$variable == "rho"], rstan::ess_tail(chains))
    expect_true(all(s$q5 <= s$q50 & s$q50 <= s$q95))
  }
})

test_that("quantile columns follow `probs`; a mode gives its values alone", {
  fit <- tiny_fit()
  expect_named(summary(fit, probs = c(0.025, 0.975))[5:6],
               c("q2.5", "q97.5"))
  expect_named(summary(fit, probs = 0.5)[5], "q50")
  mode <- tiny_mode()
  s <- summary(mode)
  expect_equal(s$mean, unname(get_stanfit(mode)$par))
  expect_true(all(is.na(s[c("sd", "q5", "rhat", "ess_bulk")])))
  # The joint model's fixed prior of alpha conflicts with these data.
  approx <- summary(suppressWarnings(tiny_mode(draws = 50)))
  expect_false(anyNA(approx$sd))
  expect_true(all(is.na(approx$rhat)))
})

test_that("the curve rows keep the order and the kind of the points given", {
  d <- tiny_data()
  days <- as.Date("2024-05-01") + as.vector(d$t)[c(8:5, 1:4)] * 7
  # The same data with the points (and columns of x) in another order.
  dated <- latent_data(d$y_mean, d$y_sigma, d$x[, c(8:5, 1:4)], days,
                       t_unit = "weeks")
  mode <- fit_latent(dated, model = "joint", method = "optimizing", seed = 2,
                     refresh = 0)
  s <- summary(mode)
  expect_identical(s$t[-(1:3)], days)
  reference <- summary(tiny_mode())
  expect_equal(s$mean[-(1:3)], reference$mean[-(1:3)][c(8:5, 1:4)],
               tolerance = 1e-4)
})

test_that("print() is compact and needs no attached rstan", {
  expect_false("package:rstan" %in% search())
  for (model in fitted_models()) {
    out <- utils::capture.output(print(tiny_fit(model)))
    expect_match(out[1], sprintf(
      "^Latent-curve fit: %s model, NUTS sampling, 2 chains of 100 draws after 100 warm-up iterations$",
      model))
    expect_match(out, "^alpha +[0-9.]+ ", all = FALSE)
    expect_match(out, "^Latent curve at 8 points: posterior mean from ",
                 all = FALSE)
    expect_match(out, "^Diagnostics", all = FALSE)
    expect_lt(length(out), 24)
  }
  out <- utils::capture.output(print(tiny_mode()))
  expect_identical(out[1], "Latent-curve fit: joint model, posterior mode")
  expect_match(out, "^Optimiser return code 0 \\(converged\\)\\.$",
               all = FALSE)
})

test_that("bad summary and print arguments are named", {
  fit <- tiny_fit()
  expect_errors(summary, list(object = fit), list(
    "probs above 1" = bad("`probs` must lie between 0 and 1 (element 2 is 1.2).",
        probs = c(0.5, 1.2)),
    "unknown argument" = bad("`pars` is not an argument of summary().",
        pars = "mu")
  ))
  expect_error(print(fit, pars = "mu"),
               "`pars` is not an argument of print().", fixed = TRUE)
  expect_error(print(fit, digits = 0), "`digits` must be >= 1 (got 0).",
               fixed = TRUE)
})
