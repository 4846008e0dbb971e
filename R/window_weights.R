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
#' naming the window. Extend `edges` to cover all windows. For a measurement
#' at a single point, put a weight of 1 in the cell that holds the point
#' directly into `x`.
#'
#' @param start,end Numeric vectors of the same length: the start and end of
#'   each measurement window.
#' @param edges Strictly increasing numeric vector of the `T + 1` cell edges.
#'
#' @return A numeric matrix with one row per window and `T` columns, one per
#'   cell.
#' @seealso [latent_data()]
#' @export
#' @examples
#' edges <- 0:4
#' x <- window_weights(start = c(0, 0.5, 1.5), end = c(1, 2.5, 4), edges)
#' x
#' rowSums(x)
#' t <- (head(edges, -1) + tail(edges, -1)) / 2
window_weights <- function(start, end, edges) {
  check_vector(edges, "edges")
  if (length(edges) < 2L) {
    abort("`edges` must hold at least two values, the bounds of one cell.")
  }
  step <- which(diff(edges) <= 0)
  if (length(step) > 0L) {
    abort("`edges` must be strictly increasing (element %d is %s, after %s).",
          step[1] + 1L, format(edges[step[1] + 1L]), format(edges[step[1]]))
  }
  check_vector(start, "start")
  check_vector(end, "end", length(start), sprintf(
    "must have one element per window (it has %d; `start` has %d).",
    length(end), length(start)))
  width <- end - start
  bad <- which(width <= 0)
  if (length(bad) > 0L) {
    abort("`end` must be greater than `start` (window %d runs from %s to %s).",
          bad[1], format(start[bad[1]]), format(end[bad[1]]))
  }
  lower <- edges[-length(edges)]
  upper <- edges[-1]
  outside <- which(start < lower[1] | end > upper[length(upper)])
  if (length(outside) > 0L) {
    abort(paste("`start` and `end` must lie within `edges` (window %d runs",
                "from %s to %s; the grid spans %s to %s)."),
          outside[1], format(start[outside[1]]), format(end[outside[1]]),
          format(lower[1]), format(upper[length(upper)]))
  }
  overlap <- pmax(outer(end, upper, pmin) - outer(start, lower, pmax), 0)
  overlap / width
}
