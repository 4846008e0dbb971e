# Trends and kernels against the default constant-mean squared-exponential
# fit. Run by `make bench-curves` after `make install`:
#   seasonal  two years of daily cells with a linear drift and a yearly
#             cycle, windows of 3 to 30 days and a gap over the second
#             year's dip (the test data of tests/testthat/helper-scales.R):
#             90 % band coverage of the truth, RMSE, loo and wall time of
#             the default fit and of trend = 1, kernel = c("se", "periodic")
#   kernels   the realistic set of bench/fit.R (T = 60, N = 80): the default
#             fit's wall time with each kernel, against "se"
# All fits: 4 chains x 2000 iterations on 4 cores, one seed.
args <- commandArgs(trailingOnly = TRUE)
sections <- if (length(args) > 0) args else c("seasonal", "kernels")
script_dir <- dirname(sub("^--file=", "",
                          grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(script_dir, "realistic_data.R"))
source(file.path(script_dir, "..", "tests", "testthat", "helper-scales.R"))
library(Dalvenor)

timed_fit <- function(data, ...) {
  seconds <- system.time(fit <- suppressWarnings(fit_latent(
    data, seed = 20270102, cores = 4, refresh = 0, ...)))[["elapsed"]]
  list(fit = fit, seconds = seconds)
}

if ("seasonal" %in% sections) {
  series <- simulate_seasonal()
  runs <- list(
    "constant, se" = timed_fit(series$data),
    "linear, se + periodic" = timed_fit(series$data, trend = 1,
                                        kernel = c("se", "periodic"),
                                        period = 365.25))
  accuracy <- t(vapply(runs, function(run) {
    curve_accuracy(run$fit, series$truth)
  }, numeric(3)))
  loos <- lapply(runs, function(run) suppressWarnings(loo(run$fit)))
  cat("Seasonal-plus-drift set: T = 730 daily cells, N =",
      series$data$N, "windows of 3 to 30 days\n\n")
  print(data.frame(
    fit = names(runs),
    model = vapply(runs, function(run) run$fit$model, character(1)),
    seconds = round(vapply(runs, `[[`, numeric(1), "seconds"), 1),
    rmse = signif(accuracy[, "rmse"], 3),
    rmse_ratio = round(accuracy[, "rmse"] / accuracy[1, "rmse"], 2),
    coverage_90 = round(accuracy[, "coverage"], 3),
    elpd_loo = round(vapply(loos, function(l) {
      l$estimates["elpd_loo", "Estimate"]
    }, numeric(1)), 1),
    row.names = NULL))
  cat("\nloo_compare():\n")
  print(loo::loo_compare(loos))
}

if ("kernels" %in% sections) {
  data <- realistic_data()
  kernels <- list(se = list(kernel = "se"),
                  matern32 = list(kernel = "matern32"),
                  matern52 = list(kernel = "matern52"),
                  periodic = list(kernel = "periodic", period = 30),
                  "se + periodic" = list(kernel = c("se", "periodic"),
                                         period = 30))
  runs <- lapply(kernels, function(k) do.call(timed_fit, c(list(data), k)))
  seconds <- vapply(runs, `[[`, numeric(1), "seconds")
  cat("\nRealistic set (T = 60, N = 80), default fit with each kernel\n\n")
  print(data.frame(kernel = names(runs), seconds = round(seconds, 2),
                   relative = round(seconds / seconds[["se"]], 2),
                   row.names = NULL))
}
