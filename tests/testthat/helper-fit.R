# A small problem whose fits take a second or two: a smooth curve on 8 unit
# cells, seen through 13 overlapping windows of width 2.
tiny_windows <- data.frame(start = seq(0, 6, by = 0.5),
                           end = seq(2, 8, by = 0.5))

tiny_data <- function() {
  edges <- seq(0, 8, by = 1)
  t <- (head(edges, -1) + tail(edges, -1)) / 2
  x <- window_weights(tiny_windows$start, tiny_windows$end, edges)
  latent_data(y_mean = drop(x %*% (1 + sin(t))), y_sigma = rep(0.2, 13),
              x = x, t = t)
}

# 48 hourly cells counted in days, seen through 3-hour windows: the points
# lie far closer together than the prior's length-scale of about 1.
hourly_data <- function() {
  edges <- seq(0, 2, by = 1 / 24)
  t <- (head(edges, -1) + tail(edges, -1)) / 2
  start <- seq(0, 2 - 3 / 24, by = 2 / 24)
  x <- window_weights(start, start + 3 / 24, edges)
  latent_data(y_mean = 1 + sin(2 * pi * (start + 1.5 / 24)),
              y_sigma = rep(0.2, nrow(x)), x = x, t = t)
}

# The models this build offers, each fitted once by the tests that read
# fits. Chains this short trip the effective-sample-size check; the tests
# read the draws' structure, not their quality.
fitted_models <- function() {
  table <- Dalvenor:::model_table
  names(table)[vapply(table, function(entry) {
    entry$stanmodel %in% names(stanmodels)
  }, logical(1))]
}

fits <- new.env()
tiny_fit <- function(model = "joint") {
  if (is.null(fits[[model]])) {
    fits[[model]] <- suppressWarnings(
      fit_latent(tiny_data(), model = model, chains = 2, iter = 200,
                 cores = 1, seed = 11, refresh = 0))
  }
  fits[[model]]
}

tiny_mode <- function(model = "joint", ...) {
  fit_latent(tiny_data(), model = model, method = "optimizing", seed = 2,
             refresh = 0, ...)
}
