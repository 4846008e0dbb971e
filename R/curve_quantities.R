# Quantities users ask of the curve, computed draw by draw: every draw is one
# whole curve, so a probability about several points at once (the curve
# above a level anywhere in a range) is the fraction of curves for which it
# holds, with no assumption about how the points depend on each other.

#' Probabilities that the curve exceeds a threshold
#'
#' `exceedance_prob()` gives, at each point, the posterior probability that
#' the latent curve lies above `threshold`. `exceedance_prob_any()` gives the
#' probability that the curve lies above it at one point or more of a range:
#' the fraction of posterior curves whose largest value over the points in
#' the range exceeds it. That is at least the largest pointwise probability,
#' and usually more.
#'
#' Both read whole curves: the fit's draws of `interval` at its points `t`,
#' or a matrix of draws x points that gives the curve elsewhere, for example
#' joint draws on a fine grid, with the points in `t`. Between two points the
#' curve may rise above the threshold unseen, so the probability anywhere in
#' a range counts only the points given; a finer grid of points makes it
#' closer to that of the continuous curve.
#'
#' "Exceeds" is strict: a draw equal to the threshold does not count. For the
#' probability below a level, use `1 - exceedance_prob()` at points, and
#' `exceedance_prob_any(-draws, -level, ...)` for a range.
#'
#' @param x A `latent_fit` from [fit_latent()] with draws, or a numeric
#'   matrix of draws x points, one column per element of `t` (a matrix with
#'   columns `interval[1]`, `interval[2]`, ..., such as `as.matrix(fit)`,
#'   gives those columns by name).
#' @param threshold A single finite number, in the units of the curve.
#' @param t For a matrix `x`, the points of its columns: numbers, dates or
#'   date-times, all distinct, in any order. `NULL` for a fit, whose points
#'   are its own.
#' @param t_unit For a matrix `x` with dates or date-times `t`, the unit the
#'   model counts them in, as for [latent_data()] (`"days"` by default). It
#'   sets the unit of [rate_of_change()]; a fit's unit is its own.
#' @param range `NULL` for all points, or two points of the kind of `t`, the
#'   first not after the second: the range, ends included, within the points.
#'
#' @return `exceedance_prob()`: a data frame with one row per point, in the
#'   order of `t`: `t` and `prob`. `exceedance_prob_any()`: a single
#'   probability.
#' @seealso [rate_of_change()]; [predict.latent_fit()] for the curve at new
#'   points.
#' @export
#' @examples
#' # Five posterior curves at three points.
#' draws <- rbind(c(0, 1, 2), c(1, 3, 0), c(2, 0, 0), c(-1, -1, -1),
#'                c(0, 0.4, 0))
#' exceedance_prob(draws, threshold = 0.5, t = c(1, 2, 3))
#' exceedance_prob_any(draws, threshold = 0.5, t = c(1, 2, 3))
#' exceedance_prob_any(draws, threshold = 0.5, t = c(1, 2, 3),
#'                     range = c(2, 3))
#' \donttest{
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' fit <- fit_latent(d, chains = 2, iter = 400, seed = 1, refresh = 0)
#' head(exceedance_prob(fit, threshold = 2))
#' exceedance_prob_any(fit, threshold = 2, range = c(10, 20))
#' }
exceedance_prob <- function(x, threshold, t = NULL, t_unit = NULL) {
  check_scalar(threshold, "threshold")
  curve <- curve_input(x, t, t_unit, "exceedance_prob()")
  data.frame(t = from_model_time(curve$t, curve$scale),
             prob = unname(colMeans(curve$draws > threshold)))
}

#' @rdname exceedance_prob
#' @export
exceedance_prob_any <- function(x, threshold, range = NULL, t = NULL,
                                t_unit = NULL) {
  check_scalar(threshold, "threshold")
  curve <- curve_input(x, t, t_unit, "exceedance_prob_any()")
  inside <- points_in_range(curve, range)
  mean(rowSums(curve$draws[, inside, drop = FALSE] > threshold) > 0)
}

#' The curve's rate of change
#'
#' The rate of change of the latent curve between consecutive points (in the
#' order of `t`), draw by draw: the difference of the curve's values divided
#' by the distance between the points, in units of the curve per unit of
#' `t`. For dates and date-times, the unit is the model's (`t_unit` of
#' [latent_data()]: per day by default). Over cells it is the change from one
#' cell's value to the next per unit of distance between their midpoints;
#' from draws on a fine grid of points, it approaches the derivative of the
#' curve.
#'
#' @inheritParams exceedance_prob
#' @param probs Probabilities of the quantiles to report.
#' @param summary `TRUE` for a table of the rates' posterior; `FALSE` for
#'   their draws.
#'
#' @return With `summary = TRUE`, a data frame with one row per pair of
#'   consecutive points: `from` and `to` (the points, as given), `mean`,
#'   `sd`, one column per quantile (`q5`, `q50`, `q95` for the defaults) and
#'   `prob_increasing`, the probability that the curve rises between them.
#'   With `summary = FALSE`, a matrix of draws x pairs, in the same order.
#' @seealso [exceedance_prob()]
#' @export
#' @examples
#' # Five curves at uneven points: straight lines of slopes 1, -2, 0.5
#' # and 0, and the parabola t^2.
#' t <- c(0, 1, 3)
#' draws <- rbind(t, -2 * t, 0.5 * t + 1, c(4, 4, 4), t^2)
#' rate_of_change(draws, t = t)
#' \donttest{
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' fit <- fit_latent(d, chains = 2, iter = 400, seed = 1, refresh = 0)
#' head(rate_of_change(fit))
#' }
rate_of_change <- function(x, t = NULL, t_unit = NULL,
                           probs = c(0.05, 0.5, 0.95), summary = TRUE) {
  check_probs(probs, "probs")
  if (!isTRUE(summary) && !isFALSE(summary)) {
    abort("`summary` must be TRUE or FALSE (got %s).", describe(summary))
  }
  curve <- curve_input(x, t, t_unit, "rate_of_change()")
  if (length(curve$t) < 2L) {
    abort("`t` must hold at least two points for a rate of change (it has 1).")
  }
  by_t <- order(curve$t)
  before <- by_t[-length(by_t)]
  after <- by_t[-1]
  rates <- sweep(curve$draws[, after, drop = FALSE] -
                   curve$draws[, before, drop = FALSE], 2,
                 curve$t[after] - curve$t[before], "/")
  if (!summary) return(rates)
  quantiles <- matrix(t(apply(rates, 2, stats::quantile, probs = probs,
                              names = FALSE)), ncol(rates))
  colnames(quantiles) <- quantile_names(probs)
  shown <- function(at) from_model_time(curve$t[at], curve$scale)
  data.frame(from = shown(before), to = shown(after),
             mean = colMeans(rates), sd = apply(rates, 2, stats::sd),
             quantiles, prob_increasing = colMeans(rates > 0),
             row.names = NULL, check.names = FALSE)
}

# Draws x points of the curve with the points in the model's unit and their
# scale: from a fit's draws of `interval`, or from a matrix with `t`.
curve_input <- function(x, t, t_unit, caller) {
  if (inherits(x, "latent_fit")) {
    if (!is.null(t) || !is.null(t_unit)) {
      abort(paste("`%s` applies only to a matrix of draws; a fit's points",
                  "are its own `t`."), if (is.null(t)) "t_unit" else "t")
    }
    need_draws(x, caller)
    data <- x$data
    return(list(draws = fit_draws(x, interval_names(data$T)),
                t = as.vector(data$t), scale = attr(data, "t_scale")))
  }
  if (!is.matrix(x) || !is.numeric(x) || nrow(x) == 0L) {
    abort(paste("`x` must be a fit from fit_latent() or a numeric matrix",
                "of draws x points (got %s)."), describe(x))
  }
  if (is.null(t)) {
    abort("`t` must give the points of the columns of `x` (got NULL).")
  }
  scale <- time_scale(t, t_unit, "`t`")
  points <- check_vector(to_model_time(t, scale, "t"), "t")
  check_distinct(t, "t")
  named <- interval_names(length(points))
  if (all(named %in% colnames(x))) x <- x[, named, drop = FALSE]
  if (ncol(x) != length(points)) {
    abort(paste("`x` must have one column per element of `t` (it has %d;",
                "`t` has %d)."), ncol(x), length(points))
  }
  bad <- which(!is.finite(x))
  if (length(bad) > 0L) {
    where <- arrayInd(bad[1], dim(x))
    abort("`x` must be finite (draw %d, column %d is %s).", where[1],
          where[2], x[bad[1]])
  }
  list(draws = unname(x), t = points, scale = scale)
}

# Which of the curve's points lie in `range`, all of them for NULL.
points_in_range <- function(curve, range) {
  if (is.null(range)) return(seq_along(curve$t))
  scale <- curve$scale
  range <- check_vector(to_model_time(range, scale, "range", "`t`"),
                        "range", 2L, sprintf(
    "must hold two points, the start and end of the range (it has %d).",
    length(range)))
  shown <- function(at) format_time(from_model_time(at, scale), scale)
  runs <- sprintf("from %s to %s", shown(range[1]), shown(range[2]))
  if (range[2] < range[1]) {
    abort("`range` must not end before it starts (it runs %s).", runs)
  }
  span <- range(curve$t)
  if (range[1] < span[1] || range[2] > span[2]) {
    abort("`range` must lie within `t` (it runs %s; `t` spans %s to %s).",
          runs, shown(span[1]), shown(span[2]))
  }
  inside <- which(curve$t >= range[1] & curve$t <= range[2])
  if (length(inside) == 0L) {
    abort(paste("`range` must hold a point of `t` (none lies %s); widen it,",
                "or give draws at points inside it."), runs)
  }
  inside
}
