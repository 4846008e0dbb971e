# Copies of the tiny fit with chosen sampler problems planted in its draws.
with_problems <- function(divergent = integer(), at_max_depth = integer(),
                          stuck_chain = NULL) {
  fit <- tiny_fit()
  stanfit <- fit$stanfit
  warmup <- stanfit@sim$warmup2[1]
  params <- attr(stanfit@sim$samples[[2]], "sampler_params")
  params$divergent__[warmup + divergent] <- 1
  params$treedepth__[warmup + at_max_depth] <- 10
  attr(stanfit@sim$samples[[2]], "sampler_params") <- params
  if (!is.null(stuck_chain)) {
    for (name in c("mu", "alpha", "rho")) {
      draws <- stanfit@sim$samples[[stuck_chain]][[name]]
      stanfit@sim$samples[[stuck_chain]][[name]][] <- draws[1]
    }
  }
  fit$stanfit <- stanfit
  fit
}

test_that("one message collects the problems and this model's remedies", {
  message <- Dalvenor:::sampling_message(
    with_problems(divergent = c(5, 9), at_max_depth = 3, stuck_chain = 1))
  lines <- strsplit(message, "\n")[[1]]
  expect_identical(lines[1], "Sampling problems:")
  expect_true(all(c(
    "* 2 of 200 transitions after warm-up were divergent (adapt_delta = 0.95), so the draws may be biased.",
    "* 1 of 200 transitions stopped at the maximum tree depth (10).",
    "* Chain 1 never moved: all its draws of mu, alpha, rho are equal.",
    "Likely causes in this model, and what to do:",
    "* Divergences: refit with a higher adapt_delta, e.g. control = list(adapt_delta = 0.975).",
    "* A chain that never moved started where the sampler cannot leave: give `init` values, or a smaller `init_r`."
  ) %in% lines))
  expect_match(lines, "^\\* The largest R-hat is [0-9.]+ \\((mu|alpha|rho)\\): the chains disagree\\.$",
               all = FALSE)
  expect_match(lines, "^\\* The joint model samples the latent vector together with mu, alpha and rho",
               all = FALSE)
})

test_that("the causes follow the data: length-scale against spacing, y against the prior", {
  fit <- with_problems(divergent = 1)
  causes <- function(fit) {
    found <- Dalvenor:::sampling_diagnostics(fit$stanfit)
    Dalvenor:::diagnostic_causes(fit, found, "divergent")
  }
  plain <- causes(fit)
  expect_no_match(plain, "length-scale|vary with sd")
  # The same draws read against points ten times as far apart, and against
  # measurements a hundred times as large.
  d <- tiny_data()
  spread <- fit
  spread$data <- latent_data(d$y_mean * 100, d$y_sigma, d$x, d$t * 10)
  found <- causes(spread)
  expect_match(found, "^The length-scale rho \\(median [0-9.]+\\) is under half the spacing of t \\(median 10\\)",
               all = FALSE)
  expect_match(found, "^The measurements vary with sd [0-9.]+, against a prior of alpha normal\\(2, 0.5\\)",
               all = FALSE)
})

test_that("a run without problems, or of fixed parameters, gets no message", {
  clean <- with_problems()
  found <- Dalvenor:::sampling_diagnostics(clean$stanfit)
  # 100 draws per chain are too few for the R-hat and ESS checks.
  expect_identical(setdiff(names(Dalvenor:::diagnostic_problems(found)),
                           c("rhat", "ess")), character(0))
  fixed <- suppressWarnings(fit_latent(
    tiny_data(), model = "joint", chains = 1, iter = 20, refresh = 0,
    algorithm = "Fixed_param", seed = 1))
  expect_null(Dalvenor:::sampling_message(fixed))
})

test_that("rstan's sampler warnings give way to the one message", {
  seen <- character()
  withCallingHandlers(
    fit_latent(tiny_data(), model = "joint", chains = 1, iter = 60,
               seed = 3, refresh = 0),
    warning = function(w) {
      seen <<- c(seen, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_length(seen, 1)
  expect_match(seen, "^Sampling problems:\n")
  expect_match(seen, "\n* The smallest bulk ESS is ", fixed = TRUE)
})

test_that("approximate draws whose Hessian fails are reported as such", {
  # One iteration stops the optimiser where the Hessian is indefinite.
  expect_warning(
    mode <- tiny_mode(draws = 100, iter = 1),
    "The Hessian of the log density at the optimum is not negative definite, so rstan made no approximate draws",
    fixed = TRUE)
  expect_identical(nrow(get_stanfit(mode)$theta_tilde), 1L)
  expect_error(log_lik(mode), paste(
    "log_lik() needs posterior draws, but this fit is a posterior mode alone",
    "(method = \"optimizing\", whose Hessian gave no approximate draws). A",
    "mode supports print(), summary(), plot(), predict(), fitted(),",
    "residuals(), get_stanfit(); for draws, refit with method =",
    "\"sampling\"."), fixed = TRUE)
})

test_that("the convergence table and draws summaries are the same on forked workers", {
  skip_if_not(Dalvenor:::can_fork(), "no forked workers here")
  set.seed(3)
  variables <- sprintf("interval[%d]", 1:40)
  sims <- array(stats::rnorm(50 * 2 * 40), c(50, 2, 40),
                dimnames = list(NULL, NULL, variables))
  serial <- Dalvenor:::convergence_table(sims, variables, 1L)
  expect_identical(Dalvenor:::convergence_table(sims, variables, 2L), serial)
  expect_identical(serial$rhat[7], rstan::Rhat(sims[, , 7]))
  draws <- matrix(stats::rnorm(20 * 1200), 20)
  probs <- c(0.1, 0.9)
  serial <- Dalvenor:::draws_summary(draws, probs, 1L)
  expect_identical(Dalvenor:::draws_summary(draws, probs, 2L), serial)
  expect_identical(serial$q90[1100], unname(stats::quantile(draws[, 1100], 0.9)))
})
