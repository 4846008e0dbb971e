# A realistic data set for the fitting benchmark: 60 grid cells of uneven
# width on [0, 60], 80 overlapping measurement windows of length 1 to 10 in
# collection order, a smooth true curve with a length-scale of 5 time units,
# and known standard errors of 0.1 to 0.5. `cells` other than 60 puts that
# many cells of equal width on the same span, with the same windows and
# truth.
realistic_data <- function(cells = 60, seed = 20261221) {
  set.seed(seed)
  # Uneven cells: widths spread by a factor of about 3, scaled to the span.
  widths <- stats::runif(60, 0.5, 1.5)
  uneven <- c(0, cumsum(widths[-60]) / sum(widths) * 60, 60)
  edges <- if (cells == 60) uneven else seq(0, 60, length.out = cells + 1)
  t <- (head(edges, -1) + tail(edges, -1)) / 2

  # The truth, a sum of smooth waves whose shortest scale is about 5.
  truth <- function(s) 1 + sin(s / 5) + 0.6 * cos(s / 9 + 1) + 0.3 * sin(s / 3)

  n <- 80
  length <- stats::runif(n, 1, 10)
  start <- stats::runif(n, 0, 60 - length)
  # Collection order: windows sorted by their start.
  collected <- order(start)
  start <- start[collected]
  end <- start + length[collected]
  x <- Dalvenor::window_weights(start, end, edges)
  y_sigma <- stats::runif(n, 0.1, 0.5)
  # Each measurement is the window's average of the truth, on a fine grid.
  y_mean <- vapply(seq_len(n), function(i) {
    mean(truth(seq(start[i], end[i], length.out = 101)))
  }, numeric(1)) + stats::rnorm(n, 0, y_sigma)
  # rho is measured in the units of t: its prior is set near the scale of
  # the curve, 5, rather than the default rho ~ normal(1, 0.25).
  Dalvenor::latent_data(y_mean, y_sigma, x, t, rho_mean = 5, rho_sd = 2,
                        alpha_mean = 1, alpha_sd = 1)
}
