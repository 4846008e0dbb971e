#' Fit the model to many series at once
#'
#' Fits each data object of a named list with [fit_latent()] through the
#' future framework, so the fits run wherever [future::plan()] says: one after
#' another (`plan(sequential)`, the default), on local cores
#' (`plan(multisession, workers = 4)`), on other machines (`plan(cluster)`)
#' or as jobs of a scheduler such as Slurm (`plan(batchtools_slurm)` from
#' 'future.batchtools'). The vignette shows both.
#'
#' Reproducibility: every series gets its own random-number stream, the
#' `i`-th L'Ecuyer-CMRG stream after `set.seed(seed, kind = "L'Ecuyer-CMRG")`.
#' Its first draw is the `seed` passed to rstan for that series (reported in
#' the `diagnostics` table), and the rest of the stream is R's generator while
#' the series is fitted (for an `init` function that draws random values). So
#' the results depend on `seed` and on the position of the series in
#' `datasets`, not on the plan or the number of workers. Unless an `init`
#' function draws from R's generator, one series is refitted alone,
#' identically, with `fit_latent(datasets[[i]], seed =
#' batch$diagnostics$seed[i], cores = 1, ...)`. The caller's random-number
#' state is left as it was when `seed` is given.
#'
#' Parallelism is across series: with the default method each fit runs its
#' chains one after another (`cores = 1`) unless `cores` is given, and rstan
#' prints no progress (`refresh = 0`) unless `refresh` is given.
#'
#' Chunks: the series are split, in order, into chunks of `chunk_size`
#' series, and each chunk is one future (one task of a local worker, one job
#' of a scheduler), which fits its series one after another. Starting R and
#' loading the package costs a worker or job about 5 s, so by default there
#' are as many chunks as the plan has workers ([future::nbrOfWorkers()]): a
#' Slurm plan with `workers = 4` runs a batch as four jobs. Give
#' `chunk_size = 1` for one future per series, which balances series of
#' unequal cost better. The results do not depend on the chunking. A job's
#' walltime covers its whole chunk.
#'
#' A worker that dies (a killed process, a cancelled job, one stopped at its
#' walltime or out of memory) costs one series: the other series of its
#' chunk are fitted again, one per future, and a series whose worker dies
#' alone is kept in `errors` with the cause ("The fit never returned: its job
#' ran past its walltime (...)"). Such a series counts as failed.
#'
#' A series whose fit fails does not stop the batch: its error message is
#' kept in `errors` under its name, the other series are returned, and one
#' warning names the failed series. When every series fails, that is an
#' error. Warnings raised while a series is fitted (rstan's about R-hat or
#' effective sample sizes, the package's about divergent transitions) are
#' collected in `warnings` instead of being raised once per series; the
#' `diagnostics` table holds the numbers behind them.
#'
#' Progress is reported through 'progressr', one step per finished series
#' (failed ones included), shown only when the caller asks for it, e.g. with
#' `progressr::with_progress(fit_latent_many(...))` or once per session with
#' `progressr::handlers(global = TRUE)`; by default nothing is shown in a
#' non-interactive session.
#'
#' Bad input stops before any series is fitted: a `datasets` that is not a
#' list with one distinct name per element, an element that is not a data
#' object, an unnamed argument or one that neither `fit_latent()` nor the
#' rstan function of the chosen method takes. So does a plan that cannot
#' run the batch: a batchtools template that does not exist or lacks
#' `<%= uri %>` or `<%= log.file %>`, resources that the template does not
#' read, or workers that cannot load this version of the package (a small
#' test job is run first under any plan other than `sequential`).
#'
#' The package ships a Slurm template for 'future.batchtools',
#' `system.file("templates", "slurm.tmpl", package = "Dalvenor")`: the
#' resources `ncpus` (CPUs of the job), `walltime` (seconds) and `memory`
#' (MB per CPU) become `sbatch` options, each only when given, and the job
#' reads packages from the submitting session's [.libPaths()]. The vignette
#' shows the call.
#'
#' @param datasets A named list of data objects from [latent_data()], one per
#'   series; the names identify the series in every result.
#' @param ... For `fit_latent_many()`, arguments for [fit_latent()] (such
#'   as `method`, `chains`, `iter`, `control`, `init`), the same for every
#'   series; `seed` is set per series and cannot be given here. Ignored by
#'   `print()` and `plot()`.
#' @param seed A whole number from which the series' random-number streams
#'   are derived, or `NULL` to draw one from the session's generator (it is
#'   kept in the result).
#' @param keep What each fit returns to the calling process: `"summary"`
#'   (the default) for the curve, hyperparameter and diagnostics rows only,
#'   which keeps a batch of thousands of series small, or `"fit"` for the
#'   whole result of [fit_latent()] as well, in `fits`.
#' @param probs Probabilities of the quantiles reported for the curve and the
#'   hyperparameters.
#' @param chunk_size Series per future (per worker task or scheduler job), a
#'   whole number >= 1, or `NULL` for as many chunks as the plan has workers.
#'
#' @return An object of class `latent_batch`, a list of:
#'   \describe{
#'     \item{`curves`}{A data frame of the latent curves of all fitted
#'       series: `series`, `t`, `mean`, `sd` and one column per quantile
#'       (`q5`, `q50`, `q95` for the default `probs`).}
#'     \item{`parameters`}{The same for `mu`, `alpha` and `rho`: `series`,
#'       `parameter`, `mean`, `sd` and the quantiles.}
#'     \item{`priors`}{The priors each series was fitted with, one row per
#'       series and parameter: `series` and the columns of
#'       [prior_summary()][prior_summary.latent_fit()] (the defaults come
#'       from each series' own scale).}
#'     \item{`diagnostics`}{One row per fitted series: `series`, `seed` (the
#'       seed its fit was given), `divergences` (divergent transitions after
#'       warm-up, all chains), `max_rhat`, `min_ess_bulk` and `min_ess_tail`
#'       (over the model's parameters, by [rstan::Rhat()],
#'       [rstan::ess_bulk()] and [rstan::ess_tail()]), and `seconds`, the
#'       wall time of the fit. Without NUTS (`method = "optimizing"` or
#'       `"vb"`, or `algorithm = "Fixed_param"`) the sampler's columns are
#'       `NA`.}
#'     \item{`errors`}{A named character vector: the error message of each
#'       failed series (empty when none failed).}
#'     \item{`warnings`}{A named list of the warnings of each series that
#'       had any.}
#'     \item{`fits`}{With `keep = "fit"`, the named list of fits of the
#'       fitted series; otherwise `NULL`.}
#'     \item{`seed`, `probs`}{The batch's seed and quantile probabilities.}
#'   }
#'   `plot()` draws the curves of chosen series in panels and `print()` gives
#'   a short account.
#' @seealso [fit_latent()], [summary.latent_fit()]
#' @export
#' @examples
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' # Two instruments measure the same windows, each with its own noise.
#' set.seed(1)
#' series <- lapply(c(north = 1, south = 2), function(instrument) {
#'   noisy <- m$y_mean + rnorm(nrow(m), 0, m$y_sigma)
#'   latent_data(noisy, m$y_sigma, x, latent_example$t)
#' })
#' batch <- fit_latent_many(series, model = "joint", method = "optimizing",
#'                          draws = 200, seed = 1)
#' batch
#' plot(batch)
#' \donttest{
#' # future::plan(future::multisession, workers = 2) would fit them in
#' # parallel.
#' batch <- fit_latent_many(series, model = "joint", chains = 2, iter = 200,
#'                          seed = 1)
#' batch$diagnostics
#' }
fit_latent_many <- function(datasets, ..., seed = NULL,
                            keep = c("summary", "fit"),
                            probs = default_probs(), chunk_size = NULL) {
  # `data = d` would be taken as a partial match of `datasets`.
  if ("data" %in% names(sys.call())) refuse_own_argument("data")
  check_series(datasets)
  args <- batch_fit_arguments(list(...))
  if (!is.character(keep) || length(keep) < 1L ||
      !keep[1] %in% eval(formals(fit_latent_many)$keep)) {
    abort("`keep` must be \"summary\" or \"fit\".")
  }
  keep <- keep[1]
  check_probs(probs, "probs")
  if (is.null(seed)) {
    seed <- sample.int(.Machine$integer.max, 1L)
  } else {
    check_scalar(seed, "seed", whole = TRUE)
    if (abs(seed) > .Machine$integer.max) {
      abort("`seed` must lie between -%d and %d (got %s).",
            .Machine$integer.max, .Machine$integer.max, format(seed))
    }
  }

  chunk_size <- batch_chunk_size(chunk_size, length(datasets))
  check_batch_plan()
  probe_workers()

  progress <- progressr::progressor(steps = length(datasets))
  # Futures can move the caller's generator on (a worker's port, say).
  results <- keeping_rng_state({
    streams <- series_streams(seed, length(datasets))
    task <- list(datasets = datasets, streams = streams, seed = seed,
                 args = args,
                 keep = keep, probs = probs, progress = progress,
                 globals = argument_globals(args))
    chunks <- split(seq_along(datasets),
                    ceiling(seq_along(datasets) / chunk_size))
    run_batch_chunks(unname(chunks), task)
  })
  combine_series(results[names(datasets)], seed, probs, keep)
}

# Runs the chunks in rounds until every series has a result. A chunk of
# several series whose worker died is split into one series per future for
# the next round, so that the death costs only the series that causes it; a
# chunk that could not even be launched (its worker had died under an
# earlier future) is tried again as it is. A series whose worker dies alone,
# or that cannot be launched in a round where nothing could, is dead.
run_batch_chunks <- function(chunks, task) {
  done <- list()
  while (length(chunks) > 0L) {
    results <- run_chunks(chunks, task)
    failed <- vapply(results, inherits, logical(1), "error")
    unlaunched <- failed & vapply(results, function(result) {
      isTRUE(attr(result, "unlaunched"))
    }, logical(1))
    if (all(unlaunched)) unlaunched[] <- FALSE
    split <- failed & !unlaunched & lengths(chunks) > 1L
    dead <- failed & !unlaunched & !split
    done <- c(done, unlist(results[!failed], recursive = FALSE),
              unlist(lapply(results[dead], dead_series, task = task),
                     recursive = FALSE))
    chunks <- c(chunks[unlaunched],
                as.list(unlist(chunks[split], use.names = FALSE)))
  }
  done
}

# The result of a series whose worker died, named by the series; it counts
# as finished for the progress.
dead_series <- function(error, task) {
  index <- attr(error, "series")
  name <- names(task$datasets)[index]
  task$progress(message = name)
  stats::setNames(list(list(error = dead_worker_message(error),
                            seed = task$streams[[index]]$seed,
                            seconds = NA_real_, warnings = character(0))),
                  name)
}

# Series per chunk: as given, or as many chunks as the plan has workers, so
# that each worker or job starts R and loads the package once.
batch_chunk_size <- function(chunk_size, n) {
  if (is.null(chunk_size)) {
    workers <- future::nbrOfWorkers()
    if (!is.finite(workers) || workers < 1) workers <- n
    return(as.integer(ceiling(n / min(workers, n))))
  }
  check_whole(chunk_size, "chunk_size", lower = 1)
  as.integer(min(chunk_size, n))
}

# One future per chunk of series indices, all submitted before any is
# waited for. Each result is the chunk's list of series results, named by
# series, or the error of a future whose worker died, with the chunk's
# indices attached.
run_chunks <- function(chunks, task) {
  futures <- lapply(chunks, function(indices) {
    # Launching on a worker that has died fails too.
    tryCatch(future::future(
      fit_chunk(indices, task),
      globals = c(list(fit_chunk = fit_chunk, indices = indices,
                       task = chunk_task(task, indices)), task$globals),
      packages = "Dalvenor",
      seed = task$streams[[indices[1]]]$stream,
      label = sprintf("dalvenor-seed%s-series-%s", format(task$seed),
                      paste(unique(range(indices)), collapse = "-"))),
      FutureError = function(e) {
        attr(e, "unlaunched") <- TRUE
        e
      })
  })
  results <- Map(function(f, indices) {
    result <- if (inherits(f, "error")) f else {
      tryCatch(future::value(f), FutureError = identity)
    }
    if (inherits(result, "error")) attr(result, "series") <- indices
    result
  }, futures, chunks)
  # Workers that persist across futures are started afresh (the same plan
  # again) once one has died, for the next round and the caller's next use.
  if (any(vapply(results, inherits, logical(1), "error")) &&
      inherits(future::plan("next"), "cluster")) {
    stack <- future::plan("list")
    future::plan(stack)
  }
  results
}

# What the functions among the arguments (an `init` function) read from
# their environments, found as future finds it in a call: the worker needs it
# too.
argument_globals <- function(args) {
  found <- lapply(Filter(is.function, args), function(f) {
    future::getGlobalsAndPackages(as.call(list(f)), envir = environment(f),
                                  globals = TRUE)$globals
  })
  globals <- unlist(unname(lapply(found, as.list)), recursive = FALSE)
  # Each series sets its own stream on the worker.
  globals[!duplicated(names(globals)) & names(globals) != ".Random.seed"]
}

# Only the chunk's series travel to its worker.
chunk_task <- function(task, indices) {
  task$globals <- NULL
  task$datasets <- task$datasets[indices]
  task$streams <- task$streams[indices]
  task$offset <- indices[1] - 1L
  task
}

# Runs on a worker: each series from its own stream, one after another.
fit_chunk <- function(indices, task) {
  results <- lapply(indices - task$offset, function(i) {
    assign(".Random.seed", task$streams[[i]]$stream, envir = globalenv())
    fit_series(task$datasets[[i]], names(task$datasets)[i],
               task$streams[[i]]$seed, task$args, task$keep, task$probs,
               task$progress)
  })
  stats::setNames(results, names(task$datasets))
}

# Names that fit_latent() passes on to each rstan function through `...`
# (its run-argument checks refuse any other). A function, so that the table
# is read after every file of the package has been loaded.
rstan_arguments <- function() lapply(run_arg_checks, names)

check_series <- function(datasets) {
  what <- "`datasets` must be a named list of data objects from latent_data()"
  if (!is.list(datasets) || is.data.frame(datasets) ||
      is_data_object(datasets)) {
    abort("%s, one per series (got %s).", what,
          if (is_data_object(datasets)) "one data object" else
            describe(datasets))
  }
  if (length(datasets) == 0L) abort("`datasets` must hold at least one series.")
  labels <- names(datasets)
  if (is.null(labels)) labels <- character(length(datasets))
  unnamed <- which(is.na(labels) | labels == "")
  if (length(unnamed) > 0L) {
    abort("%s, one per series (element %d has no name).", what, unnamed[1])
  }
  repeated <- which(duplicated(labels))
  if (length(repeated) > 0L) {
    first <- match(labels[repeated[1]], labels)
    abort(paste("`datasets` has the name `%s` twice (elements %d and %d);",
                "each series needs its own name."),
          labels[first], first, repeated[1])
  }
  for (label in labels) {
    element <- datasets[[label]]
    if (!is_data_object(element)) {
      missing <- if (is.list(element) && !is.data.frame(element)) {
        setdiff(data_entries(), names(element))
      }
      abort("`datasets$%s` must be a data object from latent_data() (%s).",
            label,
            if (length(missing) > 0L) {
              sprintf("it lacks %s", paste0("`", missing, "`",
                                            collapse = ", "))
            } else {
              sprintf("got %s", describe(element))
            })
    }
  }
  invisible(datasets)
}

# Whether x has the shape of latent_data()'s result. Its values are checked
# by fit_latent(), series by series, so that one bad series fails alone.
is_data_object <- function(x) {
  inherits(x, "latent_data") ||
    (is.list(x) && !is.data.frame(x) && all(data_entries() %in% names(x)))
}

# The arguments each fit gets: the caller's, checked by name against what
# fit_latent() and rstan take, with the batch's defaults for cores and
# refresh.
batch_fit_arguments <- function(args) {
  labels <- names(args)
  if (is.null(labels)) labels <- character(length(args))
  unnamed <- which(labels == "")
  if (length(unnamed) > 0L) {
    abort("Arguments in `...` must be named (argument %d is not).",
          unnamed[1])
  }
  for (own in intersect(c("data", "seed"), labels)) refuse_own_argument(own)
  method <- args[["method"]]
  if (is.null(method)) method <- eval(formals(fit_latent)$method)
  # fit_latent() matches the method as match.arg() does, and names one it
  # does not know, for every series at once.
  choice <- pmatch(as.character(method)[1], names(rstan_arguments()))
  if (is.na(choice)) return(args)
  method <- names(rstan_arguments())[choice]
  known <- setdiff(names(formals(fit_latent)), c("data", "..."))
  for (label in labels) {
    if (!label %in% c(known, rstan_arguments()[[method]])) {
      abort("`%s` is not an argument of fit_latent() for method = \"%s\".",
            label, method)
    }
  }
  if (!identical(method, "sampling")) {
    check_sampling_only(c("chains", "cores", "control") %in% labels)
  }
  if (identical(method, "sampling") && is.null(args[["cores"]])) {
    args$cores <- 1L
  }
  if (is.null(args[["refresh"]])) args$refresh <- 0L
  args
}

refuse_own_argument <- function(own) {
  abort(paste("`%s` cannot be passed on: the batch sets it for each series",
              "from `datasets` and `seed`."), own)
}

# Evaluates `expr`, then puts the caller's generator back as it was.
keeping_rng_state <- function(expr) {
  kinds <- RNGkind()
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had_seed) saved <- get(".Random.seed", envir = globalenv())
  on.exit({
    # "Rounding" sampling warns when it is set again.
    suppressWarnings(RNGkind(kinds[1], kinds[2], kinds[3]))
    if (had_seed) {
      assign(".Random.seed", saved, envir = globalenv())
    } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  })
  expr
}

# One L'Ecuyer-CMRG stream per series, and the first draw of each as that
# series' rstan seed. It sets the caller's generator.
series_streams <- function(seed, n) {
  set.seed(seed, kind = "L'Ecuyer-CMRG")
  stream <- get(".Random.seed", envir = globalenv())
  streams <- vector("list", n)
  for (i in seq_len(n)) {
    assign(".Random.seed", stream, envir = globalenv())
    rstan_seed <- sample.int(.Machine$integer.max, 1L)
    streams[[i]] <- list(seed = rstan_seed,
                         stream = get(".Random.seed", envir = globalenv()))
    stream <- parallel::nextRNGStream(stream)
  }
  streams
}

# Runs on a worker: fits one series and returns only what the caller keeps.
# An error becomes the series' result, and every outcome ticks the progress.
fit_series <- function(data, name, seed, args, keep, probs, progress) {
  on.exit(progress(message = name))
  warnings <- character(0)
  seconds <- NA_real_
  outcome <- tryCatch(
    withCallingHandlers({
      started <- proc.time()[["elapsed"]]
      # By name, so that a kept fit's call does not hold a second copy of
      # the data.
      fit <- do.call(fit_latent,
                     c(list(data = quote(data)), args, list(seed = seed)))
      seconds <- proc.time()[["elapsed"]] - started
      list(fit = if (keep == "fit") without_model(fit),
           summary = series_summary(fit, probs))
    }, warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) list(error = conditionMessage(e)))
  outcome$seed <- seed
  outcome$seconds <- seconds
  outcome$warnings <- warnings
  outcome
}

# A kept fit travels back without its model (see stanfit_without_model()).
without_model <- function(fit) {
  fit$stanfit <- stanfit_without_model(fit$stanfit)
  fit
}

with_model <- function(fit) {
  fit$stanfit <- stanfit_with_model(fit$stanfit)
  fit
}

# Everything the batch reads from a fit: its summary rows (R-hat and the
# effective sample sizes among them) and the sampler's divergences.
series_summary <- function(fit, probs) {
  rows <- summary(fit, probs = probs)
  result <- get_stanfit(fit)
  nuts <- inherits(fit, "latent_sampling") &&
    !identical(result@stan_args[[1]]$algorithm, "Fixed_param")
  divergences <- if (nuts) {
    sampler <- rstan::get_sampler_params(result, inc_warmup = FALSE)
    as.integer(sum(vapply(sampler, function(chain) {
      sum(chain[, "divergent__"])
    }, numeric(1))))
  } else {
    NA_integer_
  }
  list(rows = rows, priors = priors_table(fit$priors),
       diagnostics = list(divergences = divergences,
                          max_rhat = max(rows$rhat),
                          min_ess_bulk = min(rows$ess_bulk),
                          min_ess_tail = min(rows$ess_tail)))
}

# Stacks the series' results into the batch's tables.
combine_series <- function(results, seed, probs, keep) {
  failed <- vapply(results, function(r) !is.null(r$error), logical(1))
  errors <- vapply(results[failed], `[[`, character(1), "error")
  if (all(failed)) {
    abort("Every series failed:\n%s", failure_list(errors))
  }
  if (any(failed)) {
    warning(sprintf("%d of %d series failed (see `$errors`):\n%s",
                    sum(failed), length(results), failure_list(errors)),
            call. = FALSE)
  }
  fitted <- results[!failed]
  statistics <- c("mean", "sd", quantile_names(probs))
  rows <- function(hyper, columns) {
    do.call(rbind, unname(Map(function(name, result) {
      summary <- result$summary$rows
      # Everything but the curve is a parameter: the kernel's and a
      # trend's coefficients.
      curve <- startsWith(summary$variable, "interval[")
      summary <- summary[curve != hyper, columns]
      data.frame(series = rep(name, nrow(summary)), summary,
                 row.names = NULL, check.names = FALSE,
                 stringsAsFactors = FALSE)
    }, names(fitted), fitted)))
  }
  curves <- rows(FALSE, c("t", statistics))
  parameters <- rows(TRUE, c("variable", statistics))
  names(parameters)[names(parameters) == "variable"] <- "parameter"
  priors <- do.call(rbind, unname(Map(function(name, result) {
    data.frame(series = name, result$summary$priors, stringsAsFactors = FALSE)
  }, names(fitted), fitted)))
  diagnostics <- do.call(rbind, unname(Map(function(name, result) {
    data.frame(series = name, seed = result$seed,
               result$summary$diagnostics, seconds = result$seconds,
               stringsAsFactors = FALSE)
  }, names(fitted), fitted)))
  warned <- Filter(length, lapply(results, `[[`, "warnings"))
  structure(list(curves = curves, parameters = parameters, priors = priors,
                 diagnostics = diagnostics, errors = errors,
                 warnings = warned,
                 fits = if (keep == "fit") {
                   lapply(fitted, function(result) with_model(result$fit))
                 },
                 seed = seed, probs = probs),
            class = "latent_batch")
}

# One line per failed series, "`name`: message", the first three only.
failure_list <- function(errors) {
  shown <- utils::head(errors, 3L)
  lines <- paste0("`", names(shown), "`: ", shown)
  if (length(errors) > 3L) {
    lines <- c(lines, sprintf("... and %d more.", length(errors) - 3L))
  }
  paste(lines, collapse = "\n")
}

#' @rdname fit_latent_many
#' @param x A result of `fit_latent_many()`.
#' @export
print.latent_batch <- function(x, ...) {
  n_fitted <- nrow(x$diagnostics)
  n_failed <- length(x$errors)
  cat(sprintf("Batch of %d series (seed %s): %d fitted, %d failed.\n",
              n_fitted + n_failed, format(x$seed), n_fitted, n_failed))
  if (n_failed > 0L) {
    cat("Failed:", paste0("`", names(x$errors), "`", collapse = ", "),
        "(see `$errors`)\n")
  }
  if (length(x$warnings) > 0L) {
    cat(sprintf("%d series had warnings (see `$warnings`).\n",
                length(x$warnings)))
  }
  d <- x$diagnostics
  if (any(!is.na(d$max_rhat))) {
    cat(sprintf(paste("Over the fitted series: %d divergent transitions,",
                      "largest R-hat %.3f, smallest bulk ESS %.0f and",
                      "tail ESS %.0f.\n"),
                sum(d$divergences, na.rm = TRUE),
                max(d$max_rhat, na.rm = TRUE),
                min(d$min_ess_bulk, na.rm = TRUE),
                min(d$min_ess_tail, na.rm = TRUE)))
  }
  cat(sprintf("Tables: $curves (%d rows), $parameters, $diagnostics.\n",
              nrow(x$curves)))
  invisible(x)
}

#' @rdname fit_latent_many
#' @param series Names of the fitted series to draw, one panel each (the
#'   first six by default).
#' @param main,xlab,ylab Title of the whole figure and the axis labels.
#' @details `plot()` draws, for each chosen series, the posterior mean of the
#'   curve and the band between the lowest and highest quantiles of `probs`
#'   (5% to 95% by default), in a grid of panels with a common y axis.
#' @method plot latent_batch
#' @export
plot.latent_batch <- function(x, series = utils::head(x$diagnostics$series, 6L),
                              main = NULL, xlab = "t", ylab = "value", ...) {
  if (!is.character(series) || length(series) == 0L || anyNA(series)) {
    abort("`series` must be a character vector of series names (got %s).",
          describe(series))
  }
  unknown <- setdiff(series, x$diagnostics$series)
  if (length(unknown) > 0L) {
    abort("`series` names %s, which %s not among the fitted series.",
          paste0("`", unknown, "`", collapse = ", "),
          if (length(unknown) == 1L) "is" else "are")
  }
  band <- quantile_names(range(x$probs))
  shown <- x$curves[x$curves$series %in% series, ]
  ylim <- range(shown[band], shown$mean)
  # Panels fill rows first, for a figure wider than tall.
  old <- graphics::par(mfrow = rev(grDevices::n2mfrow(length(series))),
                       mar = c(4, 4, 2, 1),
                       oma = c(0, 0, if (is.null(main)) 0 else 2, 0))
  on.exit(graphics::par(old))
  for (name in series) {
    curve <- shown[shown$series == name, ]
    curve <- curve[order(curve$t), ]
    graphics::plot(range(curve$t), ylim, type = "n", main = name,
                   xlab = xlab, ylab = ylab)
    graphics::polygon(c(curve$t, rev(curve$t)),
                      c(curve[[band[1]]], rev(curve[[band[2]]])),
                      col = "grey85", border = NA)
    graphics::lines(curve$t, curve$mean, lwd = 2)
  }
  if (!is.null(main)) graphics::mtext(main, outer = TRUE, cex = 1.2)
  invisible(shown)
}
