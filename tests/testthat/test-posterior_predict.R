test_that("replicated measurements come from the likelihood of each draw", {
  d <- tiny_data()
  for (model in fitted_models()) {
    fit <- tiny_fit(model)
    set.seed(4)
    y_rep <- posterior_predict(fit)
    expect_identical(dim(y_rep), c(200L, 13L))
    location <- as.matrix(fit)[, sprintf("interval[%d]", 1:8)] %*% t(d$x)
    # Standardised residuals against each draw's means are standard normal.
    z <- sweep(y_rep - location, 2, as.vector(d$y_sigma), "/")
    expect_lt(abs(mean(z)), 4 / sqrt(length(z)))
    expect_lt(abs(stats::sd(as.vector(z)) - 1), 0.05)
    expect_identical(dim(posterior_predict(fit, ndraws = 20)), c(20L, 13L))
  }
})

test_that("log_lik() is one normal density per draw and measurement", {
  d <- tiny_data()
  for (model in fitted_models()) {
    fit <- tiny_fit(model)
    ll <- log_lik(fit)
    expect_identical(dim(ll), c(200L, 13L))
    expect_identical(colnames(ll)[c(1, 13)], c("log_lik[1]", "log_lik[13]"))
    interval <- as.matrix(fit)[, sprintf("interval[%d]", 1:8)]
    for (cell in list(c(1, 1), c(57, 4), c(200, 13))) {
      s <- cell[1]
      n <- cell[2]
      expect_equal(unname(ll[s, n]),
                   stats::dnorm(d$y_mean[n], sum(d$x[n, ] * interval[s, ]),
                                d$y_sigma[n], log = TRUE))
    }
  }
})

test_that("fitted() and residuals() are the posterior mean of x %*% interval", {
  fit <- tiny_fit()
  d <- tiny_data()
  means <- as.matrix(fit)[, sprintf("interval[%d]", 1:8)] %*% t(d$x)
  expect_equal(fitted(fit), colMeans(means))
  expect_equal(residuals(fit), as.vector(d$y_mean) - colMeans(means))
  mode <- tiny_mode()
  curve <- get_stanfit(mode)$par[sprintf("interval[%d]", 1:8)]
  expect_equal(unname(fitted(mode)), drop(d$x %*% curve))
})

test_that("loo() handles the chains and their relative efficiencies", {
  fit <- tiny_fit()
  # 200 draws can leave a Pareto k above 0.7, which loo warns about.
  result <- suppressWarnings(loo(fit))
  expect_s3_class(result, "psis_loo")
  ll <- log_lik(fit)
  r_eff <- loo::relative_eff(exp(ll), chain_id = rep(1:2, each = 100))
  by_hand <- suppressWarnings(loo::loo(ll, r_eff = r_eff))
  expect_equal(result$estimates, by_hand$estimates)
})

test_that("pp_check() draws bayesplot's comparison", {
  skip_if_not_installed("bayesplot")
  fit <- tiny_fit()
  expect_s3_class(bayesplot::pp_check(fit), "ggplot")
  expect_s3_class(bayesplot::pp_check(fit, type = "stat", stat = "mean"),
                  "ggplot")
  expect_error(bayesplot::pp_check(fit, type = "density"),
               "`type` must name a bayesplot ppc_ function, such as \"dens_overlay\" (got \"density\").",
               fixed = TRUE)
})

test_that("a mode says which methods it supports", {
  mode <- tiny_mode()
  supported <- paste("A mode supports print(), summary(), plot(), predict(),",
                     "fitted(), residuals(), get_stanfit(); for draws, refit with method = \"sampling\".")
  calls <- list(
    "posterior_predict()" = function() posterior_predict(mode),
    "log_lik()" = function() log_lik(mode),
    "loo()" = function() loo(mode),
    "as.array()" = function() as.array(mode),
    "as_draws_df()" = function() posterior::as_draws_df(mode),
    "pp_check()" = function() bayesplot::pp_check(mode)
  )
  for (method in names(calls)) {
    expect_error(calls[[method]](), paste(
      method, "needs posterior draws, but this fit is a posterior mode",
      "alone (method = \"optimizing\").", supported), fixed = TRUE,
      info = method)
  }
  expect_error(posterior_predict(tiny_fit(), draws = 10),
               "`draws` is not an argument of posterior_predict().",
               fixed = TRUE)
})
