#' Plot the fitted latent curve with the measurements
#'
#' Draws the posterior mean of the latent curve over `t` with its central
#' credible band, and the measurements with their known standard deviations:
#' as horizontal segments over their windows when `windows` are given, or
#' else as points at the `x`-weighted mean of `t` (weights taken in absolute
#' value; a measurement whose row of `x` is all zero is not drawn). The
#' true curve, when known, is overlaid as a dashed line.
#'
#' @inheritParams latent_summary
#' @param windows `NULL`, or a data frame or matrix with columns `start` and
#'   `end` and one row per measurement (as used for [window_weights()]).
#' @param truth `NULL`, or a numeric vector of the true latent values at the
#'   `T` points, for simulated data.
#' @param level Probability mass of the credible band.
#' @param file `NULL` to draw on the current device, or the name of a PNG file
#'   to write.
#' @param width,height,res Size of the PNG in inches and its resolution in
#'   pixels per inch (used only with `file`).
#' @param main,xlab,ylab Title and axis labels.
#'
#' @return The rows of [latent_summary()] for the latent curve (with the band
#'   limits as quantile columns), invisibly.
#' @seealso [latent_summary()]
#' @export
#' @examples
#' \donttest{
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' fit <- fit_latent(d, chains = 2, iter = 1000, seed = 1, refresh = 0)
#' plot_latent(fit, d, windows = m, truth = latent_example$truth)
#' }
plot_latent <- function(fit, data, windows = NULL, truth = NULL, level = 0.9,
                        file = NULL, width = 8, height = 5, res = 150,
                        main = "Latent curve", xlab = "t", ylab = "value") {
  data <- check_model_data(data)
  check_scalar(level, "level")
  if (level <= 0 || level >= 1) {
    abort("`level` must lie strictly between 0 and 1 (got %s).", format(level))
  }
  if (!is.null(truth)) {
    check_vector(truth, "truth", data$T, sprintf(
      "must have one value per point (it has %d; `data$t` has %d).",
      length(truth), data$T))
  }
  span <- measurement_span(data, windows)
  if (!is.null(file) &&
      (!is.character(file) || length(file) != 1L || is.na(file))) {
    abort("`file` must be NULL or a single file name (got %s).",
          describe(file))
  }
  curve <- summarise_latent(fit, data, probs = (1 + c(-1, 1) * level) / 2)
  curve <- curve[curve$parameter == "interval", ]
  lower <- curve[[6]]
  upper <- curve[[7]]

  if (!is.null(file)) {
    grDevices::png(file, width = width, height = height, units = "in",
                   res = res)
    on.exit(grDevices::dev.off())
  }
  y <- data$y_mean
  sigma <- data$y_sigma
  ylim <- range(lower, upper, y - sigma, y + sigma, truth)
  # Headroom for the legend, so that it does not cover the curve.
  ylim[2] <- ylim[2] + 0.15 * diff(ylim)
  graphics::plot(range(curve$t, span$start, span$end, finite = TRUE), ylim,
                 type = "n", main = main, xlab = xlab, ylab = ylab)
  graphics::polygon(c(curve$t, rev(curve$t)), c(lower, rev(upper)),
                    col = "grey85", border = NA)
  graphics::lines(curve$t, curve$mean, lwd = 2)
  if (!is.null(truth)) {
    graphics::lines(data$t, truth, lty = 2, lwd = 2, col = "firebrick")
  }
  blue <- "steelblue"
  graphics::segments(span$middle, y - sigma, span$middle, y + sigma, col = blue)
  if (is.null(windows)) {
    graphics::points(span$middle, y, pch = 19, cex = 0.6, col = blue)
  } else {
    graphics::segments(span$start, y, span$end, y, lwd = 2, col = blue)
  }

  legend <- c(sprintf("posterior mean, %s%% band", format(100 * level)),
              "measurement +/- sd", if (!is.null(truth)) "true curve")
  graphics::legend("topleft", legend = legend, bty = "n", cex = 0.8,
                   col = c("black", blue, "firebrick")[seq_along(legend)],
                   lty = c(1, 1, 2)[seq_along(legend)], lwd = 2,
                   fill = c("grey85", NA, NA)[seq_along(legend)],
                   border = NA)
  invisible(curve)
}

# Where each measurement is drawn along t: its window, or a point at the
# x-weighted mean of t.
measurement_span <- function(data, windows) {
  if (is.null(windows)) {
    weights <- abs(data$x)
    middle <- drop(weights %*% data$t) / rowSums(weights)
    return(list(start = middle, end = middle, middle = middle))
  }
  if (!(is.data.frame(windows) || is.matrix(windows)) ||
      !all(c("start", "end") %in% colnames(windows))) {
    abort(paste("`windows` must be a data frame or matrix with columns",
                "`start` and `end` (got %s)."), describe(windows))
  }
  if (nrow(windows) != data$N) {
    abort(paste("`windows` must have one row per measurement",
                "(it has %d; `data$y_mean` has %d)."), nrow(windows), data$N)
  }
  start <- check_vector(windows[, "start"], "windows$start")
  end <- check_vector(windows[, "end"], "windows$end")
  bad <- which(end < start)
  if (length(bad) > 0L) {
    abort("`windows$end` must not precede `windows$start` (row %d).", bad[1])
  }
  list(start = start, end = end, middle = (start + end) / 2)
}
