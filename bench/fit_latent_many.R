# Wall time of a batch of copies of the shipped example fitted one after
# another against the same batch on multisession workers, and whether both
# give the same draws. `make bench-batch` runs it; BENCH_COPIES,
# BENCH_WORKERS and BENCH_ITER change its size (defaults 40, 4 and 1000:
# four chains of 1000 iterations per copy) and BENCH_MODEL the model
# (default "joint", the reference model, which every build has). With
# SLURM_CONF set (`make bench-batch-cluster` starts a one-node cluster with
# BENCH_WORKERS CPUs), the same batch also runs as Slurm jobs through the
# package's template, one chunk of series per worker.
library(Dalvenor)

setting <- function(name, default) {
  value <- as.integer(Sys.getenv(name, default))
  if (is.na(value) || value < 1L) stop(name, " must be a positive whole number")
  value
}
copies <- setting("BENCH_COPIES", "40")
workers <- setting("BENCH_WORKERS", "4")
iter <- setting("BENCH_ITER", "1000")
model <- Sys.getenv("BENCH_MODEL", "joint")

m <- latent_example$measurements
d <- latent_data(m$y_mean, m$y_sigma,
                 window_weights(m$start, m$end, latent_example$edges),
                 latent_example$t)
series <- stats::setNames(rep(list(d), copies),
                          sprintf("copy%02d", seq_len(copies)))

timed_batch <- function() {
  started <- proc.time()[["elapsed"]]
  batch <- fit_latent_many(series, model = model, iter = iter, seed = 2024,
                           keep = "fit")
  list(batch = batch, seconds = proc.time()[["elapsed"]] - started)
}

plans <- list(
  sequential = function() future::plan(future::sequential),
  multisession = function() {
    future::plan(future::multisession, workers = workers)
  })
if (nzchar(Sys.getenv("SLURM_CONF"))) {
  options(future.cache.path = file.path(tempdir(), "future"),
          future.wait.interval = 0.2)
  plans$slurm <- function() {
    future::plan(future.batchtools::batchtools_slurm,
                 template = system.file("templates", "slurm.tmpl",
                                        package = "Dalvenor"),
                 resources = list(ncpus = 1, walltime = 3600, memory = 500),
                 workers = workers)
  }
}
# Worker start-up is part of the parallel times: the first futures load the
# package and rstan on each worker or job.
runs <- lapply(plans, function(set_plan) {
  set_plan()
  on.exit(future::plan(future::sequential))
  timed_batch()
})

same_draws <- vapply(runs, function(run) {
  all(mapply(function(a, b) identical(as.array(a), as.array(b)),
             runs$sequential$batch$fits, run$batch$fits))
}, logical(1))
seconds <- vapply(runs, `[[`, numeric(1), "seconds")
cat(sprintf(paste("%d copies of latent_example, %s model, 4 chains x %d",
                  "iterations each, chains sequential within a fit\n\n"),
            copies, model, iter))
labels <- c(sequential = "sequential",
            multisession = sprintf("multisession, workers = %d", workers),
            slurm = sprintf("one-node Slurm, workers = %d", workers))
print(data.frame(
  plan = labels[names(runs)],
  wall_seconds = round(seconds, 1),
  fit_seconds = round(vapply(runs, function(run) {
    sum(run$batch$diagnostics$seconds)
  }, numeric(1)), 1),
  relative = round(seconds / seconds[["sequential"]], 3),
  identical_draws = same_draws), row.names = FALSE)
ratio <- seconds[["multisession"]] / seconds[["sequential"]]
cat(sprintf("\nLocal workers / sequential: %.3f (target <= 1/3.3: %s)\n",
            ratio, if (ratio <= 1 / 3.3) "met" else "not met"))
if (!is.null(runs$slurm)) {
  slurm <- seconds[["slurm"]] / seconds[["multisession"]]
  cat(sprintf("Slurm / local workers: %.3f (target <= 1.5: %s)\n",
              slurm, if (slurm <= 1.5) "met" else "not met"))
}
if (!all(same_draws)) quit(status = 1)
