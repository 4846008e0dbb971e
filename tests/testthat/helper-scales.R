# Windowed series in natural units, each simulated from the model with known
# mu, alpha and rho: the points in days over a year, in thousandths of a
# unit, and in years far from 0 at a level far from 0. bench/fit.R reads
# these too.
natural_unit_designs <- list(
  days = list(cells = 120, from = 0, to = 365, windows = 90,
              width = c(3, 30), mu = 2, alpha = 1, rho = 30, sigma = 0.15),
  thousandths = list(cells = 60, from = 0, to = 0.06, windows = 80,
                     width = c(0.001, 0.01), mu = 1, alpha = 1, rho = 0.005,
                     sigma = 0.2),
  years = list(cells = 80, from = 2000, to = 2020, windows = 70,
               width = c(0.5, 3), mu = 150, alpha = 10, rho = 2,
               sigma = 2)
)

simulate_series <- function(design, seed = 1) {
  set.seed(seed)
  edges <- seq(design$from, design$to, length.out = design$cells + 1)
  t <- (head(edges, -1) + tail(edges, -1)) / 2
  K <- design$alpha^2 * exp(-outer(t, t, "-")^2 / (2 * design$rho^2))
  # A small jitter draws from K, which is singular to working precision.
  truth <- design$mu + drop(t(chol(K + diag(1e-9 * design$alpha^2,
                                            length(t)))) %*%
                              stats::rnorm(length(t)))
  width <- stats::runif(design$windows, design$width[1], design$width[2])
  start <- stats::runif(design$windows, design$from, design$to - width)
  x <- window_weights(start, start + width, edges)
  y_sigma <- design$sigma * stats::runif(design$windows, 0.5, 1.5)
  y_mean <- drop(x %*% truth) + stats::rnorm(design$windows, 0, y_sigma)
  list(data = latent_data(y_mean, y_sigma, x, t), truth = truth)
}

# Priors centred on the truth that made a series.
told_the_truth <- function(design) {
  latent_priors(mu = normal(design$mu, design$alpha),
                alpha = normal(design$alpha, design$alpha / 4),
                rho = normal(design$rho, design$rho / 4))
}

# RMSE against the truth, the median width of the 90 % bands and their
# coverage of the truth, from a fit's draws of the curve.
curve_accuracy <- function(fit, truth) {
  draws <- as.matrix(fit)[, sprintf("interval[%d]", seq_along(truth))]
  low <- apply(draws, 2, stats::quantile, 0.05)
  high <- apply(draws, 2, stats::quantile, 0.95)
  c(rmse = sqrt(mean((colMeans(draws) - truth)^2)),
    width = stats::median(high - low),
    coverage = mean(truth >= low & truth <= high))
}

# Two years of daily cells with a linear drift and a yearly cycle, seen
# through windows of 3 to 30 days that leave out the second year's low
# (days 560 to 720), where only a seasonal kernel knows what happens, but
# for `in_gap` spot windows spread over it, as during an outage. Without
# them loo, which holds out one measured window at a time, only compares
# the fits where both fit alike.
simulate_seasonal <- function(seed = 1, windows = 150, sigma = 0.3,
                              in_gap = 3) {
  set.seed(seed)
  edges <- 0:730
  t <- head(edges, -1) + 0.5
  truth <- 10 + 0.004 * t + 1.5 * sin(2 * pi * t / 365.25)
  gap <- c(560, 720)
  width <- sample(3:30, windows, replace = TRUE)
  start <- numeric(0)
  while (length(start) < windows) {
    s <- stats::runif(1, 0, 730 - width[length(start) + 1L])
    if (s + width[length(start) + 1L] <= gap[1] || s >= gap[2]) {
      start <- c(start, s)
    }
  }
  spot <- sample(3:30, in_gap, replace = TRUE)
  centres <- gap[1] + (seq_len(in_gap) - 0.5) / in_gap * diff(gap)
  width <- c(width, spot)
  start <- c(start, centres - spot / 2)
  x <- window_weights(start, start + width, edges)
  y_sigma <- rep(sigma, length(start))
  y_mean <- drop(x %*% truth) + stats::rnorm(length(start), 0, sigma)
  list(data = latent_data(y_mean, y_sigma, x, t), truth = truth)
}
