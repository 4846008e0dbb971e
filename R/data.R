#' Simulated windowed measurements of a latent curve
#'
#' A known latent curve on a grid of 40 unit cells over \[0, 40\], measured
#' 60 times: each measurement is the average of the curve over a random
#' window, plus normal noise with a known standard deviation. It fits in
#' about a minute with four chains and comes with the true curve, so a fit
#' can be compared with the truth.
#'
#' The true curve is a draw from the model's own Gaussian process at its
#' central prior values (`mu = 1`, `alpha = 2`, `rho = 1`): smooth on the
#' scale of the length-scale, one cell. The measured values were drawn as
#' `y_mean = window_weights(start, end, edges) %*% truth + rnorm(60, 0,
#' y_sigma)`, the model's own observation process. The script that made the
#' data is `data-raw/latent_example.R` in the package sources.
#'
#' @format A list of four elements:
#' \describe{
#'   \item{`measurements`}{A data frame of 60 rows: `start` and `end` of each
#'     window (widths from 1 to 3), the measured value `y_mean` and its
#'     standard deviation `y_sigma` (0.05 to 0.1).}
#'   \item{`edges`}{The 41 cell edges, 0 to 40.}
#'   \item{`t`}{The 40 cell midpoints, 0.5 to 39.5: the points of the latent
#'     vector.}
#'   \item{`truth`}{The true latent values at `t`.}
#' }
#' @examples
#' m <- latent_example$measurements
#' plot(latent_example$t, latent_example$truth, type = "l",
#'      xlab = "t", ylab = "value")
#' segments(m$start, m$y_mean, m$end, m$y_mean, col = "steelblue")
"latent_example"
