# Simulation-based calibration on a small design (helper-calibration.R):
# with data drawn from the priors the fit is given, each truth's rank among
# the fit's draws must be uniform. A prior the fit does not share (the
# trend's sd halved) fails this by far at 150 replications.
test_that("the trend and matern32 models rank their truths uniformly", {
  threshold <- calibration_threshold()
  for (name in names(calibration_cases)) {
    ranks <- run_calibration(calibration_cases[[name]], replications = 150,
                             seed = 20270102)
    p <- rank_uniformity(ranks)
    for (q in names(p)) {
      expect_gt(p[[q]], threshold, label = sprintf("%s: %s's p-value", name,
                                                   q))
    }
  }
})
