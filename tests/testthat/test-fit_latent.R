test_that("sampling returns rstan's stanfit with the documented defaults", {
  fit <- tiny_fit()
  expect_s4_class(fit, "stanfit")
  expect_identical(fit@mode, 0L)
  expect_equal(fit@sim$chains, 2)
  expect_identical(fit@stan_args[[1]]$control$adapt_delta, 0.95)
  # Random starts within (-0.5, 0.5): wider ones can leave a chain stuck.
  expect_identical(fit@stan_args[[1]]$init_r, 0.5)
  expect_identical(fit@sim$fnames_oi,
                   c("mu", "alpha", "rho", sprintf("interval[%d]", 1:8),
                     "lp__"))
  draws <- as.matrix(fit)
  expect_identical(nrow(draws), 200L)
  expect_true(all(draws[, c("alpha", "rho")] > 0))
})

test_that("posterior and bayesplot read the stanfit unchanged", {
  fit <- tiny_fit()
  if (requireNamespace("posterior", quietly = TRUE)) {
    draws <- posterior::as_draws_array(fit)
    expect_identical(dim(draws), c(100L, 2L, 12L))
    summary <- posterior::summarise_draws(draws)
    expect_true("interval[8]" %in% summary$variable)
  }
  if (requireNamespace("bayesplot", quietly = TRUE)) {
    nuts <- bayesplot::nuts_params(fit)
    expect_setequal(unique(as.character(nuts$Parameter)),
                    c("accept_stat__", "stepsize__", "treedepth__",
                      "n_leapfrog__", "divergent__", "energy__"))
    plot <- bayesplot::mcmc_intervals(as.array(fit),
                                      pars = c("mu", "alpha", "rho"))
    expect_s3_class(plot, "ggplot")
  }
  if (!requireNamespace("posterior", quietly = TRUE) &&
      !requireNamespace("bayesplot", quietly = TRUE)) {
    skip("neither posterior nor bayesplot is installed")
  }
})

test_that("rstan's arguments pass through and control merges with the default", {
  fit <- suppressWarnings(fit_latent(
    tiny_data(), chains = 1, iter = 60, warmup = 20, seed = 3, refresh = 0,
    control = list(max_treedepth = 6), pars = c("mu", "rho")))
  expect_identical(fit@sim$warmup, 20)
  expect_identical(nrow(as.matrix(fit)), 40L)
  expect_identical(fit@sim$pars_oi, c("mu", "rho", "lp__"))
  expect_identical(fit@stan_args[[1]]$control$adapt_delta, 0.95)
  expect_identical(fit@stan_args[[1]]$control$max_treedepth, 6)
  again <- suppressWarnings(fit_latent(
    tiny_data(), chains = 1, iter = 60, warmup = 20, seed = 3, refresh = 0,
    control = list(adapt_delta = 0.9)))
  expect_identical(again@stan_args[[1]]$control$adapt_delta, 0.9)
})

test_that("optimisation returns rstan's list and vb returns a stanfit", {
  d <- tiny_data()
  # With rstan's random start this seed stalls at rho near 7 (return code
  # 70); the default start of 0 reaches the mode.
  mode <- fit_latent(d, method = "optimizing", seed = 2, refresh = 0)
  expect_identical(mode$return_code, 0L)
  expect_identical(names(mode$par),
                   c("mu", "alpha", "rho", sprintf("interval[%d]", 1:8)))
  # The mode tracks the smooth curve the windows were drawn from.
  expect_lt(max(abs(mode$par[4:11] - (1 + sin(as.vector(d$t))))), 0.5)

  # ADVI on 11 parameters may warn about its Pareto k diagnostic.
  approx <- suppressWarnings(fit_latent(d, method = "vb", seed = 2,
                                        refresh = 0, output_samples = 100))
  expect_s4_class(approx, "stanfit")
  expect_identical(approx@stan_args[[1]]$method, "variational")
  expect_identical(dim(as.matrix(approx, pars = "interval")), c(100L, 8L))
})

test_that("a single measurement or a single point reaches the model as vectors", {
  shapes <- list(
    list(n = 1, t = 0.5),
    list(n = 1, t = c(0.5, 1.5, 2.5)),
    list(n = 3, t = 0.5)
  )
  for (shape in shapes) {
    n_points <- length(shape$t)
    d <- latent_data(y_mean = seq_len(shape$n), y_sigma = rep(0.5, shape$n),
                     x = matrix(1 / n_points, shape$n, n_points), t = shape$t)
    mode <- fit_latent(d, method = "optimizing", seed = 1, refresh = 0)
    expect_identical(length(mode$par), 3L + n_points,
                     label = sprintf("N = %d, T = %d", shape$n, n_points))
  }
})

test_that("bad arguments to fit_latent() stop before rstan is called", {
  d <- tiny_data()
  cases <- list(
    list(list(method = "nuts"), "`method` must be one of \"sampling\", \"optimizing\" or \"vb\"."),
    list(list(chains = 0), "`chains` must be >= 1 (got 0)."),
    list(list(iter = 10.5), "`iter` must be a whole number (got 10.5)."),
    list(list(iter = "2000"), "`iter` must be a single finite number (got a character vector of length 1)."),
    list(list(control = 0.99), "`control` must be a named list such as list(adapt_delta = 0.99) (got a numeric vector of length 1)."),
    list(list(control = list(0.99)), "`control` must be a named list such as list(adapt_delta = 0.99) (got a list)."),
    list(list(method = "optimizing", chains = 2), "`chains` and `control` apply only to method = \"sampling\"."),
    list(list(method = "vb", control = list(adapt_delta = 0.9)), "`chains` and `control` apply only to method = \"sampling\"."),
    list(list(data = d[-1]), "`data` lacks `N`; build it with latent_data()."),
    list(list(data = replace(d, "y_sigma", list(c(0, d$y_sigma[-1])))), "`y_sigma` must be positive (element 1 is 0)."),
    list(list(init = "zero"), "`init` must be \"random\", 0, a radius, a function or a list of parameter values (got a character vector of length 1)."),
    list(list(init = -1), "`init` must be >= 0 (got -1)."),
    list(list(init = list(list(mu = 0))), "`init` must hold one list per chain (it has 1; `chains` is 4)."),
    list(list(chains = 2, init = list(list(alpha = 0), list())), "`init[[1]]$alpha` must be positive (got 0)."),
    list(list(chains = 2, init = list(list(), list(interval = 1:3))), "`init[[2]]$interval` must have one value per point (it has 3; `t` has 8)."),
    list(list(chains = 1, init = list(c(mu = 1))), "`init[[1]]` must be a named list of parameter values (got a numeric vector of length 1)."),
    list(list(method = "optimizing", init = list(rho = -1)), "`init$rho` must be positive (got -1)."),
    list(list(method = "vb", init = list(mu = NA)), "`init$mu` must be a single finite number (got a logical vector of length 1).")
  )
  for (case in cases) {
    args <- list(data = d)
    args[names(case[[1]])] <- case[[1]]
    expect_error(do.call(fit_latent, args), case[[2]], fixed = TRUE,
                 label = case[[2]])
  }
})

test_that("checked initial values reach rstan; a failed run is an error", {
  d <- tiny_data()
  start <- list(mu = 1.5, alpha = 1, rho = 0.8, interval = rep(1, 8))
  fit <- suppressWarnings(fit_latent(d, chains = 1, iter = 20, warmup = 10,
                                     init = list(start), seed = 5,
                                     refresh = 0))
  expect_equal(lapply(fit@inits[[1]][names(start)], as.vector), start)
  expect_null(fit@stan_args[[1]]$init_r)

  # Values within the constraints can still give the model no finite
  # density; rstan then has no draws, which must not pass silently as a fit.
  overflowing <- replace(start, "alpha", 1e300)
  expect_error(
    utils::capture.output(suppressMessages(
      fit_latent(d, chains = 1, iter = 20, init = list(overflowing),
                 refresh = 0))),
    "rstan returned no draws: the sampler did not run", fixed = TRUE)
})

test_that("divergences are counted over chains and the advice raises adapt_delta", {
  chain <- function(divergent) {
    cbind(accept_stat__ = 0.9, divergent__ = divergent)
  }
  expect_null(Dalvenor:::divergence_message(list(chain(c(0, 0)), chain(0)),
                                            0.95))
  # Fixed_param runs have no divergent__ column.
  expect_null(Dalvenor:::divergence_message(
    list(cbind(accept_stat__ = c(1, 1))), NULL))
  message <- Dalvenor:::divergence_message(
    list(chain(c(1, 0, 1)), chain(c(0, 1, 0))), 0.95)
  expect_match(message, "^3 of 6 transitions after warm-up were divergent \\(adapt_delta = 0.95\\)")
  expect_match(message, "control = list(adapt_delta = 0.975)", fixed = TRUE)
  expect_match(Dalvenor:::divergence_message(list(chain(1)), NULL),
               "adapt_delta = 0.9)", fixed = TRUE)
})

test_that("a fit with divergent transitions gets the warning, one without does not", {
  fit <- tiny_fit()
  expect_silent(Dalvenor:::warn_divergences(fit))
  # Mark two kept transitions of chain 2 as divergent.
  params <- attr(fit@sim$samples[[2]], "sampler_params")
  kept <- fit@sim$warmup2[2] + c(5, 9)
  params$divergent__[kept] <- 1
  attr(fit@sim$samples[[2]], "sampler_params") <- params
  expect_warning(Dalvenor:::warn_divergences(fit),
                 "^2 of 200 transitions after warm-up were divergent")
})
