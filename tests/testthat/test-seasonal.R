# A drifting, seasonal series with a gap over the second year's dip: a
# linear trend with a smooth and a yearly part must beat the default
# constant-mean squared-exponential fit where the default cannot know the
# season, and loo must say so.
test_that("a trend and a periodic part fit a drifting seasonal series", {
  series <- simulate_seasonal()
  default <- suppressWarnings(fit_latent(series$data, seed = 3, refresh = 0))
  seasonal <- suppressWarnings(fit_latent(
    series$data, trend = 1, kernel = c("se", "periodic"), period = 365.25,
    seed = 3, refresh = 0))
  plain <- curve_accuracy(default, series$truth)
  better <- curve_accuracy(seasonal, series$truth)
  expect_gte(better[["coverage"]], 0.85)
  expect_lte(better[["rmse"]], 0.7 * plain[["rmse"]])
  ranked <- loo::loo_compare(list(
    default = suppressWarnings(loo(default)),
    seasonal = suppressWarnings(loo(seasonal))))
  expect_identical(rownames(ranked)[1], "seasonal")
})
