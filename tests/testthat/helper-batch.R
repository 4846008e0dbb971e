# Small batches shared by the batch tests, local and on Slurm.

# Three series of the tiny problem, shifted so that their fits differ.
tiny_series <- function() {
  d <- tiny_data()
  lapply(c(a = 0, b = 0.5, c = -0.5), function(shift) {
    latent_data(d$y_mean + shift, d$y_sigma, d$x, d$t)
  })
}

# Starting values drawn from R's generator, so that a batch reproduces only
# if every series gets the same stream wherever it runs.
random_start <- function() {
  list(mu = stats::rnorm(1), alpha = 1, rho = 1,
       interval = stats::rnorm(8, mean = 1))
}

run_batch <- function(...) {
  fit_latent_many(tiny_series(), model = "joint", chains = 2, iter = 100,
                  init = random_start, seed = 7, ...)
}

with_plan <- function(expr, ...) {
  old <- future::plan(...)
  on.exit(future::plan(old), add = TRUE)
  expr
}

# The batch's tables without the wall-clock column.
timeless_tables <- function(batch) {
  list(curves = batch$curves, parameters = batch$parameters,
       diagnostics = batch$diagnostics[setdiff(names(batch$diagnostics),
                                               "seconds")])
}

# An init function (for method = "optimizing") that does `actions[[name]]`
# on the worker while it fits the series `name` of a batch of `names` with
# `seed`: it knows the series by the stream the batch gave it.
acting_start <- function(names, seed, actions) {
  streams <- Dalvenor:::series_streams(seed, length(names))
  triggers <- lapply(match(names(actions), names), function(i) {
    streams[[i]]$stream
  })
  local({
    triggers <- triggers
    actions <- unname(actions)
    function() {
      for (i in seq_along(triggers)) {
        if (identical(.Random.seed, triggers[[i]])) actions[[i]]()
      }
      list(mu = 0, alpha = 1, rho = 1, interval = rep(1, 8))
    }
  })
}

kill_own_process <- function() tools::pskill(Sys.getpid(), tools::SIGKILL)
