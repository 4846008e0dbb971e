#' Weight matrix for measurements averaged over windows
#'
#' Builds the matrix `x` of [latent_data()] for measurements that each average
#' the latent curve over a window, with the curve represented by its values
#' on a grid of cells.
#'
#' Convention: the grid cells are the intervals between consecutive `edges`,
#' and latent element `j` is the value of the curve over cell `j` (taken as
#' constant within the cell). Use the cell midpoints,
#' `t = (head(edges, -1) + tail(edges, -1)) / 2`, as the points `t`.
#' Row `n` of the result holds the fraction of window `n` that falls in each
#' cell, so every row sums to 1 and the model's mean for measurement `n` is
#' the average of the latent curve over its window.
#'
#' Every window must have positive width and lie within the grid, from
#' `edges[1]` to the last edge; otherwise the function stops with an error
#' naming the window. Extend `edges` to cover all windows. For measurements
#' at single points, [point_weights()] builds the rows.
#'
#' Windows and edges may be numbers, dates (`Date`) or date-times
#' (`POSIXct`), all of one kind. `t_unit` is the unit to give
#' [latent_data()], checked as there; the fractions do not depend on it
#' (they are taken in whole days or seconds, and so are exact). For dated
#' cells, the midpoints are `head(edges, -1) + diff(edges) / 2`.
#'
#' @param start,end Vectors of the same length and of the kind of `edges`:
#'   the start and end of each measurement window.
#' @param edges Strictly increasing vector of the `T + 1` cell edges:
#'   numbers, dates or date-times.
#' @param t_unit For dates or date-times, the unit of [latent_data()]:
#'   `"days"` (the default) or `"weeks"` for dates, and also `"secs"`,
#'   `"mins"` or `"hours"` for date-times.
#'
#' @return A numeric matrix with one row per window and `T` columns, one per
#'   cell.
#' @seealso [latent_data()], [point_weights()]
#' @export
#' @examples
#' edges <- 0:4
#' x <- window_weights(start = c(0, 0.5, 1.5), end = c(1, 2.5, 4), edges)
#' x
#' rowSums(x)
#' t <- (head(edges, -1) + tail(edges, -1)) / 2
#'
#' # Weekly cells of dates, windows of a few days:
#' edges <- as.Date("2024-01-01") + 7 * (0:4)
#' window_weights(start = as.Date(c("2024-01-03", "2024-01-10")),
#'                end = as.Date(c("2024-01-06", "2024-01-24")), edges)
#' head(edges, -1) + diff(edges) / 2
window_weights <- function(start, end, edges, t_unit = NULL) {
  grid <- cell_grid(edges, t_unit)
  given <- list(start = start, end = end)
  start <- grid_points(start, grid, "start")
  end <- grid_points(end, grid, "end")
  if (length(end) != length(start)) {
    abort("`end` must have one element per window (it has %d; `start` has %d).",
          length(end), length(start))
  }
  width <- end - start
  bad <- which(width <= 0)
  if (length(bad) > 0L) {
    abort("`end` must be greater than `start` (window %d runs from %s to %s).",
          bad[1], format(given$start[bad[1]]), format(given$end[bad[1]]))
  }
  outside <- which(start < grid$lower[1] | end > grid$upper[grid$cells])
  if (length(outside) > 0L) {
    abort(paste("`start` and `end` must lie within `edges` (window %d runs",
                "from %s to %s; the grid spans %s)."),
          outside[1], format(given$start[outside[1]]),
          format(given$end[outside[1]]), grid$span)
  }
  overlap <- pmax(outer(end, grid$upper, pmin) -
                    outer(start, grid$lower, pmax), 0)
  overlap / width
}

#' Weight matrix for measurements at single points
#'
#' Builds rows of the matrix `x` of [latent_data()] for readings of the
#' latent curve at single points, to stack (with [rbind()]) with the rows
#' that [window_weights()] makes for windowed measurements. Each row holds a
#' single weight of 1: in the grid cell that holds the reading, when `edges`
#' are given, or in the column of the point of `t` the reading was taken at,
#' when `t` is given.
#'
#' Cells are closed on the left and open on the right, except the last,
#' which holds its upper edge: a reading on an edge between two cells
#' belongs to the later cell. A reading outside the grid, or (with `t`) at
#' no point of `t`, is an error naming it. Points are matched up to a
#' millionth of the smallest spacing of `t`, so that a computed point such as
#' `0.1 + 0.2` finds `0.3`.
#'
#' @param at The points of the readings: numbers, dates (`Date`) or
#'   date-times (`POSIXct`), of the kind of `edges` or `t`.
#' @param edges Strictly increasing vector of the cell edges, as for
#'   [window_weights()]; or `NULL` when `t` is given.
#' @param t The points of the latent vector, as given to [latent_data()]; or
#'   `NULL` when `edges` is given.
#' @inheritParams window_weights
#'
#' @return A numeric matrix with one row per reading and one column per cell
#'   (or per point of `t`).
#' @seealso [window_weights()], [latent_data()]
#' @export
#' @examples
#' edges <- 0:4
#' point_weights(c(0.2, 2, 3.9), edges = edges)
#' point_weights(c(2.5, 0.5), t = c(0.5, 1.5, 2.5, 3.5))
#'
#' # Hourly readings in daily cells, stacked under windowed measurements:
#' edges <- as.POSIXct("2024-05-01", tz = "UTC") + 86400 * (0:3)
#' readings <- as.POSIXct(c("2024-05-01 06:00", "2024-05-03 18:30"),
#'                        tz = "UTC")
#' rbind(window_weights(edges[1], edges[3], edges),
#'       point_weights(readings, edges = edges))
point_weights <- function(at, edges = NULL, t = NULL, t_unit = NULL) {
  if (is.null(edges) == is.null(t)) {
    abort(paste("Give exactly one of `edges` (readings in cells) and `t`",
                "(readings at points); got %s."),
          if (is.null(edges)) "neither" else "both")
  }
  if (!is.null(edges)) {
    grid <- cell_grid(edges, t_unit)
    at_model <- grid_points(at, grid, "at")
    outside <- which(at_model < grid$lower[1] |
                       at_model > grid$upper[grid$cells])
    if (length(outside) > 0L) {
      abort("`at` must lie within `edges` (element %d is %s; the grid spans %s).",
            outside[1], format(at[outside[1]]), grid$span)
    }
    column <- findInterval(at_model, c(grid$lower, grid$upper[grid$cells]),
                           rightmost.closed = TRUE)
    n_columns <- grid$cells
  } else {
    scale <- time_scale(t, t_unit, "`t`")
    points <- check_vector(to_model_time(t, scale, "t"), "t")
    check_distinct(t, "t")
    at_model <- check_vector(to_model_time(at, scale, "at", "`t`"), "at")
    spacing <- if (length(points) > 1L) min(diff(sort(points))) else 1
    distance <- abs(outer(at_model, points, "-"))
    column <- max.col(-distance, ties.method = "first")
    off <- which(distance[cbind(seq_along(column), column)] > 1e-6 * spacing)
    if (length(off) > 0L) {
      abort(paste("`at` must hold points of `t` (element %d is %s, which is",
                  "not in `t`); for readings between points, give `edges`."),
            off[1], format(at[off[1]]))
    }
    n_columns <- length(points)
  }
  x <- matrix(0, length(at_model), n_columns)
  x[cbind(seq_along(column), column)] <- 1
  x
}

# The cells between `edges`: their bounds, how many there are, the scale
# that reads points of their kind and their span for messages. Dates count
# days and date-times seconds whatever `t_unit` says: whole numbers, whose
# differences and so the fractions are exact.
cell_grid <- function(edges, t_unit) {
  time_scale(edges, t_unit, "`edges`")
  scale <- time_scale(edges, NULL)
  if (scale$kind == "POSIXct") scale$unit <- "secs"
  given <- edges
  edges <- check_vector(to_model_time(edges, scale, "edges"), "edges")
  if (length(edges) < 2L) {
    abort("`edges` must hold at least two values, the bounds of one cell.")
  }
  step <- which(diff(edges) <= 0)
  if (length(step) > 0L) {
    abort("`edges` must be strictly increasing (element %d is %s, after %s).",
          step[1] + 1L, format(given[step[1] + 1L]), format(given[step[1]]))
  }
  n <- length(edges)
  list(lower = edges[-n], upper = edges[-1], cells = n - 1L, scale = scale,
       span = sprintf("%s to %s", format(given[1]), format(given[n])))
}

# Points of the kind of the grid's edges, in the grid's numbers.
grid_points <- function(x, grid, arg) {
  check_vector(to_model_time(x, grid$scale, arg, "`edges`"), arg)
}
