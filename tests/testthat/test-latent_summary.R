test_that("the summary lists the hyperparameters, then the curve with its points", {
  d <- tiny_data()
  fit <- tiny_fit()
  s <- latent_summary(fit, d)
  expect_named(s, c("parameter", "index", "t", "mean", "sd", "q5", "q50",
                    "q95"))
  expect_identical(s$parameter, c("mu", "alpha", "rho", rep("interval", 8)))
  expect_identical(s$index, c(NA, NA, NA, 1:8))
  expect_identical(s$t, c(NA, NA, NA, as.vector(d$t)))
  # Row 4 + k belongs to interval[k + 1]: check one element against the draws.
  draws <- as.matrix(fit, pars = "interval[6]")[, 1]
  expect_equal(unlist(s[9, c("mean", "sd", "q5")]),
               c(mean = mean(draws), sd = stats::sd(draws),
                 q5 = unname(stats::quantile(draws, 0.05))))
  expect_true(all(s$q5 <= s$q50 & s$q50 <= s$q95))
})

test_that("quantile columns follow `probs`, one or several", {
  fit <- tiny_fit()
  expect_named(latent_summary(fit, tiny_data(), probs = c(0.025, 0.5, 0.975))[-(1:5)],
               c("q2.5", "q50", "q97.5"))
  one <- latent_summary(fit, tiny_data(), probs = 0.5)
  expect_named(one[-(1:5)], "q50")
  expect_identical(nrow(one), 11L)
})

test_that("an optimisation result is summarised through its approximate draws", {
  d <- tiny_data()
  mode <- fit_latent(d, method = "optimizing", seed = 4, refresh = 0)
  expect_error(latent_summary(mode, d),
               "`fit` is a posterior mode without draws", fixed = TRUE)
  with_draws <- fit_latent(d, method = "optimizing", seed = 4, refresh = 0,
                           draws = 50)
  s <- latent_summary(with_draws, d)
  expect_identical(nrow(s), 11L)
  expect_equal(s$mean, unname(colMeans(with_draws$theta_tilde)))
})

test_that("wrong fits, data or probabilities are reported", {
  d <- tiny_data()
  fit <- tiny_fit()
  other <- latent_data(1, 1, matrix(1, 1, 3), 1:3)
  expect_error(latent_summary(fit, other),
               "`fit` has 8 latent elements but `data` has 3 points; pass the data the model was fitted to.",
               fixed = TRUE)
  expect_error(latent_summary(list(a = 1), d),
               "`fit` must be a result of fit_latent() (got a list).",
               fixed = TRUE)
  expect_error(latent_summary(fit, d, probs = c(0.5, 1.2)),
               "`probs` must lie between 0 and 1 (element 2 is 1.2).",
               fixed = TRUE)
  expect_error(latent_summary(fit, d$x), "`data` must be the list made by latent_data()",
               fixed = TRUE)
})
