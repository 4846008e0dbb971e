# Priors on the data's scale: defaults that behave in any units, priors as
# an argument, and what a fit reports of them.

fit_quietly <- function(data, ...) {
  suppressWarnings(fit_latent(data, chains = 2, iter = 1000, cores = 2,
                              seed = 1, refresh = 0, ...))
}

test_that("the default priors fit data in their own units as well as the truth's scales", {
  for (name in names(natural_unit_designs)) {
    design <- natural_unit_designs[[name]]
    series <- simulate_series(design, seed = 3)
    default <- curve_accuracy(fit_quietly(series$data), series$truth)
    told <- curve_accuracy(fit_quietly(series$data,
                                       prior = told_the_truth(design)),
                           series$truth)
    expect_lte(default[["rmse"]], 1.5 * told[["rmse"]], label = name)
    expect_lte(default[["width"]], 2 * told[["width"]], label = name)
    expect_gte(default[["coverage"]], 0.75, label = name)

    # The optimiser from the default start reaches the mode that a start at
    # the truth finds.
    mode <- function(...) {
      fit_latent(series$data, method = "optimizing", seed = 1, refresh = 0,
                 ...)$stanfit
    }
    from_default <- mode()
    from_truth <- mode(init = list(mu = design$mu, alpha = design$alpha,
                                   rho = design$rho))
    expect_equal(from_default$value, from_truth$value, tolerance = 1e-6,
                 label = name)
    expect_equal(from_default$par[["rho"]], from_truth$par[["rho"]],
                 tolerance = 1e-3, label = name)
  }
})

test_that("the defaults come from the data's scale, stated priors are used exactly", {
  series <- simulate_series(natural_unit_designs$years, seed = 3)
  priors <- attr(series$data, "priors")
  rho <- Dalvenor:::positive_quantile(priors$rho, c(0.01, 0.99))
  t <- as.vector(series$data$t)
  expect_equal(rho, c(min(diff(sort(t))) / 2, diff(range(t))))
  expect_equal(priors$mu$location, stats::median(series$data$y_mean))
  expect_identical(vapply(priors, attr, "", "source"),
                   c(mu = "data", alpha = "data", rho = "data"))

  stated <- latent_priors(rho = inv_gamma(5, 120), alpha = normal(0, 2))
  mode <- fit_latent(series$data, method = "optimizing", prior = stated,
                     seed = 1, refresh = 0)
  table <- prior_summary(mode)
  expect_identical(table$source, c("data", "user", "user"))
  expect_identical(table$prior[table$parameter == "rho"],
                   "inv_gamma(5, 120)")
  expect_identical(table$shape[table$parameter == "rho"], 5)
  # What the model reads: the stated numbers, exactly. Two fits that differ
  # in rho's prior alone differ by the two inverse-gamma log densities.
  log_density <- function(prior) {
    priors <- Dalvenor:::fit_priors(series$data, "marginal", prior)
    fit <- methods::new(Dalvenor:::fit_class(stanmodels$linRegGP_marginal),
                        Dalvenor:::model_data(series$data, priors), 1L,
                        identity)
    fit$log_prob(c(150, log(10), log(2)), FALSE, FALSE)
  }
  # rstan's log_prob() leaves out the terms constant in the parameters.
  inv_gamma_log <- function(x, shape, scale) -(shape + 1) * log(x) - scale / x
  expect_equal(log_density(stated) -
                 log_density(latent_priors(alpha = normal(0, 2))),
               inv_gamma_log(2, 5, 120) -
                 inv_gamma_log(2, priors$rho$shape, priors$rho$scale))

  # The seven settings of latent_data() give the priors they always gave.
  d <- tiny_data()
  with_settings <- latent_data(d$y_mean, d$y_sigma, d$x, as.vector(d$t),
                               rho_mean = 2, mu_df = 4)
  expect_identical(format(attr(with_settings, "priors")$rho),
                   "normal(2, 0.25)")
  expect_identical(format(attr(with_settings, "priors")$mu),
                   "student_t(4, 0, 10)")
  expect_identical(attr(attr(with_settings, "priors")$alpha, "source"),
                   "data")
})

test_that("print() shows the priors, and the joint model says its are fixed", {
  mode <- tiny_mode("marginal")
  expect_output(print(mode), "rho ~ inv_gamma\\(.*\\) \\(from the data\\)")
  joint <- suppressWarnings(tiny_mode("joint"))
  expect_output(print(joint), "rho ~ normal(1, 0.25) (fixed by the model)",
                fixed = TRUE)
  expect_identical(prior_summary(joint)$source, rep("fixed", 3))
})

test_that("the prior-data conflict check fires on a wrong prior, not on the defaults", {
  series <- simulate_series(natural_unit_designs$days, seed = 3)
  warned <- character(0)
  withCallingHandlers(
    fit_latent(series$data, chains = 2, iter = 1000, cores = 2, seed = 1,
               refresh = 0),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_false(any(grepl("Prior-data conflict", warned)))
  wrong <- latent_priors(rho = student_t(3, 1, 1))
  expect_warning(
    fit_latent(series$data, prior = wrong, chains = 2, iter = 1000, cores = 2,
               seed = 1, refresh = 0),
    paste("The posterior of `rho` lies in the upper tail of its prior",
          "student_t(3, 1, 1): its median"), fixed = TRUE)
})

test_that("a number as init is a radius of random starts, as rstan's help says", {
  fit <- suppressWarnings(fit_latent(tiny_data(), init = 0.1, chains = 1,
                                     iter = 20, seed = 1, refresh = 0))
  args <- get_stanfit(fit)@stan_args[[1]]
  expect_identical(args$init, "random")
  expect_identical(args$init_r, 0.1)
  expect_true(all(abs(log(unlist(get_stanfit(fit)@inits[[1]][c("alpha",
                                                               "rho")]))) <
                    0.1))
})

test_that("bad priors are refused before any C++ runs", {
  expect_errors(latent_priors, list(), list(
    "unknown family" = bad(paste("`rho` must be a prior such as normal(0, 1),",
                                 "student_t(3, 0, 1) or inv_gamma(5, 5) (got",
                                 "a character vector of length 1)."),
                           rho = "gamma(2, 2)"),
    "inv_gamma for mu" = bad(paste("`mu` cannot take a inv_gamma prior: it",
                                   "takes normal() or student_t()."),
                             mu = inv_gamma(2, 2))
  ))
  expect_errors(normal, list(location = 0, scale = 1), list(
    "zero scale" = bad("`scale` of normal() must be positive for a proper prior (got 0).",
                       scale = 0),
    "infinite location" = bad("`location` of normal() must be a single finite number (got Inf).",
                              location = Inf)
  ))
  expect_errors(inv_gamma, list(shape = 2, scale = 1), list(
    "missing shape" = bad("`shape` of inv_gamma() must be a single finite number (got NA).",
                          shape = NA),
    "negative scale" = bad("`scale` of inv_gamma() must be positive for a proper prior (got -1).",
                           scale = -1)
  ))
  expect_errors(student_t, list(df = 3, location = 0, scale = 1), list(
    "zero df" = bad("`df` of student_t() must be positive for a proper prior (got 0).",
                    df = 0)
  ))
  expect_error(latent_priors(sigma = normal(0, 1)), "unused argument")
  expect_errors(fit_latent, list(data = tiny_data(), method = "optimizing"),
                list(
    "not a priors object" = bad(paste("`prior` must come from latent_priors(),",
                                      "e.g. latent_priors(rho = inv_gamma(5, 5))",
                                      "(got a list)."),
                                prior = list(rho = normal(1, 1))),
    "priors for the joint model" = bad(paste("The joint model's priors are",
                                             "fixed, so `prior` must be NULL;",
                                             "use model = \"marginal\" to set",
                                             "priors."),
                                       model = "joint",
                                       prior = latent_priors(rho = normal(1, 1)))
  ))
})

test_that("the reference priors stated explicitly give the reference posterior", {
  d <- sized_data(4)
  stated <- latent_data(d$y_mean, d$y_sigma, d$x, d$t, mu_df = 1,
                        mu_mean = 0, mu_sd = 10, rho_mean = 1, rho_sd = 0.25,
                        alpha_mean = 2, alpha_sd = 0.5)
  expect_identical(prior_summary(tiny_mode("marginal"))$source[1], "data")
  fit <- suppressWarnings(fit_latent(stated, chains = 2, iter = 2000,
                                     cores = 2, seed = 5, refresh = 0))
  expect_identical(prior_summary(fit)$prior,
                   c("student_t(1, 0, 10)", "normal(2, 0.5)",
                     "normal(1, 0.25)"))
  expected <- grid_posterior_means(stated)
  summary <- rstan::summary(get_stanfit(fit))$summary
  names <- c("mu", "alpha", "rho", sprintf("interval[%d]", 1:4))
  error <- summary[names, "mean"] - expected[names]
  expect_true(all(abs(error) < 5 * summary[names, "se_mean"]),
              label = paste(names(error), signif(error, 2), collapse = ", "))
})
