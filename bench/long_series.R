# A long series for the basis-model benchmarks: `cells` unit cells, `n`
# overlapping windows of 1 to `widest` cells at random places, a smooth
# truth with length-scale `rho_share` of the span (a sum of random
# cosines whose frequencies follow the squared-exponential kernel's
# spectrum), and known standard errors of 0.1 to 0.3. Windowed data by
# default; `points = TRUE` gives one measurement per cell instead.
long_series <- function(cells, n, widest = 30, rho_share = 1 / 20,
                        points = FALSE, seed = 20261221) {
  set.seed(seed)
  edges <- seq(0, cells)
  t <- (head(edges, -1) + tail(edges, -1)) / 2
  rho <- rho_share * cells
  waves <- 200
  frequency <- stats::rnorm(waves, 0, 1 / rho)
  phase <- stats::runif(waves, 0, 2 * pi)
  truth <- function(s) {
    1 + sqrt(2 / waves) * colSums(cos(outer(frequency, s) + phase))
  }
  if (points) {
    x <- diag(1, cells)
    y_sigma <- stats::runif(cells, 0.1, 0.3)
    y_mean <- truth(t) + stats::rnorm(cells, 0, y_sigma)
  } else {
    width <- sample.int(widest, n, replace = TRUE)
    start <- stats::runif(n, 0, cells - width)
    collected <- order(start)
    start <- start[collected]
    width <- width[collected]
    x <- Dalvenor::window_weights(start, start + width, edges)
    y_sigma <- stats::runif(n, 0.1, 0.3)
    y_mean <- drop(x %*% truth(t)) + stats::rnorm(n, 0, y_sigma)
  }
  list(data = Dalvenor::latent_data(y_mean, y_sigma, x, t), truth = truth,
       rho = rho)
}
