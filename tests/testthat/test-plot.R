png_signature <- as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))

expect_png <- function(file) {
  expect_gt(file.size(file), 1000)
  expect_identical(readBin(file, "raw", 8), png_signature)
}

test_that("the plot writes a PNG, on the fitted points or a fine grid", {
  d <- tiny_data()
  fit <- tiny_fit()
  variants <- list(
    list(windows = tiny_windows, truth = 1 + sin(as.vector(d$t))),
    list(windows = as.matrix(tiny_windows), newt = seq(-1, 9, by = 0.1),
         ndraws = 50),
    list()
  )
  for (variant in variants) {
    file <- tempfile(fileext = ".png")
    curve <- do.call(plot, c(list(fit, file = file), variant))
    expect_png(file)
    unlink(file)
  }
  expect_identical(curve$t, as.vector(d$t))
  expect_named(curve, c("t", "mean", "sd", "q5", "q95"))
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  curve <- plot(fit, level = 0.5, file = file)
  expect_named(curve, c("t", "mean", "sd", "q25", "q75"))
})

test_that("unsorted and dated points are drawn in order along a date axis", {
  d <- tiny_data()
  order <- c(8:5, 1:4)
  days <- as.Date("2024-05-01") + as.vector(d$t)[order]
  dated <- fit_latent(latent_data(d$y_mean, d$y_sigma, d$x[, order], days),
                      model = "joint", method = "optimizing", seed = 2,
                      refresh = 0)
  windows <- data.frame(start = as.Date("2024-05-01") + tiny_windows$start,
                        end = as.Date("2024-05-01") + tiny_windows$end)
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  curve <- plot(dated, windows = windows,
                truth = (1 + sin(as.vector(d$t)))[order])
  # The axis counts days since 1970-01-01, as R's date axis does, over the
  # span of the windows (R pads the range by 4% at each end).
  expect_equal(graphics::par("usr")[1:2],
               as.numeric(as.Date("2024-05-01")) + c(0, 8) +
                 c(-1, 1) * 0.04 * 8)
  grDevices::dev.off()
  expect_png(file)
  expect_identical(curve$t, sort(days))
  expect_equal(curve$mean, summary(tiny_mode())$mean[-(1:3)],
               tolerance = 1e-4)
})

test_that("without windows a measurement sits at the x-weighted mean of t", {
  d <- latent_data(y_mean = c(1, 2), y_sigma = c(1, 1),
                   x = rbind(c(0, 0.5, 0.5), c(-1, 0, 1)), t = c(0, 1, 2))
  # Absolute weights, so a difference of two points sits between them.
  expect_equal(Dalvenor:::measurement_span(d, NULL)$middle, c(1.5, 1))
  span <- Dalvenor:::measurement_span(d, data.frame(start = 0:1, end = 1:2))
  expect_equal(span$middle, c(0.5, 1.5))
})

test_that("bad plot arguments are named", {
  fit <- tiny_fit()
  expect_errors(plot, list(x = fit), list(
    "a window short" = bad("`windows` must have one row per measurement (it has 12; `y_mean` has 13).",
        windows = tiny_windows[-1, ]),
    "windows a list" = bad("`windows` must be a data frame or matrix with columns `start` and `end` (got a list).",
        windows = list(1, 2)),
    "reversed window" = bad("`windows$end` must not precede `windows$start` (row 1).",
        windows = transform(tiny_windows, end = start - 1)),
    "windows of NA" = bad("`windows$start` must be a numeric vector (got a logical vector of length 13).",
        windows = transform(tiny_windows, start = NA)),
    "dated windows" = bad("`windows$start` must be of the same kind as the fitted `t` (numbers; got a Date vector of length 13).",
        windows = transform(tiny_windows, start = as.Date("2024-01-01") + start)),
    "truth too short" = bad("`truth` must have one value per point (it has 3; `t` has 8).",
        truth = 1:3),
    "level 1" = bad("`level` must lie strictly between 0 and 1 (got 1).",
        level = 1),
    "file a number" = bad("`file` must be NULL or a single file name (got a numeric vector of length 1).",
        file = 3),
    "no width" = bad("`width` must be positive (element 1 is 0).",
        file = "curve.png", width = 0),
    "newt of text" = bad("`newt` must be a numeric vector (got a character vector of length 1).",
        newt = "a"),
    "unknown argument" = bad("`col` is not an argument of plot().",
        col = "red")
  ))
})
