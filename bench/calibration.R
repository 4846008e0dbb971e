# Simulation-based calibration of the trend and matern32 models with more
# replications than tests/testthat/test-calibration.R runs (its design and
# code are tests/testthat/helper-calibration.R). Run by
# `make bench-calibration` after `make install`; the argument is the number
# of replications per model (default 1000). Prints, per quantity, the
# chi-square p-value of uniform ranks in 10 bins and the bins' counts, and
# each model's wall time (one chain per fit, one core).
args <- commandArgs(trailingOnly = TRUE)
replications <- if (length(args) > 0) as.integer(args[1]) else 1000L
script_dir <- dirname(sub("^--file=", "",
                          grep("^--file=", commandArgs(), value = TRUE)))
library(Dalvenor)
source(file.path(script_dir, "..", "tests", "testthat",
                 "helper-calibration.R"))

design <- calibration_design()
cat(sprintf(paste("Calibration: T = %d cells, N = %d windows, y_sigma %s;",
                  "%d replications per model, %d draws per fit\n\n"),
            length(design$t), nrow(design$x),
            format(unique(design$y_sigma)), replications, calibration_draws))
rows <- lapply(names(calibration_cases), function(name) {
  case <- calibration_cases[[name]]
  seconds <- system.time(ranks <- run_calibration(
    case, replications, seed = 20270102))[["elapsed"]]
  data.frame(model = sprintf("%s (trend = %d)", case$kernel, case$trend),
             quantity = colnames(ranks),
             p_value = signif(rank_uniformity(ranks), 3),
             bins = apply(rank_bins(ranks), 2, paste, collapse = " "),
             seconds = round(seconds, 1), row.names = NULL)
})
options(width = 150)
print(do.call(rbind, rows), right = FALSE)
cat(sprintf("\nA quantity fails below p = %.2g (1 %% over all of them).\n",
            calibration_threshold()))
