# rstan's services run on the package's stanmodel as on any rstan model.
# Short chains trip rstan's effective-sample-size warnings; these tests read
# the runs' structure, and the one test of their values sets its tolerance
# from rstan's own Monte Carlo standard errors.

model <- stanmodels$linRegGP
d <- sized_data(4)
flat_names <- c("mu", "alpha", "rho", sprintf("interval[%d]", 1:4))

sample_quietly <- function(...) {
  suppressWarnings(rstan::sampling(model, data = d, refresh = 0, ...))
}

# One longer NUTS run, shared by the tests that read its values.
runs <- new.env()
long_run <- function() {
  if (is.null(runs$nuts)) {
    runs$nuts <- sample_quietly(chains = 2, iter = 2000, seed = 5,
                                control = list(adapt_delta = 0.95))
  }
  runs$nuts
}

test_that("NUTS and static HMC run with each metric", {
  cases <- list(
    list("NUTS", "diag_e", "Diagonal elements of inverse mass matrix"),
    list("NUTS", "dense_e", "# Elements of inverse mass matrix"),
    list("NUTS", "unit_e", NA),
    list("HMC", "diag_e", "Diagonal elements of inverse mass matrix"),
    list("HMC", "dense_e", "# Elements of inverse mass matrix"),
    list("HMC", "unit_e", NA)
  )
  for (case in cases) {
    fit <- sample_quietly(chains = 1, iter = 300, seed = 1,
                          algorithm = case[[1]],
                          control = list(metric = case[[2]]))
    args <- attr(fit@sim$samples[[1]], "args")
    label <- paste(case[[1]], case[[2]])
    expect_identical(args$sampler_t, sprintf("%s(%s)", case[[1]], case[[2]]),
                     label = label)
    draws <- as.matrix(fit)
    expect_identical(dim(draws), c(150L, 8L), label = label)
    expect_identical(colnames(draws), c(flat_names, "lp__"), label = label)
    expect_true(all(draws[, c("alpha", "rho")] > 0), label = label)
    adaptation <- attr(fit@sim$samples[[1]], "adaptation_info")
    if (is.na(case[[3]])) {
      expect_no_match(adaptation, "inverse mass matrix", label = label)
    } else {
      expect_match(adaptation, case[[3]], fixed = TRUE, label = label)
    }
  }
})

test_that("each chain starts from its own initial values", {
  inits <- list(
    list(mu = 0.5, alpha = 2, rho = 0.7, interval = c(1, 3, 2, 0)),
    list(mu = -1, alpha = 0.5, rho = 1.5, interval = c(0, 0, 1, 1))
  )
  fit <- rstan::sampling(model, data = d, chains = 2, iter = 5, seed = 1,
                         algorithm = "Fixed_param", init = inits,
                         refresh = 0)
  draws <- as.array(fit)
  for (chain in 1:2) {
    expected <- unlist(inits[[chain]], use.names = FALSE)
    expect_equal(unname(draws[, chain, flat_names]),
                 matrix(expected, dim(draws)[1], 7, byrow = TRUE))
  }
})

test_that("a seed repeats a run, in parallel chains as in sequential ones", {
  sequential <- sample_quietly(chains = 2, iter = 200, seed = 9)
  parallel <- sample_quietly(chains = 2, iter = 200, seed = 9, cores = 2)
  expect_identical(as.array(parallel), as.array(sequential))
  other <- sample_quietly(chains = 2, iter = 200, seed = 10)
  expect_false(identical(as.array(other), as.array(sequential)))
})

test_that("parallel chains in new R processes load the package there", {
  # rstan runs the chains in new R processes (not forks) when R is
  # interactive and its output is not a terminal, as in an IDE.
  dir <- tempfile("workers")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  saveRDS(d, file.path(dir, "data.rds"))
  script <- file.path(dir, "run.R")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    sprintf("d <- readRDS(%s)", deparse(file.path(dir, "data.rds"))),
    "fit <- rstan::sampling(Dalvenor::stanmodels$linRegGP, data = d,",
    "  chains = 2, cores = 2, iter = 200, seed = 9, refresh = 0,",
    "  open_progress = FALSE)",
    sprintf("saveRDS(as.array(fit), %s)", deparse(file.path(dir, "draws.rds")))
  ), script)
  # Without R_LIBS the workers see the package only through the library
  # paths that rstan hands them.
  status <- system2(file.path(R.home("bin"), "R"),
                    c("--interactive", "--no-save", "--no-restore", "--quiet"),
                    stdin = script, stdout = file.path(dir, "log"),
                    stderr = file.path(dir, "log"),
                    env = c("R_LIBS=", "R_LIBS_USER=", "R_LIBS_SITE="))
  log <- paste(readLines(file.path(dir, "log")), collapse = "\n")
  expect_identical(status, 0L, label = log)
  sequential <- sample_quietly(chains = 2, iter = 200, seed = 9)
  expect_identical(readRDS(file.path(dir, "draws.rds")), as.array(sequential))
})

test_that("an initial value out of support stops the run without retrying", {
  init <- list(list(mu = 0, alpha = -1, rho = 1, interval = c(0, 0, 0, 0)))
  output <- utils::capture.output(expect_message(
    fit <- rstan::sampling(model, data = d, chains = 1, iter = 100,
                           init = init),
    "sampling not done"))
  expect_identical(fit@mode, 2L)
  unrecoverable <- grep(
    "Unrecoverable error evaluating the log probability at the initial value.",
    output, fixed = TRUE)
  expect_length(unrecoverable, 1)
  expect_match(output[unrecoverable + 1], paste0(
    "Error transforming variable alpha: lb_free: Lower bounded variable is ",
    "-1, but must be greater than or equal to 0$"))
  expect_no_match(paste(output, collapse = "\n"), "Rejecting initial value")
})

test_that("each optimiser stops where the gradient without Jacobian vanishes", {
  # Without the Jacobian the density has no global maximum (it grows without
  # bound as alpha goes to 0 with interval at mu), so all three start next
  # to the same interior mode.
  init <- list(mu = 1, alpha = 1, rho = 1, interval = c(1, 1.5, 2, 2))
  fit <- new_fit(d)
  modes <- list()
  for (algorithm in c("LBFGS", "BFGS", "Newton")) {
    mode <- rstan::optimizing(model, data = d, seed = 4, algorithm = algorithm,
                              init = init, as_vector = FALSE)
    expect_identical(mode$return_code, 0L, label = algorithm)
    expect_named(mode$par, c("mu", "alpha", "rho", "interval"))
    gradient <- fit$grad_log_prob(fit$unconstrain_pars(mode$par), FALSE)
    expect_lt(max(abs(gradient)), 5e-3, label = algorithm)
    modes[[algorithm]] <- unlist(mode$par)
  }
  expect_equal(modes$BFGS, modes$LBFGS, tolerance = 1e-3)
  expect_equal(modes$Newton, modes$LBFGS, tolerance = 1e-3)
  start <- fit$grad_log_prob(fit$unconstrain_pars(init), FALSE)
  expect_gt(max(abs(start)), 0.1)
})

test_that("variational inference runs with either family", {
  for (algorithm in c("meanfield", "fullrank")) {
    fit <- suppressWarnings(rstan::vb(model, data = d, seed = 6,
                                      algorithm = algorithm, refresh = 0,
                                      output_samples = 200))
    expect_identical(fit@stan_args[[1]]$algorithm, algorithm)
    draws <- as.matrix(fit)
    expect_identical(dim(draws), c(200L, 8L), label = algorithm)
    expect_identical(colnames(draws), c(flat_names, "lp__"))
    expect_true(all(draws[, c("alpha", "rho")] > 0), label = algorithm)
  }
})

test_that("a stanfit's methods reach the model", {
  fit <- long_run()
  direct <- new_fit(d)
  u <- c(0.2, 0.1, -0.3, 1, 1.5, 2, 1.8)
  expect_identical(rstan::get_num_upars(fit), 7L)
  expect_equal(rstan::log_prob(fit, u), direct$log_prob(u, TRUE, FALSE))
  expect_equal(rstan::log_prob(fit, u, adjust_transform = FALSE),
               direct$log_prob(u, FALSE, FALSE))
  expect_equal(rstan::grad_log_prob(fit, u), direct$grad_log_prob(u, TRUE))
  values <- rstan::constrain_pars(fit, u)
  expect_equal(values, list(mu = 0.2, alpha = exp(0.1), rho = exp(-0.3),
                            interval = array(c(1, 1.5, 2, 1.8))))
  expect_equal(rstan::unconstrain_pars(fit, values), u)
  expect_error(rstan::log_prob(fit, u[1:3]), "(3 vs 7)", fixed = TRUE)
  expect_equal(rstan::log_prob(fit, u), direct$log_prob(u, TRUE, FALSE))

  expect_identical(rstan::get_stancode(fit), rstan::get_stancode(model))
  printed <- utils::capture.output(print(fit))
  expect_identical(printed[1], "Inference for Stan model: linRegGP.")
  expect_match(printed, "^interval\\[4\\] ", all = FALSE)
  summary <- rstan::summary(fit)
  expect_identical(rownames(summary$summary), c(flat_names, "lp__"))
  expect_identical(dim(summary$c_summary)[c(1, 3)], c(8L, 2L))
  draws <- rstan::extract(fit)
  expect_named(draws, c("mu", "alpha", "rho", "interval", "lp__"))
  expect_identical(dim(draws$interval), c(2000L, 4L))
})

test_that("NUTS posterior means agree with direct integration", {
  expected <- grid_posterior_means(d)
  summary <- rstan::summary(long_run())$summary
  error <- summary[flat_names, "mean"] - expected[flat_names]
  expect_true(all(abs(error) < 5 * summary[flat_names, "se_mean"]),
              label = paste(names(error), signif(error, 2), collapse = ", "))
})
