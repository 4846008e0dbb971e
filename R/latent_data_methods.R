#' Print and plot a data object
#'
#' `print()` describes a data object from [latent_data()]: its measurements,
#' points, weights and prior settings. `plot()` draws the measurements with
#' their known standard deviations, as [plot.latent_fit()] draws them under a
#' fitted curve: over their windows when `windows` are given, or else as
#' points at the `x`-weighted mean of `t`.
#'
#' @param x A data object from [latent_data()].
#' @param windows `NULL`, or a data frame or matrix with columns `start` and
#'   `end` and one row per measurement (as used for [window_weights()]), of
#'   the same kind as `t`.
#' @param file,width,height,res As for [plot.latent_fit()]: `NULL` to draw on
#'   the current device, or a `.png`, `.pdf` or `.svg` file to write, its
#'   size in inches and, for PNG, its resolution in pixels per inch.
#' @param main,xlab,ylab Title and axis labels.
#' @param ... Unused; an argument given here is an error.
#' @return `x`, invisibly.
#' @name latent_data-methods
#' @examples
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' d
#' plot(d, windows = m)
NULL

#' @rdname latent_data-methods
#' @export
print.latent_data <- function(x, ...) {
  check_no_dots(list(...), "print()")
  cat("Latent-curve data:", data_description(x), sep = "\n")
  y <- as.vector(x$y_mean)
  sigma <- as.vector(x$y_sigma)
  seen <- rowSums(x$x != 0)
  cat(sprintf("y_mean from %s to %s; y_sigma from %s to %s\n",
              format(signif(min(y), 3)), format(signif(max(y), 3)),
              format(signif(min(sigma), 3)), format(signif(max(sigma), 3))))
  cat(sprintf("each measurement combines %s; %d of %d points are seen\n",
              if (min(seen) == max(seen)) sprintf("%d points", min(seen)) else
                sprintf("%d to %d points", min(seen), max(seen)),
              sum(colSums(x$x != 0) > 0), x$T))
  priors <- attr(x, "priors")
  if (!is.null(priors)) {
    cat("Priors of the marginal model:\n",
        paste0("  ", format_priors(priors), "\n"), sep = "")
  }
  invisible(x)
}

#' @rdname latent_data-methods
#' @method plot latent_data
#' @export
plot.latent_data <- function(x, windows = NULL, file = NULL, width = 8,
                             height = 5, res = 150, main = "Measurements",
                             xlab = "t", ylab = "value", ...) {
  check_no_dots(list(...), "plot()")
  span <- measurement_span(x, windows)
  device <- plot_device(file, width, height, res)
  if (open_device(device)) on.exit(grDevices::dev.off())
  shown <- measurement_axes(x, span, NULL, NULL, main, xlab, ylab)
  draw_measurements(x, span, !is.null(windows), shown)
  graphics::legend("topleft", legend = "measurement +/- sd", bty = "n",
                   cex = 0.8, col = measurement_colour, lty = 1, lwd = 2)
  invisible(x)
}

# The lines that say what a data object holds, for its print() and a fit's.
data_description <- function(data) {
  points <- data_points(data)
  scale <- attr(data, "t_scale")
  c(sprintf("%d measurements of a curve over %d points, t from %s to %s",
            data$N, data$T, format_time(min(points), scale),
            format_time(max(points), scale)),
    if (scale$kind != "numeric") {
      sprintf("(the model counts t %s)", describe_time_scale(scale))
    })
}

# A fit passed where its data belong would otherwise be reported as a list
# that lacks every entry of a data object.
check_not_fit <- function(data, arg = "data") {
  if (inherits(data, "latent_fit")) {
    abort(paste("`%s` must be a data object from latent_data(), not a fit",
                "from fit_latent() (its data are `fit$data`)."), arg)
  }
  invisible(data)
}
