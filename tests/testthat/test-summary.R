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

test_that("print() takes its band and label from the default probabilities", {
  cases <- list(
    list(probs = Dalvenor::default_probs(), columns = c("q5", "q95"),
         label = "90 %"),
    list(probs = c(0.975, 0.025), columns = c("q2.5", "q97.5"),
         label = "95 %"),
    list(probs = c(0.1, 0.5, 0.8), columns = c("q10", "q80"), label = "70 %"),
    list(probs = 0.5, columns = NULL, label = NULL)
  )
  for (case in cases) {
    band <- Dalvenor:::central_band(case$probs)
    expect_identical(band$columns, case$columns)
    expect_identical(band$label, case$label)
  }
  fit <- tiny_fit()
  s <- summary(fit)
  expect_named(s[5:7], Dalvenor:::quantile_names(default_probs()))
  curve <- s[startsWith(s$variable, "interval["), ]
  width <- curve$q95 - curve$q5
  out <- utils::capture.output(print(fit))
  expect_true(sprintf("90 %% bands %s to %s wide (median %s)",
                      format(signif(min(width), 3)),
                      format(signif(max(width), 3)),
                      format(signif(stats::median(width), 3))) %in% out)
  expect_identical(names(predict(fit))[-(1:3)], names(s)[5:7])
})

test_that("a one-chain fit is described in the singular", {
  one <- suppressWarnings(fit_latent(
    tiny_data(), model = "joint", chains = 1, iter = 20, refresh = 0,
    algorithm = "Fixed_param", seed = 1))
  expect_identical(utils::capture.output(print(one))[1], paste(
    "Latent-curve fit: joint model, Fixed_param sampling, 1 chain of 10",
    "draws after 10 warm-up iterations"))
  # R-hat splits each chain in two, so one chain has halves to disagree.
  found <- list(divergent = 0, at_max_depth = 0, stuck = integer(),
                low_bfmi = integer(),
                convergence = data.frame(variable = "rho", rhat = 1.2,
                                         ess_bulk = 1e4, ess_tail = 1e4))
  for (case in list(
    list(chains = 1L, says = "the two halves of the chain disagree"),
    list(chains = 4L, says = "the chains disagree"))) {
    found$chains <- case$chains
    expect_identical(Dalvenor:::diagnostic_problems(found)[["rhat"]],
                     sprintf("The largest R-hat is 1.2 (rho): %s.", case$says))
  }
})
