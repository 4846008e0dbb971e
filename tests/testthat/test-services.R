# rstan's services run on the package's stanmodel as on any rstan model.
# Short chains trip rstan's effective-sample-size warnings; these tests read
# the runs' structure, and the one test of their values sets its tolerance
# from rstan's own Monte Carlo standard errors.

# Every model, the default (marginal) first; each has the same output
# columns, the marginal model's curve as generated quantities.
models <- fitted_models()
stanmodel_of <- function(model) {
  stanmodels[[Dalvenor:::model_table[[model]]$stanmodel]]
}
d <- sized_data(4)
flat_names <- c("mu", "alpha", "rho", sprintf("interval[%d]", 1:4))
hyper_names <- flat_names[1:3]

sample_quietly <- function(model, ...) {
  suppressWarnings(rstan::sampling(stanmodel_of(model), data = model_data_of(model, d),
                                   refresh = 0, ...))
}

# One longer NUTS run per model, shared by the tests that read its values.
runs <- new.env()
long_run <- function(model) {
  if (is.null(runs[[model]])) {
    runs[[model]] <- sample_quietly(model, chains = 2, iter = 2000, seed = 5,
                                    control = list(adapt_delta = 0.95))
  }
  runs[[model]]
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
  for (model in models) for (case in cases) {
    fit <- sample_quietly(model, chains = 1, iter = 300, seed = 1,
                          algorithm = case[[1]],
                          control = list(metric = case[[2]]))
    args <- attr(fit@sim$samples[[1]], "args")
    label <- paste(model, case[[1]], case[[2]])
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
  for (model in models) {
    fit <- rstan::sampling(stanmodel_of(model), data = model_data_of(model, d), chains = 2,
                           iter = 5, seed = 1, algorithm = "Fixed_param",
                           init = inits, refresh = 0)
    draws <- as.array(fit)
    # The collapsed models draw their curve afresh given the three.
    started <- if (Dalvenor:::model_table[[model]]$collapsed) hyper_names else
      flat_names
    for (chain in 1:2) {
      expected <- unlist(inits[[chain]], use.names = FALSE)
      expect_equal(unname(draws[, chain, started]),
                   matrix(expected[seq_along(started)], dim(draws)[1],
                          length(started), byrow = TRUE), label = model)
    }
  }
})

test_that("a seed repeats a run, in parallel chains as in sequential ones", {
  for (model in models) {
    sequential <- sample_quietly(model, chains = 2, iter = 200, seed = 9)
    parallel <- sample_quietly(model, chains = 2, iter = 200, seed = 9,
                               cores = 2)
    expect_identical(as.array(parallel), as.array(sequential), label = model)
    other <- sample_quietly(model, chains = 2, iter = 200, seed = 10)
    expect_false(identical(as.array(other), as.array(sequential)),
                 label = model)
  }
})

test_that("parallel chains in new R processes load the package there", {
  # rstan runs the chains in new R processes (not forks) when R is
  # interactive and its output is not a terminal, as in an IDE.
  dir <- tempfile("workers")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  # The data of every model: each reads what it declares.
  saveRDS(Reduce(function(data, model) model_data_of(model, data), models, d),
          file.path(dir, "data.rds"))
  script <- file.path(dir, "run.R")
  names <- vapply(models, function(m) Dalvenor:::model_table[[m]]$stanmodel, "")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    sprintf("d <- readRDS(%s)", deparse(file.path(dir, "data.rds"))),
    sprintf("draws <- lapply(%s, function(name) {",
            paste(deparse(names), collapse = "")),
    "  fit <- rstan::sampling(Dalvenor::stanmodels[[name]], data = d,",
    "    chains = 2, cores = 2, iter = 200, seed = 9, refresh = 0,",
    "    open_progress = FALSE)",
    "  as.array(fit)",
    "})",
    sprintf("saveRDS(draws, %s)", deparse(file.path(dir, "draws.rds")))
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
  in_workers <- readRDS(file.path(dir, "draws.rds"))
  for (i in seq_along(models)) {
    sequential <- sample_quietly(models[i], chains = 2, iter = 200, seed = 9)
    expect_identical(in_workers[[i]], as.array(sequential), label = models[i])
  }
})

test_that("an initial value out of support stops the run without retrying", {
  init <- list(list(mu = 0, alpha = -1, rho = 1, interval = c(0, 0, 0, 0)))
  for (model in models) {
    output <- utils::capture.output(expect_message(
      fit <- rstan::sampling(stanmodel_of(model), data = model_data_of(model, d), chains = 1,
                             iter = 100, init = init),
      "sampling not done"))
    expect_identical(fit@mode, 2L, label = model)
    unrecoverable <- grep(paste("Unrecoverable error evaluating the log",
                                "probability at the initial value."),
                          output, fixed = TRUE)
    expect_length(unrecoverable, 1)
    expect_match(output[unrecoverable + 1], paste0(
      "Error transforming variable alpha: lb_free: Lower bounded variable ",
      "is -1, but must be greater than or equal to 0$"), label = model)
    expect_no_match(paste(output, collapse = "\n"), "Rejecting initial value")
  }
})

test_that("each optimiser stops where the gradient without Jacobian vanishes", {
  # Without the Jacobian the density has no global maximum (it grows without
  # bound as alpha goes to 0 with interval at mu), so all three start next
  # to the same interior mode.
  init <- list(mu = 1, alpha = 1, rho = 1, interval = c(1, 1.5, 2, 2))
  for (model in models) {
    fit <- new_fit(d, model = model)
    # The marginal model's curve is a draw at the mode, not optimised.
    optimised <- if (Dalvenor:::model_table[[model]]$collapsed) hyper_names else
      c(hyper_names, paste0("interval", 1:4))
    modes <- list()
    for (algorithm in c("LBFGS", "BFGS", "Newton")) {
      label <- paste(model, algorithm)
      mode <- rstan::optimizing(stanmodel_of(model), data = model_data_of(model, d), seed = 4,
                                algorithm = algorithm, init = init,
                                as_vector = FALSE)
      expect_identical(mode$return_code, 0L, label = label)
      expect_named(mode$par, c("mu", "alpha", "rho", "interval"))
      gradient <- fit$grad_log_prob(fit$unconstrain_pars(mode$par), FALSE)
      expect_lt(max(abs(gradient)), 5e-3, label = label)
      modes[[algorithm]] <- unlist(mode$par)[optimised]
    }
    expect_equal(modes$BFGS, modes$LBFGS, tolerance = 1e-3, label = model)
    expect_equal(modes$Newton, modes$LBFGS, tolerance = 1e-3, label = model)
    start <- fit$grad_log_prob(fit$unconstrain_pars(init), FALSE)
    expect_gt(max(abs(start)), 0.1)
  }
})

test_that("variational inference runs with either family", {
  for (model in models) for (algorithm in c("meanfield", "fullrank")) {
    label <- paste(model, algorithm)
    fit <- suppressWarnings(rstan::vb(stanmodel_of(model), data = model_data_of(model, d), seed = 6,
                                      algorithm = algorithm, refresh = 0,
                                      output_samples = 200))
    expect_identical(fit@stan_args[[1]]$algorithm, algorithm)
    draws <- as.matrix(fit)
    expect_identical(dim(draws), c(200L, 8L), label = label)
    expect_identical(colnames(draws), c(flat_names, "lp__"))
    expect_true(all(draws[, c("alpha", "rho")] > 0), label = label)
  }
})

test_that("a stanfit's methods reach the model", {
  for (model in models) {
    fit <- long_run(model)
    direct <- new_fit(d, model = model)
    n <- direct$num_pars_unconstrained()
    u <- c(0.2, 0.1, -0.3, 1, 1.5, 2, 1.8)[seq_len(n)]
    expect_identical(rstan::get_num_upars(fit), n)
    expect_equal(rstan::log_prob(fit, u), direct$log_prob(u, TRUE, FALSE))
    expect_equal(rstan::log_prob(fit, u, adjust_transform = FALSE),
                 direct$log_prob(u, FALSE, FALSE))
    expect_equal(rstan::grad_log_prob(fit, u), direct$grad_log_prob(u, TRUE))
    values <- rstan::constrain_pars(fit, u)
    expect_equal(values[hyper_names],
                 list(mu = 0.2, alpha = exp(0.1), rho = exp(-0.3)))
    # The marginal model's curve is a draw given the three.
    if (model == "joint") {
      expect_equal(values$interval, array(c(1, 1.5, 2, 1.8)))
    }
    expect_length(values$interval, 4)
    expect_equal(rstan::unconstrain_pars(fit, values), u)
    expect_error(rstan::log_prob(fit, u[1:2]), sprintf("(2 vs %d)", n),
                 fixed = TRUE)
    expect_equal(rstan::log_prob(fit, u), direct$log_prob(u, TRUE, FALSE))

    expect_identical(rstan::get_stancode(fit),
                     rstan::get_stancode(stanmodel_of(model)))
    printed <- utils::capture.output(print(fit))
    expect_identical(printed[1], sprintf("Inference for Stan model: %s.",
                                         Dalvenor:::model_table[[model]]$stanmodel))
    expect_match(printed, "^interval\\[4\\] ", all = FALSE)
    summary <- rstan::summary(fit)
    expect_identical(rownames(summary$summary), c(flat_names, "lp__"))
    expect_identical(dim(summary$c_summary)[c(1, 3)], c(8L, 2L))
    draws <- rstan::extract(fit)
    expect_named(draws, c("mu", "alpha", "rho", "interval", "lp__"))
    expect_identical(dim(draws$interval), c(2000L, 4L))
  }
})

test_that("NUTS posterior means agree with direct integration", {
  # With the default prior settings both models have the reference priors.
  expected <- grid_posterior_means(d)
  for (model in models) {
    summary <- rstan::summary(long_run(model))$summary
    error <- summary[flat_names, "mean"] - expected[flat_names]
    expect_true(all(abs(error) < 5 * summary[flat_names, "se_mean"]),
                label = paste(model, paste(names(error), signif(error, 2),
                                           collapse = ", ")))
  }
})
