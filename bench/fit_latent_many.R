# Wall time of a batch of copies of the shipped example fitted one after
# another against the same batch on multisession workers, and whether both
# give the same draws. `make bench-batch` runs it; BENCH_COPIES,
# BENCH_WORKERS and BENCH_ITER change its size (defaults 40, 4 and 1000:
# four chains of 1000 iterations per copy) and BENCH_MODEL the model
# (default "joint", the reference model, which every build has).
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

future::plan(future::sequential)
one_by_one <- timed_batch()
# Worker start-up is part of the parallel time: the first futures load the
# package and rstan on each worker.
future::plan(future::multisession, workers = workers)
in_parallel <- timed_batch()
future::plan(future::sequential)

same_draws <- all(mapply(function(a, b) identical(as.array(a), as.array(b)),
                         one_by_one$batch$fits, in_parallel$batch$fits))
ratio <- in_parallel$seconds / one_by_one$seconds
cat(sprintf(paste("%d copies of latent_example, %s model, 4 chains x %d",
                  "iterations each, chains sequential within a fit\n\n"),
            copies, model, iter))
print(data.frame(
  plan = c("sequential", sprintf("multisession, workers = %d", workers)),
  wall_seconds = round(c(one_by_one$seconds, in_parallel$seconds), 1),
  fit_seconds = round(c(sum(one_by_one$batch$diagnostics$seconds),
                        sum(in_parallel$batch$diagnostics$seconds)), 1),
  relative = round(c(1, ratio), 3)), row.names = FALSE)
cat(sprintf("\nIdentical draws in all %d fits: %s\n", copies, same_draws))
cat(sprintf("Parallel wall time / sequential: %.3f (target <= 1/3: %s)\n",
            ratio, if (ratio <= 1 / 3) "met" else "not met"))
if (!same_draws) quit(status = 1)
