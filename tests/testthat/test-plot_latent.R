png_signature <- as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))

test_that("the plot writes a PNG, with windows and truth or without", {
  d <- tiny_data()
  fit <- tiny_fit()
  variants <- list(
    list(windows = tiny_windows, truth = 1 + sin(as.vector(d$t))),
    list(windows = as.matrix(tiny_windows), truth = NULL),
    list(windows = NULL, truth = NULL)
  )
  for (variant in variants) {
    file <- tempfile(fileext = ".png")
    curve <- do.call(plot_latent, c(list(fit, d, file = file), variant))
    expect_gt(file.size(file), 1000)
    expect_identical(readBin(file, "raw", 8), png_signature)
    unlink(file)
  }
  expect_identical(curve$t, as.vector(d$t))
  expect_named(curve, c("parameter", "index", "t", "mean", "sd", "q5", "q95"))
})

test_that("without windows a measurement sits at the x-weighted mean of t", {
  d <- latent_data(y_mean = c(1, 2, 3), y_sigma = c(1, 1, 1),
                   x = rbind(c(0, 0.5, 0.5), c(-1, 0, 1), c(0, 0, 0)),
                   t = c(0, 1, 2))
  span <- Dalvenor:::measurement_span(d, NULL)
  # Absolute weights, so a difference of two points sits between them; an
  # all-zero row has no position and is not drawn.
  expect_equal(span$middle, c(1.5, 1, NaN))
  span <- Dalvenor:::measurement_span(d, data.frame(start = 0:2, end = 1:3))
  expect_equal(span$middle, c(0.5, 1.5, 2.5))
})

test_that("bad plot arguments are named", {
  d <- tiny_data()
  fit <- tiny_fit()
  cases <- list(
    list(list(windows = tiny_windows[-1, ]), "`windows` must have one row per measurement (it has 12; `data$y_mean` has 13)."),
    list(list(windows = list(1, 2)), "`windows` must be a data frame or matrix with columns `start` and `end` (got a list)."),
    list(list(windows = transform(tiny_windows, end = start - 1)), "`windows$end` must not precede `windows$start` (row 1)."),
    list(list(windows = transform(tiny_windows, start = NA)), "`windows$start` must be a numeric vector (got a logical vector of length 13)."),
    list(list(truth = 1:3), "`truth` must have one value per point (it has 3; `data$t` has 8)."),
    list(list(level = 1), "`level` must lie strictly between 0 and 1 (got 1)."),
    list(list(file = 3), "`file` must be NULL or a single file name (got a numeric vector of length 1).")
  )
  for (case in cases) {
    args <- list(fit = fit, data = d)
    args[names(case[[1]])] <- case[[1]]
    expect_error(do.call(plot_latent, args), case[[2]], fixed = TRUE,
                 label = case[[2]])
  }
})
