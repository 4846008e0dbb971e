test_that("sampling returns a latent_fit around rstan's stanfit", {
  for (model in fitted_models()) {
    fit <- tiny_fit(model)
    expect_s3_class(fit, "latent_fit")
    expect_named(fit, c("stanfit", "data", "model", "method", "call",
                        "choice", "kernel", "priors"))
    expect_identical(format(fit$kernel), "se")
    expect_identical(fit$model, model)
    expect_identical(fit$method, "sampling")
    expect_identical(fit$data, tiny_data())
    expect_identical(fit$call[[1]], as.name("fit_latent"))
    stanfit <- get_stanfit(fit)
    expect_s4_class(stanfit, "stanfit")
    expect_identical(stanfit@model_name,
                     Dalvenor:::model_table[[model]]$stanmodel)
    expect_equal(stanfit@sim$chains, 2)
    args <- stanfit@stan_args[[1]]
    expect_identical(args$control$adapt_delta, 0.95)
    if (model == "joint") {
      # Random starts within (-0.5, 0.5): wider ones can leave a chain stuck.
      expect_identical(args$init_r, 0.5)
    } else {
      # Starts on the data's scale, a different one for each chain.
      starts <- vapply(stanfit@inits, function(i) i$rho, numeric(1))
      rho_median <- Dalvenor:::positive_quantile(fit$priors$rho, 0.5)
      expect_true(all(starts > rho_median / 2 & starts < rho_median * 2))
      expect_false(anyDuplicated(starts) > 0)
    }
    expect_identical(stanfit@sim$fnames_oi,
                     c("mu", "alpha", "rho", sprintf("interval[%d]", 1:8),
                       "lp__"))
    draws <- as.matrix(stanfit)
    expect_identical(nrow(draws), 200L)
    expect_true(all(draws[, c("alpha", "rho")] > 0))
  }
})

test_that("chains run in parallel by default, at most one core per chain", {
  default <- formals(fit_latent)$cores
  cores_with_option <- function(value) {
    old <- options(mc.cores = value)
    on.exit(options(old))
    eval(default)
  }
  expect_identical(cores_with_option(3L), 3L)
  expect_equal(cores_with_option(NULL), parallelly::availableCores())
  args <- Dalvenor:::sampling_args(tiny_data(), chains = 2, iter = 60,
                                   cores = 8, control = list(), dots = list(),
                                   starts = NULL)
  expect_identical(args$cores, 2)
})

test_that("rstan's arguments pass through and control merges with the default", {
  fit <- suppressWarnings(fit_latent(
    tiny_data(), model = "joint", chains = 1, iter = 60, warmup = 20,
    seed = 3, refresh = 0, control = list(max_treedepth = 6),
    pars = c("mu", "rho")))
  stanfit <- get_stanfit(fit)
  expect_identical(stanfit@sim$warmup, 20)
  expect_identical(nrow(as.matrix(fit)), 40L)
  expect_identical(stanfit@sim$pars_oi, c("mu", "rho", "lp__"))
  expect_identical(stanfit@stan_args[[1]]$control$adapt_delta, 0.95)
  expect_identical(stanfit@stan_args[[1]]$control$max_treedepth, 6)
  expect_identical(summary(fit)$variable, c("mu", "rho"))
  expect_error(log_lik(fit),
               "The fit has no draws of `interval[1]`: it was fitted with `pars` that leave it out.",
               fixed = TRUE)
  again <- suppressWarnings(fit_latent(
    tiny_data(), model = "joint", chains = 1, iter = 60, warmup = 20,
    seed = 3, refresh = 0, control = list(adapt_delta = 0.9)))
  expect_identical(get_stanfit(again)@stan_args[[1]]$control$adapt_delta,
                   0.9)
})

test_that("optimisation holds rstan's list and vb a stanfit", {
  d <- tiny_data()
  for (model in fitted_models()) {
    # With rstan's random start this seed stalls the joint model at rho near
    # 7 (return code 70); the default start of 0 reaches the mode.
    mode <- tiny_mode(model)
    expect_identical(mode$method, "optimizing")
    expect_identical(get_stanfit(mode)$return_code, 0L)
    par <- get_stanfit(mode)$par
    expect_identical(names(par),
                     c("mu", "alpha", "rho", sprintf("interval[%d]", 1:8)))
    # The mode tracks the smooth curve the windows were drawn from, and its
    # curve is the conditional mean given the hyperparameters there (for the
    # joint model a property of the joint mode, for the marginal model how
    # the fit is made).
    interval <- par[sprintf("interval[%d]", 1:8)]
    expect_lt(max(abs(interval - (1 + sin(as.vector(d$t))))), 0.5)
    centre <- Dalvenor:::latent_conditional(d, par[["mu"]], par[["alpha"]],
                                            par[["rho"]], as.vector(d$t))
    expect_equal(unname(interval), centre$mean, tolerance = 1e-3,
                 info = model)

    # ADVI on a few parameters may warn about its Pareto k diagnostic.
    approx <- suppressWarnings(fit_latent(d, model = model, method = "vb",
                                          seed = 2, refresh = 0,
                                          output_samples = 100))
    expect_identical(get_stanfit(approx)@stan_args[[1]]$method,
                     "variational")
    expect_identical(dim(as.matrix(approx)[, sprintf("interval[%d]", 1:8)]),
                     c(100L, 8L))
  }
})

test_that("a single measurement or a single point reaches the model as vectors", {
  for (shape in list(c(n = 1, T = 1), c(n = 1, T = 3), c(n = 3, T = 1))) {
    d <- latent_data(y_mean = seq_len(shape[["n"]]),
                     y_sigma = rep(0.5, shape[["n"]]),
                     x = matrix(1 / shape[["T"]], shape[["n"]], shape[["T"]]),
                     t = seq_len(shape[["T"]]) - 0.5)
    for (model in fitted_models()) {
      mode <- fit_latent(d, model = model, method = "optimizing", seed = 1,
                         refresh = 0)
      expect_length(get_stanfit(mode)$par, 3L + shape[["T"]])
    }
  }
})

test_that("each model's priors are checked: fixed for one, proper for the other", {
  d <- tiny_data()
  with_priors <- function(...) {
    do.call(latent_data, c(unclass(d)[c("y_mean", "y_sigma", "x", "t")],
                           list(...)))
  }
  expect_errors(fit_latent, list(method = "optimizing"), list(
    "joint, rho_mean changed" = bad("The joint model's priors are fixed, so `rho_mean` must be 1 (got 2); use model = \"marginal\" to set priors.",
        data = with_priors(rho_mean = 2), model = "joint"),
    "marginal, mu_df 0" = bad("The marginal model needs proper priors, so `mu_df` must be >= 1 (got 0).",
        data = with_priors(mu_df = 0), model = "marginal"),
    "marginal, alpha_sd 0" = bad("The marginal model needs proper priors, so `alpha_sd` must be positive (got 0).",
        data = with_priors(alpha_sd = 0), model = "marginal")
  ))
})

test_that("bad arguments to fit_latent() stop before rstan is called", {
  d <- tiny_data()
  expect_errors(fit_latent, list(data = d, model = "joint"), list(
    "unknown method" = bad("`method` must be one of \"sampling\", \"optimizing\" or \"vb\" (got \"nuts\").",
        method = "nuts"),
    "two methods" = bad("`method` must be one of \"sampling\", \"optimizing\" or \"vb\" (got a character vector of length 2).",
        method = c("vb", "optimizing")),
    "unknown model" = bad("`model` must be one of \"auto\", \"marginal\", \"joint\" or \"basis\" (got \"collapsed\").",
        model = "collapsed"),
    "numeric model" = bad("`model` must be one of \"auto\", \"marginal\", \"joint\" or \"basis\" (got a numeric vector of length 1).",
        model = 1),
    "no chains" = bad("`chains` must be >= 1 (got 0).", chains = 0),
    "fractional iter" = bad("`iter` must be a whole number (got 10.5).",
        iter = 10.5),
    "text iter" = bad("`iter` must be a single finite number (got a character vector of length 1).",
        iter = "2000"),
    "no cores" = bad("`cores` must be >= 1 (got 0).", cores = 0),
    "control a number" = bad("`control` must be a named list such as list(adapt_delta = 0.99) (got a numeric vector of length 1).",
        control = 0.99),
    "control unnamed" = bad("`control` must be a named list such as list(adapt_delta = 0.99) (got a list).",
        control = list(0.99)),
    "chains for optimizing" = bad("`chains`, `cores` and `control` apply only to method = \"sampling\".",
        method = "optimizing", chains = 2),
    "cores for vb" = bad("`chains`, `cores` and `control` apply only to method = \"sampling\".",
        method = "vb", cores = 2),
    "control for vb" = bad("`chains`, `cores` and `control` apply only to method = \"sampling\".",
        method = "vb", control = list(adapt_delta = 0.9)),
    "data without N" = bad("`data` lacks `N`; build it with latent_data().",
        data = unclass(d)[-1]),
    "data with a zero sd" = bad("`y_sigma` must be positive (element 1 is 0).",
        data = replace(d, "y_sigma", list(c(0, d$y_sigma[-1])))),
    "init a word" = bad("`init` must be \"random\", 0, a radius, a function or a list of parameter values (got a character vector of length 1).",
        init = "zero"),
    "init negative" = bad("`init` must be >= 0 (got -1).", init = -1),
    "init for one chain of four" = bad("`init` must hold one list per chain (it has 1; `chains` is 4).",
        init = list(list(mu = 0))),
    "init alpha zero" = bad("`init[[1]]$alpha` must be positive (got 0).",
        chains = 2, init = list(list(alpha = 0), list())),
    "init interval too long" = bad("`init[[2]]$interval` must have one value per point (it has 3; `t` has 8).",
        chains = 2, init = list(list(), list(interval = 1:3))),
    "init a vector" = bad("`init[[1]]` must be a named list of parameter values (got a numeric vector of length 1).",
        chains = 1, init = list(c(mu = 1))),
    "optimizing init rho negative" = bad("`init$rho` must be positive (got -1).",
        method = "optimizing", init = list(rho = -1)),
    "vb init mu NA" = bad("`init$mu` must be a single finite number (got a logical vector of length 1).",
        method = "vb", init = list(mu = NA))
  ))
})

test_that("checked initial values reach rstan; a failed run is an error", {
  d <- tiny_data()
  start <- list(mu = 1.5, alpha = 1, rho = 0.8, interval = rep(1, 8))
  fit <- suppressWarnings(fit_latent(d, model = "joint", chains = 1,
                                     iter = 20, warmup = 10,
                                     init = list(start), seed = 5,
                                     refresh = 0))
  stanfit <- get_stanfit(fit)
  expect_equal(lapply(stanfit@inits[[1]][names(start)], as.vector), start)
  expect_null(stanfit@stan_args[[1]]$init_r)

  # Values within the constraints can still give the model no finite
  # density; rstan then has no draws, which must not pass silently as a fit.
  overflowing <- replace(start, "alpha", 1e300)
  expect_error(
    utils::capture.output(suppressMessages(
      fit_latent(d, model = "joint", chains = 1, iter = 20,
                 init = list(overflowing),
                 refresh = 0))),
    "rstan returned no draws: the sampler did not run", fixed = TRUE)
})

test_that("chains forked one per worker give rstan's own draws", {
  skip_if_not(Dalvenor:::can_fork(), "no forked workers here")
  d <- tiny_data()
  priors <- attr(d, "priors")
  stan_data <- unclass(Dalvenor:::model_data(d, priors))
  args <- list(chains = 2L, iter = 100L, cores = 2L, seed = 4L, refresh = 0,
               init = Dalvenor:::scaled_inits(priors, 2L))
  ours <- suppressWarnings(Dalvenor:::sample_forked(
    stanmodels$linRegGP_marginal, stan_data, args))
  theirs <- suppressWarnings(do.call(rstan::sampling, c(
    list(stanmodels$linRegGP_marginal, data = stan_data), args)))
  expect_identical(as.array(ours), as.array(theirs))
  expect_identical(rstan::get_sampler_params(ours),
                   rstan::get_sampler_params(theirs))
  # The chains come back without their module; the fit has the package's
  # own model, and rstan's functions that evaluate it still find it.
  expect_identical(ours@stanmodel, stanmodels$linRegGP_marginal)
  u <- c(0.5, 0, 0)
  expect_identical(rstan::log_prob(ours, u), rstan::log_prob(theirs, u))
  # One chain, or one core, is left to rstan.
  expect_null(Dalvenor:::sample_forked(stanmodels$linRegGP_marginal,
                                       stan_data,
                                       utils::modifyList(args,
                                                         list(cores = 1L))))
})
