# Trends and kernels against the default constant-mean squared-exponential
# fit. Run by `make bench-curves` after `make install`:
#   seasonal  two years of daily cells with a linear drift and a yearly
#             cycle, windows of 3 to 30 days and a gap over the second
#             year's low with three spot windows in it (the test data of
#             tests/testthat/helper-scales.R),
#             four seeds: 90 % band coverage of the truth, RMSE, loo and
#             wall time of the default fit and of trend = 1,
#             kernel = c("se", "periodic")
#   kernels   the realistic set of bench/fit.R (T = 60, N = 80): the default
#             fit's wall time with each kernel, against "se", at five fit
#             seeds
# All fits: 4 chains x 2000 iterations on 4 cores; one fit seed for each
# seasonal set. Beside each wall time, the slowest chain's (rstan's warm-up
# plus sampling time): the rest, the same for both fits of a set, is mostly
# the convergence report over the 730 points of the curve.
args <- commandArgs(trailingOnly = TRUE)
sections <- if (length(args) > 0) args else c("seasonal", "kernels")
script_dir <- dirname(sub("^--file=", "",
                          grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(script_dir, "realistic_data.R"))
source(file.path(script_dir, "..", "tests", "testthat", "helper-scales.R"))
library(Dalvenor)

timed_fit <- function(data, ..., fit_seed = 20270102) {
  seconds <- system.time(fit <- suppressWarnings(fit_latent(
    data, seed = fit_seed, cores = 4, refresh = 0, ...)))[["elapsed"]]
  list(fit = fit, seconds = seconds)
}

slowest_chain <- function(fit) {
  max(rowSums(rstan::get_elapsed_time(get_stanfit(fit))))
}

if ("seasonal" %in% sections) {
  # Four data sets, as one seed's coverage and loo say little on their own.
  rows <- lapply(1:4, function(seed) {
    series <- simulate_seasonal(seed = seed)
    default <- timed_fit(series$data)
    seasonal <- timed_fit(series$data, trend = 1,
                          kernel = c("se", "periodic"), period = 365.25)
    plain <- curve_accuracy(default$fit, series$truth)
    better <- curve_accuracy(seasonal$fit, series$truth)
    ranked <- loo::loo_compare(list(
      default = suppressWarnings(loo(default$fit)),
      seasonal = suppressWarnings(loo(seasonal$fit))))
    data.frame(seed = seed,
               default_s = round(default$seconds, 1),
               seasonal_s = round(seasonal$seconds, 1),
               time_ratio = round(seasonal$seconds / default$seconds, 2),
               default_chain_s = round(slowest_chain(default$fit), 2),
               seasonal_chain_s = round(slowest_chain(seasonal$fit), 2),
               rmse_ratio = round(better[["rmse"]] / plain[["rmse"]], 3),
               coverage_default = round(plain[["coverage"]], 3),
               coverage_seasonal = round(better[["coverage"]], 3),
               loo_first = rownames(ranked)[1],
               elpd_diff = round(ranked[2, "elpd_diff"], 2),
               se_diff = round(ranked[2, "se_diff"], 2))
  })
  cat("Seasonal-plus-drift sets: T = 730 daily cells, 153 windows of 3 to",
      "30 days, three of them over days 560 to 720; default fit against",
      "trend = 1, kernel = c(\"se\", \"periodic\"), period = 365.25\n\n")
  print(do.call(rbind, rows), row.names = FALSE)
}

if ("kernels" %in% sections) {
  # Five fit seeds: a kernel that fits the set poorly (the periodic one) has
  # a posterior with two modes, and a chain's step size then varies enough
  # from seed to seed that one seed says little.
  data <- realistic_data()
  kernels <- list(se = list(kernel = "se"),
                  matern32 = list(kernel = "matern32"),
                  matern52 = list(kernel = "matern52"),
                  periodic = list(kernel = "periodic", period = 30),
                  "se + periodic" = list(kernel = c("se", "periodic"),
                                         period = 30))
  fit_seeds <- c(20270102, 1:4)
  seconds <- vapply(kernels, function(k) {
    vapply(fit_seeds, function(seed) {
      do.call(timed_fit, c(list(data, fit_seed = seed), k))$seconds
    }, numeric(1))
  }, numeric(length(fit_seeds)))
  relative <- seconds / seconds[, "se"]
  cat("\nRealistic set (T = 60, N = 80), default fit with each kernel: wall",
      "time in s at fit seeds", paste(fit_seeds, collapse = ", "),
      "and relative to se at the same seed\n\n")
  print(data.frame(kernel = names(kernels),
                   seconds = apply(round(seconds, 2), 2, paste,
                                   collapse = " "),
                   relative = apply(round(relative, 2), 2, paste,
                                    collapse = " "),
                   median_relative = round(apply(seconds, 2, stats::median) /
                                             stats::median(seconds[, "se"]),
                                           2),
                   row.names = NULL))
}
