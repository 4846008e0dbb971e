batches <- new.env()
sequential_batch <- function() {
  if (is.null(batches$sequential)) batches$sequential <- run_batch(keep = "fit")
  batches$sequential
}

broken_series <- function() {
  series <- tiny_series()
  series$b$y_sigma[1] <- -1
  series
}

test_that("a batch is the same under sequential and multisession plans", {
  skip_if_not_installed("future")
  set.seed(99)
  before <- .Random.seed
  sequential <- with_plan(run_batch(keep = "fit"), future::sequential)
  expect_identical(.Random.seed, before)
  parallel <- with_plan(run_batch(keep = "fit"), future::multisession,
                        workers = 2)

  expect_identical(parallel$curves, sequential$curves)
  expect_identical(parallel$parameters, sequential$parameters)
  timeless <- function(d) d[setdiff(names(d), "seconds")]
  expect_identical(timeless(parallel$diagnostics),
                   timeless(sequential$diagnostics))
  expect_named(parallel$fits, c("a", "b", "c"))
  expect_identical(parallel$fits$a$call$data, quote(data))
  for (name in names(sequential$fits)) {
    expect_identical(as.array(parallel$fits[[name]]),
                     as.array(sequential$fits[[name]]), label = name)
  }
  # Kept fits come back with the package's own model, not a copy of it.
  model <- get_stanfit(parallel$fits$a)@stanmodel
  expect_identical(model, Dalvenor:::stanmodels[[model@model_name]])
  expect_equal(dim(posterior_predict(parallel$fits$a)),
               c(length(as.array(parallel$fits$a)[, , "mu"]),
                 parallel$fits$a$data$N))
  # Different series got different streams.
  expect_false(identical(get_stanfit(sequential$fits$a)@inits,
                         get_stanfit(sequential$fits$c)@inits))
})

test_that("series i is fitted from the i-th stream of the batch's seed", {
  batch <- sequential_batch()
  saved <- .Random.seed
  on.exit(assign(".Random.seed", saved, envir = globalenv()))
  set.seed(7, kind = "L'Ecuyer-CMRG")
  assign(".Random.seed", parallel::nextRNGStream(.Random.seed),
         envir = globalenv())
  seed_b <- sample.int(.Machine$integer.max, 1L)
  alone <- suppressWarnings(fit_latent(
    tiny_series()$b, model = "joint", chains = 2, iter = 100,
    init = random_start, seed = seed_b, cores = 1, refresh = 0))
  expect_identical(batch$diagnostics$seed[batch$diagnostics$series == "b"],
                   seed_b)
  expect_identical(as.array(alone), as.array(batch$fits$b))
})

test_that("the tables stack each series' summary and diagnostics", {
  batch <- sequential_batch()
  series <- tiny_series()
  expect_named(batch$curves, c("series", "t", "mean", "sd", "q5", "q50", "q95"))
  expect_identical(batch$curves$series, rep(c("a", "b", "c"), each = 8))
  expect_named(batch$parameters,
               c("series", "parameter", "mean", "sd", "q5", "q50", "q95"))
  expect_identical(batch$parameters$parameter, rep(c("mu", "alpha", "rho"), 3))
  expect_named(batch$diagnostics,
               c("series", "seed", "divergences", "max_rhat", "min_ess_bulk",
                 "min_ess_tail", "seconds"))
  # Each series' priors as its fit reports them.
  expect_identical(batch$priors$series, rep(c("a", "b", "c"), each = 3))
  expect_equal(batch$priors[batch$priors$series == "c", -1],
               prior_summary(batch$fits$c), ignore_attr = TRUE)

  alone <- summary(batch$fits$c)
  curve <- alone[startsWith(alone$variable, "interval["), ]
  mine <- batch$curves[batch$curves$series == "c", ]
  for (column in c("t", "mean", "sd", "q5", "q95")) {
    expect_identical(mine[[column]], curve[[column]], label = column)
  }

  # rstan's monitor() computes the same diagnostics by another route.
  diagnostics <- batch$diagnostics[batch$diagnostics$series == "c", ]
  sims <- as.array(get_stanfit(batch$fits$c),
                   pars = c("mu", "alpha", "rho", "interval"))
  monitored <- rstan::monitor(sims, warmup = 0, print = FALSE)
  expect_equal(diagnostics$max_rhat, max(monitored[, "Rhat"]))
  # monitor() rounds effective sample sizes to whole numbers.
  expect_equal(round(diagnostics$min_ess_bulk), min(monitored[, "Bulk_ESS"]))
  expect_equal(round(diagnostics$min_ess_tail), min(monitored[, "Tail_ESS"]))
  expect_type(diagnostics$divergences, "integer")
  expect_gt(diagnostics$seconds, 0)
  # Chains this short always fall short of the ESS the sampler check asks
  # for; each series keeps its warning instead of raising it.
  expect_named(batch$warnings, names(series))
  expect_match(batch$warnings$a, "ESS", all = FALSE)
})

test_that("keep = \"summary\" returns no fits; other methods have no sampler diagnostics", {
  batch <- fit_latent_many(tiny_series(), model = "joint",
                           method = "optimizing", draws = 50, seed = 2)
  expect_null(batch$fits)
  expect_identical(nrow(batch$curves), 24L)
  expect_true(all(is.na(batch$diagnostics[c("divergences", "max_rhat",
                                            "min_ess_bulk", "min_ess_tail")])))
})

test_that("chains run one after another and rstan is quiet unless asked", {
  defaults <- Dalvenor:::batch_fit_arguments
  expect_identical(defaults(list())[c("cores", "refresh")],
                   list(cores = 1L, refresh = 0L))
  expect_identical(defaults(list(cores = 2, refresh = 50))[c("cores", "refresh")],
                   list(cores = 2, refresh = 50))
  expect_null(defaults(list(method = "vb"))$cores)
  # fit_latent() takes a method as match.arg() does.
  expect_identical(defaults(list(method = "samp"))$cores, 1L)
})

test_that("a failing series is named and the others are returned", {
  expect_warning(
    batch <- fit_latent_many(broken_series(), model = "joint", chains = 2,
                             iter = 100, seed = 3),
    "1 of 3 series failed (see `$errors`):\n`b`: ", fixed = TRUE)
  expect_named(batch$errors, "b")
  expect_identical(batch$errors[["b"]],
                   "`y_sigma` must be positive (element 1 is -1).")
  expect_identical(unique(batch$curves$series), c("a", "c"))
  expect_identical(batch$diagnostics$series, c("a", "c"))
  printed <- utils::capture.output(print(batch))
  expect_identical(printed[1:2],
                   c("Batch of 3 series (seed 3): 2 fitted, 1 failed.",
                     "Failed: `b` (see `$errors`)"))

  everything_broken <- lapply(broken_series(), function(d) {
    d$y_sigma[1] <- -1
    d
  })
  expect_error(fit_latent_many(everything_broken, seed = 3),
               "Every series failed:\n`a`: ", fixed = TRUE)
  # A method fit_latent() does not know fails every series before rstan.
  expect_error(fit_latent_many(tiny_series(), method = "nuts", warmup = 10,
                               seed = 3),
               "Every series failed:\n`a`: `method` must be one of", fixed = TRUE)
})

test_that("progress ticks once per finished series, failures included", {
  skip_if_not_installed("future")
  # Handlers read the option when they are made.
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  ticks <- character(0)
  counter <- progressr::make_progression_handler("test", reporter = list(
    update = function(config, state, progression, ...) {
      ticks <<- c(ticks, progression$message)
    }))
  suppressWarnings(with_plan(progressr::with_progress(
    fit_latent_many(broken_series(), model = "joint", chains = 2,
                    iter = 100, seed = 3),
    handlers = counter), future::multisession, workers = 2))
  expect_setequal(ticks, c("a", "b", "c"))
  expect_length(ticks, 3)
})

test_that("without a request for progress nothing is signalled", {
  skip_if(interactive(), "progressr reports by default in interactive use")
  signals <- 0
  withCallingHandlers(
    fit_latent_many(tiny_series()["a"], model = "joint",
                    method = "optimizing", draws = 20, seed = 1),
    progression = function(p) signals <<- signals + 1)
  expect_identical(signals, 0)
})

test_that("bad input stops before any series is fitted", {
  series <- tiny_series()
  not_named <- "`datasets` must be a named list of data objects from latent_data(), one per series"
  not_data <- "`datasets$d` must be a data object from latent_data()"
  unknown <- "is not an argument of fit_latent() for method"
  cases <- list(
    "no names" = bad(paste(not_named, "(element 1 has no name)."), datasets = unname(series)),
    "an empty name" = bad(paste(not_named, "(element 2 has no name)."), datasets = stats::setNames(series, c("a", "", "c"))),
    "one data object" = bad(paste(not_named, "(got one data object)."), datasets = series$a),
    "a data frame" = bad(paste(not_named, "(got a data frame)."), datasets = data.frame(a = 1)),
    "no series" = bad("`datasets` must hold at least one series.", datasets = list()),
    "a name twice" = bad("`datasets` has the name `a` twice (elements 1 and 3); each series needs its own name.", datasets = stats::setNames(series, c("a", "b", "a"))),
    "a number" = bad(paste(not_data, "(got a numeric vector of length 1)."), datasets = c(series, d = 1)),
    "a partial list" = bad(paste(not_data, "(it lacks `T`, `y_sigma`, `x`, `t`, `mu_df`, `mu_mean`, `mu_sd`, `rho_mean`, `rho_sd`, `alpha_mean`, `alpha_sd`)."), datasets = c(series, d = list(unclass(series$a)[c("N", "y_mean")]))),
    "a misspelt argument" = bad(paste("`chians`", unknown, "= \"sampling\"."), chians = 2),
    "another method's argument" = bad(paste("`hessian`", unknown, "= \"sampling\"."), hessian = TRUE),
    "warm-up for vb" = bad(paste("`warmup`", unknown, "= \"vb\"."), method = "vb", warmup = 10),
    "data" = bad("`data` cannot be passed on: the batch sets it for each series from `datasets` and `seed`.", data = series$a),
    "keep" = bad("`keep` must be \"summary\" or \"fit\".", keep = "draws"),
    "fractional seed" = bad("`seed` must be a whole number (got 1.5).", seed = 1.5),
    "huge seed" = bad("`seed` must lie between -2147483647 and 2147483647 (got 2147483648).", seed = 2^31),
    "probs" = bad("`probs` must lie between 0 and 1 (element 1 is 2).", probs = 2)
  )
  # A fit that started would fail inside rstan, not with these messages.
  good <- list(datasets = series, model = "joint",
               init = function() stop("a fit started"))
  expect_errors(fit_latent_many, good, cases)
  expect_error(do.call(fit_latent_many, c(good, list(2))),
               "Arguments in `...` must be named (argument 3 is not).",
               fixed = TRUE)
})

test_that("plot() draws the chosen series and refuses others", {
  batch <- sequential_batch()
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  drawn <- plot(batch, series = c("c", "a"), main = "Two series")
  expect_identical(unique(drawn$series), c("a", "c"))
  expect_identical(graphics::par("mfrow"), c(1L, 1L))
  expect_error(plot(batch, series = c("a", "zz")),
               "`series` names `zz`, which is not among the fitted series.",
               fixed = TRUE)
  expect_error(plot(batch, series = 1),
               "`series` must be a character vector of series names (got a numeric vector of length 1).",
               fixed = TRUE)
})

test_that("results do not depend on the chunking", {
  skip_if_not_installed("future")
  sequential <- sequential_batch()
  for (size in c(1, 2, 5)) {
    chunked <- with_plan(run_batch(keep = "fit", chunk_size = size),
                         future::multisession, workers = 2)
    expect_identical(timeless_tables(chunked), timeless_tables(sequential),
                     label = sprintf("chunk_size = %d", size))
  }
  sizes <- Dalvenor:::batch_chunk_size
  expect_identical(with_plan(sizes(NULL, 10), future::multisession,
                             workers = 4), 3L)
  expect_identical(with_plan(sizes(NULL, 10), future::sequential), 10L)
  expect_identical(sizes(20, 10), 10L)
  expect_error(sizes(0, 10), "`chunk_size` must be >= 1 (got 0).",
               fixed = TRUE)
})

test_that("a worker that dies costs only the series it was fitting", {
  skip_if_not_installed("future")
  names <- c("a", "b", "c", "d")
  series <- rep(tiny_series(), length.out = 4)
  names(series) <- names
  fit <- function(actions, ...) {
    fit_latent_many(series, model = "joint", method = "optimizing",
                    init = acting_start(names, 11, actions), seed = 11, ...)
  }
  alive <- function(batch) {
    lapply(timeless_tables(batch), function(table) {
      kept <- table[table$series != "b", , drop = FALSE]
      rownames(kept) <- NULL
      kept
    })
  }
  expected <- alive(fit(list()))
  # b dies in a chunk of two, then alone; with one series per worker, the
  # futures launched after it on its worker fail to start and are retried.
  for (size in list(NULL, 1)) {
    expect_warning(
      batch <- with_plan(fit(list(b = kill_own_process), chunk_size = size),
                         future::multisession, workers = 2),
      "1 of 4 series failed (see `$errors`):\n`b`: The fit never returned: its worker process died (",
      fixed = TRUE)
    expect_named(batch$errors, "b")
    expect_identical(alive(batch), expected)
  }
})

test_that("a batch's own arguments are refused once, before any series", {
  series <- tiny_series()
  message_of <- function(expr) tryCatch(expr, error = conditionMessage)
  # `data` would otherwise match `datasets` partially.
  expect_identical(
    message_of(fit_latent_many(list(a = series$a), data = series$a)),
    "`data` cannot be passed on: the batch sets it for each series from `datasets` and `seed`.")
  for (given in list(list(chains = 2), list(cores = 2),
                     list(control = list(adapt_delta = 0.9)))) {
    expect_identical(
      message_of(do.call(fit_latent_many,
                         c(list(series, method = "vb", seed = 1), given))),
      "`chains`, `cores` and `control` apply only to method = \"sampling\".",
      label = names(given))
  }
})

test_that("a plan that cannot run the batch stops before any series", {
  skip_if_not_installed("future.batchtools")
  template <- system.file("templates", "slurm.tmpl", package = "Dalvenor")
  no_uri <- tempfile(fileext = ".tmpl")
  writeLines(grep("uri", readLines(template), value = TRUE, invert = TRUE),
             no_uri)
  on.exit(unlink(no_uri))
  cases <- list(
    list(template = "no-such.tmpl", resources = list(),
         message = "The plan's `template` \"no-such.tmpl\" does not exist (a file name ending in .tmpl, or a template name batchtools can find)."),
    list(template = no_uri, resources = list(),
         message = sprintf("The plan's `template` (\"%s\") lacks `<%%= uri %%>`, which every job needs.", normalizePath(no_uri))),
    list(template = template, resources = list(ncpus = 1, mem = 100),
         message = "The plan's `resources` names `mem`, which its template does not read (it reads `ncpus`, `walltime`, `memory`)."),
    list(template = template, resources = list(walltime = -60),
         message = "The plan's `resources$walltime` must be a positive number (got -60).")
  )
  for (case in cases) {
    # No Slurm is needed: nothing is submitted.
    message <- with_plan(
      tryCatch(fit_latent_many(tiny_series(), seed = 1),
               error = conditionMessage),
      future.batchtools::batchtools_slurm, template = case$template,
      resources = case$resources)
    expect_identical(message, case$message)
  }
})

test_that("workers that cannot load the package stop the batch first", {
  skip_if_not_installed("future")
  # The workers see R's own library and future's, as R CMD check may set
  # no site library.
  libraries <- unique(c(.Library, dirname(find.package("future"))))
  skip_if(nzchar(system.file(package = "Dalvenor", lib.loc = libraries)),
          "Dalvenor is installed where every R session finds it")
  workers <- parallelly::makeClusterPSOCK(1, rscript_libs = libraries,
                                          rscript_envs = c(R_LIBS = ""))
  on.exit(parallel::stopCluster(workers))
  expect_error(
    with_plan(fit_latent_many(tiny_series(), method = "optimizing",
                              seed = 1),
              future::cluster, workers = workers),
    "The plan's workers cannot load Dalvenor (their library paths: ",
    fixed = TRUE)
})
