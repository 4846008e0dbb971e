# Run arguments are checked before rstan is called, so these cases need no
# sampler; the faults that once crashed R are replayed in a child process in
# test-bad_input.R.

check_run_args <- Dalvenor:::check_run_args

test_that("bad run arguments stop with the argument's name and what was wrong", {
  d <- tiny_data()
  cases <- list(
    list("sampling", list(iter = 3e9), "`iter` must be <= 2147483647 (got 3e+09)."),
    list("sampling", list(warmup = -1), "`warmup` must be >= 0 (got -1)."),
    list("sampling", list(iter = 100, warmup = 100), "`warmup` must be less than `iter` (got warmup = 100, iter = 100)."),
    list("sampling", list(iter = 10, warmup = 0, thin = 11), "`thin` must be at most `iter` (got thin = 11, iter = 10)."),
    list("sampling", list(refresh = 0.5), "`refresh` must be a whole number (got 0.5)."),
    list("sampling", list(seed = -1), "`seed` must be >= 0 (got -1)."),
    list("sampling", list(seed = "12a"), "`seed` must be a single finite number (got a character vector of length 1)."),
    list("sampling", list(algorithm = "nuts"), "`algorithm` must be one of \"NUTS\", \"HMC\" or \"Fixed_param\" (got \"nuts\")."),
    list("sampling", list(save_warmup = "no"), "`save_warmup` must be TRUE or FALSE (got a character vector of length 1)."),
    list("sampling", list(show_messages = NA), "`show_messages` must be TRUE or FALSE (got NA)."),
    list("sampling", list(sample_file = NA_character_), "`sample_file` must be a file name (got a character vector of length 1)."),
    list("sampling", list(chain_id = c(1, 1)), "`chain_id` must not repeat a chain (1 appears twice)."),
    list("sampling", list(chain_id = c(1, 0)), "`chain_id[2]` must be >= 1 (got 0)."),
    list("sampling", list(pars = c("mu", NA)), "`pars` must be names of parameters (got a character vector of length 2)."),
    list("sampling", list(pars = "sigma"), "`pars` names no parameter \"sigma\" (the model's are \"mu\", \"alpha\", \"rho\", \"interval\")."),
    list("sampling", list(control = list(adapt_delta = 1)), "`control$adapt_delta` must be a number strictly between 0 and 1 (got 1)."),
    list("sampling", list(control = list(stepsize_jitter = 2)), "`control$stepsize_jitter` must be a number between 0 and 1 (got 2)."),
    list("sampling", list(control = list(max_treedepth = 0)), "`control$max_treedepth` must be >= 1 (got 0)."),
    list("sampling", list(control = list(metric = "diag")), "`control$metric` must be one of \"unit_e\", \"diag_e\" or \"dense_e\" (got \"diag\")."),
    list("sampling", list(control = list(adapt_deltta = 0.9)), "`control$adapt_deltta` is not a setting of `control` (those are `adapt_engaged`,"),
    list("sampling", list(iters = 10), "`iters` is not an argument of rstan::sampling() (those are `seed`,"),
    list("sampling", list(10), "Every argument for rstan::sampling() must be named."),
    list("sampling", list(seed = 1, seed = 2), "`seed` is given twice."),
    list("optimizing", list(init_r = 1), "`init_r` is not an argument of rstan::optimizing() (those are"),
    list("optimizing", list(draws = -1), "`draws` must be >= 0 (got -1)."),
    list("optimizing", list(tol_obj = -1e-8), "`tol_obj` must be a finite number >= 0 (got -1e-08)."),
    list("optimizing", list(algorithm = "NUTS"), "`algorithm` must be one of \"LBFGS\", \"BFGS\" or \"Newton\" (got \"NUTS\")."),
    list("vb", list(eta = 0), "`eta` must be a finite number > 0 (got 0)."),
    list("vb", list(output_samples = 1), "`output_samples` must be >= 2 (got 1)."),
    list("vb", list(pars = "lp"), "`pars` names no parameter \"lp\""),
    list("vb", list(chains = 2), "`chains` is not an argument of rstan::vb() (those are"),
    # Runs that could not finish; without a model to time, the cost is in
    # gradient evaluations alone.
    list("sampling", list(chains = 1, iter = 10, control = list(max_treedepth = 16)), "`control$max_treedepth` must be at most 15 (got 16): a transition can take 2^max_treedepth leapfrog steps, so this run could take 655,360 gradient evaluations (1 chains x 10 iterations x 65,536 leapfrog steps). A tree"),
    list("sampling", list(control = list(stepsize = 1e-3, max_treedepth = 3)), "`control$stepsize` must be at least 0.0012 with max_treedepth = 3 (got 0.001): with a smaller step even a full tree of 8 leapfrog steps spans less than 0.01"),
    list("vb", list(iter = 1e6 + 1, grad_samples = 3, elbo_samples = 50, eval_elbo = 10), "so this run could take 8,000,008 gradient evaluations (1,000,001 iterations x 8 per iteration); rstan's default is 10,000."),
    list("optimizing", list(iter = 10, history_size = 11), "`history_size` must be at most `iter` (10) and fit in memory (got 11):")
  )
  for (case in cases) {
    expect_error(check_run_args(case[[1]], case[[2]], d), case[[3]],
                 fixed = TRUE, label = case[[3]])
  }
})

test_that("valid run arguments come back as given", {
  d <- tiny_data()
  args <- list(chains = 2, iter = 50, warmup = 0, thin = 50, seed = "42",
               pars = c("interval", "lp__"), include = TRUE, cores = 2,
               control = list(adapt_delta = 0.9, metric = "dense_e"),
               chain_id = 3:4, refresh = -1, show_messages = "log.txt",
               init = "0", init_r = 1e-3)
  expect_identical(check_run_args("sampling", args, d), args)
  expect_identical(check_run_args("optimizing", list(), d), list())
  vb <- list(pars = NA, algorithm = "fullrank", tol_rel_obj = 0.01)
  expect_identical(check_run_args("vb", vb, d), vb)
  # The bounds on a run's length are inclusive.
  deepest <- list(control = list(max_treedepth = 15, stepsize = 0.01 / 2^15))
  expect_identical(check_run_args("sampling", deepest, d), deepest)
  longest <- list(iter = 1e6, output_samples = 2)
  expect_identical(check_run_args("vb", longest, d), longest)
  history <- list(iter = 10, history_size = 10)
  expect_identical(check_run_args("optimizing", history, d), history)
})

test_that("the memory of the draws is chains x kept draws x columns x 8 bytes", {
  d <- tiny_data()
  # The tiny data have 11 parameter elements; lp__ adds one column and NUTS
  # six more.
  cases <- list(
    list("sampling", list(chains = 2, iter = 100),
         "2 chains x 100 draws x 18 columns x 8 bytes"),
    list("sampling", list(chains = 1, iter = 100, warmup = 40, thin = 3,
                          save_warmup = FALSE, pars = "mu"),
         "1 chains x 20 draws x 8 columns x 8 bytes"),
    list("sampling", list(chains = 3, iter = 10, warmup = 0,
                          pars = "interval", include = FALSE),
         "3 chains x 10 draws x 10 columns x 8 bytes"),
    list("sampling", list(iter = 2e8),
         "4 chains x 200,000,000 draws x 18 columns x 8 bytes"),
    list("optimizing", list(draws = 500), "500 draws x 12 columns x 8 bytes"),
    list("vb", list(), "1,001 draws x 12 columns x 8 bytes")
  )
  for (case in cases) {
    expect_error(check_run_args(case[[1]], case[[2]], d, memory = 1),
                 sprintf("(%s), more than the 1 B of memory here;", case[[3]]),
                 fixed = TRUE, label = case[[3]])
  }
  # At the limit a run is allowed; above it the message says what to lower.
  expect_no_error(check_run_args("sampling", list(chains = 2, iter = 100), d,
                                 memory = 2 * 100 * 18 * 8))
  expect_error(
    check_run_args("sampling", list(chains = 2, iter = 100), d, memory = 2e4),
    paste("The draws would take 28.8 kB (2 chains x 100 draws x 18 columns x",
          "8 bytes), more than the 20 kB of memory here; lower `iter` or",
          "`chains`, or raise `thin`."), fixed = TRUE)
  expect_error(check_run_args("optimizing", list(draws = 500), d, memory = 1),
               "; lower `draws`.", fixed = TRUE)
  expect_error(check_run_args("vb", list(), d, memory = 1),
               "; lower `output_samples`.", fixed = TRUE)
  # The optimiser's history: 40 bytes reserved per entry, and two vectors of
  # the 11 parameters in each entry it fills.
  history <- list(iter = 1e6, history_size = 1e6)
  expect_error(check_run_args("optimizing", history, d, memory = 2.1e8),
               "reserves 40 bytes for each before its first, here 40 MB;",
               fixed = TRUE)
  expect_no_error(check_run_args("optimizing", history, d, memory = 2.2e8))
  # Where the machine's memory cannot be read, nothing is refused.
  expect_no_error(check_run_args("sampling", list(iter = 2e8), d, memory = NA))
})

test_that("the machine's memory is read as a positive number of bytes", {
  memory <- Dalvenor:::physical_memory()
  skip_if(is.na(memory), "this platform does not tell its memory size")
  expect_gt(memory, 2^26)
})
