#' Plot the fitted latent curve with the measurements
#'
#' Draws the posterior mean of the latent curve with its central credible
#' band, and the measurements with their known standard deviations: as
#' horizontal segments over their windows when `windows` are given, or else
#' as points at the `x`-weighted mean of `t` (weights taken in absolute
#' value). The true curve, when known, is overlaid as a dashed line. Points
#' are drawn in the order of `t` whatever the order they were given in, and
#' a `t` of dates or date-times gets a date axis (with the times of day for
#' date-times, to the second when the points have seconds).
#'
#' Without `newt`, the curve is drawn through the fitted points `t`; with a
#' fine grid `newt`, through the curve's posterior there (see
#' [predict.latent_fit()]), which shows it between and beyond the points. A
#' posterior mode is drawn with the band of the curve's conditional
#' distribution at the mode.
#'
#' @param x A `latent_fit` from [fit_latent()].
#' @inheritParams predict.latent_fit
#' @param windows `NULL`, or a data frame or matrix with columns `start` and
#'   `end` and one row per measurement (as used for [window_weights()]), of
#'   the same kind as `t`.
#' @param truth `NULL`, or a numeric vector of the true latent values at the
#'   `T` points, in the order of `t`, for simulated data.
#' @param level Probability mass of the credible band.
#' @param file `NULL` to draw on the current device, or the name of a file
#'   to write, whose extension chooses the format: `.png`, `.pdf` or `.svg`.
#' @param width,height,res Size of the file's plot in inches and, for PNG,
#'   its resolution in pixels per inch (used only with `file`).
#' @param main,xlab,ylab Title and axis labels.
#' @param ... Unused; an argument given here is an error.
#'
#' @return The curve drawn, as [predict.latent_fit()] gives it (sorted by
#'   `t`, the band limits as quantile columns), invisibly.
#' @method plot latent_fit
#' @export
#' @examples
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' mode <- fit_latent(d, method = "optimizing", seed = 1, refresh = 0)
#' plot(mode, windows = m, truth = latent_example$truth)
#' \donttest{
#' fit <- fit_latent(d, chains = 2, iter = 400, seed = 1, refresh = 0)
#' plot(fit, newt = seq(-2, 42, by = 0.25), ndraws = 200, windows = m,
#'      truth = latent_example$truth)
#' }
plot.latent_fit <- function(x, newt = NULL, windows = NULL, truth = NULL,
                            level = 0.9, ndraws = NULL, file = NULL,
                            width = 8, height = 5, res = 150,
                            main = "Latent curve", xlab = "t",
                            ylab = "value", trend_at = NULL, ...) {
  check_no_dots(list(...), "plot()")
  data <- x$data
  scale <- attr(data, "t_scale")
  check_scalar(level, "level")
  if (level <= 0 || level >= 1) {
    abort("`level` must lie strictly between 0 and 1 (got %s).", format(level))
  }
  if (!is.null(truth)) {
    check_vector(truth, "truth", data$T, sprintf(
      "must have one value per point (it has %d; `t` has %d).",
      length(truth), data$T))
  }
  span <- measurement_span(data, windows)
  device <- plot_device(file, width, height, res)
  probs <- (1 + c(-1, 1) * level) / 2
  curve <- stats::predict(x, newt = newt, probs = probs, ndraws = ndraws,
                          trend_at = trend_at)
  curve <- curve[order(curve$t), ]
  band <- quantile_names(probs)
  lower <- curve[[band[1]]]
  upper <- curve[[band[2]]]

  if (open_device(device)) on.exit(grDevices::dev.off())
  fitted_at <- to_model_time(curve$t, scale, "t")
  shown <- measurement_axes(data, span, range(lower, upper, truth),
                            fitted_at, main, xlab, ylab)
  graphics::polygon(shown(c(fitted_at, rev(fitted_at))), c(lower, rev(upper)),
                    col = "grey85", border = NA)
  graphics::lines(curve$t, curve$mean, lwd = 2)
  if (!is.null(truth)) {
    by_t <- order(data$t)
    graphics::lines(shown(data$t[by_t]), truth[by_t], lty = 2, lwd = 2,
                    col = "firebrick")
  }
  draw_measurements(data, span, !is.null(windows), shown)

  legend <- c(sprintf("posterior mean, %s%% band", format(100 * level)),
              "measurement +/- sd", if (!is.null(truth)) "true curve")
  graphics::legend("topleft", legend = legend, bty = "n", cex = 0.8,
                   col = c("black", measurement_colour,
                           "firebrick")[seq_along(legend)],
                   lty = c(1, 1, 2)[seq_along(legend)], lwd = 2,
                   fill = c("grey85", NA, NA)[seq_along(legend)],
                   border = NA)
  invisible(curve)
}

# A date-time axis with the times of day, which R's own axis drops over
# ranges of more than a day; the labels, invisibly.
time_axis <- function(limits, scale) {
  ticks <- pretty(limits)
  ticks <- ticks[ticks >= limits[1] & ticks <= limits[2]]
  labels <- format_time(ticks, scale)
  graphics::axis(1, at = ticks, labels = labels)
  invisible(labels)
}

# The devices a plot can be written to, by file extension.
plot_devices <- c("png", "pdf", "svg")

# The checked device for `file`: NULL for the current device.
plot_device <- function(file, width, height, res) {
  if (is.null(file)) return(NULL)
  if (!is.character(file) || length(file) != 1L || is.na(file)) {
    abort("`file` must be NULL or a single file name (got %s).",
          describe(file))
  }
  type <- tolower(tools::file_ext(file))
  if (!type %in% plot_devices) {
    endings <- paste0(".", plot_devices)
    abort("`file` must end in %s or %s, which chooses the format (got \"%s\").",
          paste(endings[-length(endings)], collapse = ", "),
          endings[length(endings)], file)
  }
  if (type == "svg" && !capabilities("cairo")) {
    abort(paste("`file` cannot be an SVG file here (got \"%s\"): this R",
                "was built without cairo; write a .png or .pdf."), file)
  }
  sizes <- list(width = width, height = height, res = res)
  for (name in names(sizes)) {
    check_scalar(sizes[[name]], name)
    check_positive(sizes[[name]], name)
  }
  list(file = file, type = type, width = width, height = height, res = res)
}

# Opens the device; TRUE when there is one to close afterwards.
open_device <- function(device) {
  if (is.null(device)) return(FALSE)
  switch(device$type,
         png = grDevices::png(device$file, width = device$width,
                              height = device$height, units = "in",
                              res = device$res),
         pdf = grDevices::pdf(device$file, width = device$width,
                              height = device$height),
         svg = grDevices::svg(device$file, width = device$width,
                              height = device$height))
  TRUE
}

measurement_colour <- "steelblue"

# An empty plot spanning the measurements, `values` and the points `at`
# (in the model's unit), with headroom for the legend so that it covers
# nothing; returns the function that turns the model's unit into the axis's.
measurement_axes <- function(data, span, values, at, main, xlab, ylab) {
  y <- as.vector(data$y_mean)
  sigma <- as.vector(data$y_sigma)
  ylim <- range(values, y - sigma, y + sigma)
  ylim[2] <- ylim[2] + 0.15 * diff(ylim)
  scale <- attr(data, "t_scale")
  shown <- function(t) from_model_time(t, scale)
  limits <- shown(range(at, span$start, span$end))
  dated <- scale$kind == "POSIXct"
  graphics::plot(limits, ylim, type = "n", main = main, xlab = xlab,
                 ylab = ylab, xaxt = if (dated) "n" else "s")
  if (dated) time_axis(limits, scale)
  shown
}

# The measurements with their standard deviations: over their windows, or
# as points.
draw_measurements <- function(data, span, windows, shown) {
  y <- as.vector(data$y_mean)
  sigma <- as.vector(data$y_sigma)
  graphics::segments(shown(span$middle), y - sigma, shown(span$middle),
                     y + sigma, col = measurement_colour)
  if (windows) {
    graphics::segments(shown(span$start), y, shown(span$end), y, lwd = 2,
                       col = measurement_colour)
  } else {
    graphics::points(shown(span$middle), y, pch = 19, cex = 0.6,
                     col = measurement_colour)
  }
}

# Where each measurement is drawn along t, in the model's unit: its window,
# or a point at the x-weighted mean of t.
measurement_span <- function(data, windows) {
  if (is.null(windows)) {
    weights <- abs(data$x)
    middle <- drop(weights %*% as.vector(data$t)) / rowSums(weights)
    return(list(start = middle, end = middle, middle = middle))
  }
  if (!(is.data.frame(windows) || is.matrix(windows)) ||
      !all(c("start", "end") %in% colnames(windows))) {
    abort(paste("`windows` must be a data frame or matrix with columns",
                "`start` and `end` (got %s)."), describe(windows))
  }
  if (nrow(windows) != data$N) {
    abort(paste("`windows` must have one row per measurement",
                "(it has %d; `y_mean` has %d)."), nrow(windows), data$N)
  }
  scale <- attr(data, "t_scale")
  bound <- function(name) {
    arg <- paste0("windows$", name)
    check_vector(to_model_time(windows[, name], scale, arg), arg)
  }
  start <- bound("start")
  end <- bound("end")
  bad <- which(end < start)
  if (length(bad) > 0L) {
    abort("`windows$end` must not precede `windows$start` (row %d).", bad[1])
  }
  list(start = start, end = end, middle = (start + end) / 2)
}
