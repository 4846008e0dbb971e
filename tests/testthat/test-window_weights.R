test_that("weights are the fractions of each window in each cell", {
  # Cells [0,1], [1,2], [2,4]. Window 1 fills cell 1; window 2 (0.5 to 2.5,
  # width 2) has 0.5 in cell 1, 1 in cell 2 and 0.5 in cell 3; window 3
  # (1.5 to 4, width 2.5) has 0.5 in cell 2 and 2 in cell 3.
  x <- window_weights(start = c(0, 0.5, 1.5), end = c(1, 2.5, 4),
                      edges = c(0, 1, 2, 4))
  expect_equal(x, rbind(c(1, 0, 0),
                        c(0.25, 0.5, 0.25),
                        c(0, 0.2, 0.8)))
})

test_that("windows inside one cell or spanning the whole grid sum to 1", {
  edges <- c(-1, 0.3, 2, 7.5)
  x <- window_weights(start = c(0.5, -1, 0.3), end = c(1, 7.5, 0.30001),
                      edges = edges)
  expect_equal(x[1, ], c(0, 1, 0))
  expect_equal(x[2, ], diff(edges) / 8.5)
  expect_equal(x[3, ], c(0, 1, 0))
  expect_equal(rowSums(x), rep(1, 3))
})

test_that("bad windows and grids are named with what is wrong", {
  good <- list(start = c(0, 0.5), end = c(1, 2), edges = 0:4)
  expect_errors(window_weights, good, list(
    "one edge" = bad("`edges` must hold at least two values, the bounds of one cell.",
        edges = 1),
    "a repeated edge" = bad("`edges` must be strictly increasing (element 3 is 1, after 1).",
        edges = c(0, 1, 1, 2)),
    "an NA edge" = bad("`edges` must be finite (element 2 is NA).",
        edges = c(0, NA)),
    "text start" = bad("`start` must be a numeric vector (got a character vector of length 1).",
        start = "0"),
    "end longer than start" = bad("`end` must have one element per window (it has 3; `start` has 2).",
        end = c(1, 2, 3)),
    "an empty window" = bad("`end` must be greater than `start` (window 2 runs from 0.5 to 0.5).",
        end = c(1, 0.5)),
    "a reversed window" = bad("`end` must be greater than `start` (window 2 runs from 0.5 to 0.2).",
        end = c(1, 0.2)),
    "start before the grid" = bad("`start` and `end` must lie within `edges` (window 1 runs from -0.5 to 1; the grid spans 0 to 4).",
        start = c(-0.5, 0.5)),
    "end past the grid" = bad("`start` and `end` must lie within `edges` (window 2 runs from 0.5 to 4.5; the grid spans 0 to 4).",
        end = c(1, 4.5))
  ))
})

# The same windows and cells as numbers, dates and date-times.
dated_grids <- function() {
  days <- as.Date("2024-01-01")
  noon <- as.POSIXct("2024-03-30 12:00", tz = "Europe/Berlin")
  list(
    "dates in days" = list(origin = days, step = 1, t_unit = NULL),
    "dates in weeks" = list(origin = days, step = 1, t_unit = "weeks"),
    "date-times in hours, over a clock change" =
      list(origin = noon, step = 3600, t_unit = "hours"),
    "date-times in days" = list(origin = noon, step = 86400,
                                t_unit = "days")
  )
}

test_that("dated windows and edges weigh as their numbers do", {
  start <- c(0, 0.5, 3, 1)
  end <- c(2, 7, 3.25, 9)
  edges <- c(0, 1, 3, 4, 9)
  numbers <- window_weights(start, end, edges)
  for (name in names(dated_grids())) {
    grid <- dated_grids()[[name]]
    at <- function(v) grid$origin + v * grid$step
    expect_equal(window_weights(at(start), at(end), at(edges),
                                t_unit = grid$t_unit),
                 numbers, tolerance = 1e-14, info = name)
    expect_equal(point_weights(at(c(0.5, 3, 9)), edges = at(edges),
                               t_unit = grid$t_unit),
                 point_weights(c(0.5, 3, 9), edges = edges), info = name)
    expect_equal(point_weights(at(c(4, 0)), t = at(edges),
                               t_unit = grid$t_unit),
                 point_weights(c(4, 0), t = edges), info = name)
  }
})

test_that("a point reading has weight 1 in its cell or at its point", {
  edges <- c(0, 1, 2, 4)
  # On an inner edge, the later cell; the grid's ends are its own.
  expect_equal(point_weights(c(0, 0.5, 1, 3.99, 4), edges = edges),
               rbind(c(1, 0, 0), c(1, 0, 0), c(0, 1, 0), c(0, 0, 1),
                     c(0, 0, 1)))
  # Points in any order; a computed 0.1 + 0.2 finds 0.3.
  expect_equal(point_weights(c(0.1 + 0.2, 7, 0.3), t = c(7, 0.3, -1)),
               rbind(c(0, 1, 0), c(1, 0, 0), c(0, 1, 0)))
  # Stacked under windowed rows, the readings enter the data as any row.
  days <- as.Date("2024-05-01") + 0:4
  x <- rbind(window_weights(days[1], days[3], days),
             point_weights(days[4] + 0.5, edges = days))
  d <- latent_data(c(1, 2), c(0.1, 0.1), x, head(days, -1) + 0.5)
  expect_equal(d$x, rbind(c(0.5, 0.5, 0, 0), c(0, 0, 0, 1)))
})

test_that("mixed kinds and bad readings are named with what is wrong", {
  days <- as.Date("2024-01-01") + 0:4
  good <- list(start = days[1:2], end = days[3:4], edges = days)
  expect_errors(window_weights, good, list(
    "numeric end, dated edges" = bad("`end` must be of the same kind as `edges` (dates; got a numeric vector of length 2).",
        end = c(3, 4)),
    "dated start, numeric edges" = bad("`start` must be of the same kind as `edges` (numbers; got a Date vector of length 2).",
        edges = 19723:19727),
    "date-time start, dated edges" = bad("`start` must be of the same kind as `edges` (dates; got a POSIXct vector of length 2).",
        start = as.POSIXct(days[1:2])),
    "hours for dates" = bad("`t_unit` must be one of \"days\" or \"weeks\" for `edges` of class Date (got \"hours\").",
        t_unit = "hours"),
    "a unit for numbers" = bad("`t_unit` applies only to `edges` of dates or date-times.",
        start = 0:1, end = 2:3, edges = 0:4, t_unit = "days"),
    "a window past the grid" = bad("`start` and `end` must lie within `edges` (window 2 runs from 2024-01-02 to 2024-01-06; the grid spans 2024-01-01 to 2024-01-05).",
        end = days[c(3, 5)] + c(0, 1)),
    "a reversed dated window" = bad("`end` must be greater than `start` (window 1 runs from 2024-01-01 to 2024-01-01).",
        end = days[c(1, 4)])
  ))
  expect_errors(point_weights, list(at = days[2], edges = days), list(
    "neither grid" = bad("Give exactly one of `edges` (readings in cells) and `t` (readings at points); got neither.",
        edges = NULL),
    "both grids" = bad("Give exactly one of `edges` (readings in cells) and `t` (readings at points); got both.",
        t = days),
    "a numeric reading" = bad("`at` must be of the same kind as `edges` (dates; got a numeric vector of length 1).",
        at = 19724),
    "a reading past the grid" = bad("`at` must lie within `edges` (element 2 is 2024-01-06; the grid spans 2024-01-01 to 2024-01-05).",
        at = days[c(2, 5)] + c(0, 1)),
    "an NA reading" = bad("`at` must be finite (element 1 is NA).",
        at = as.Date(NA))
  ))
  expect_errors(point_weights, list(at = 1.5, t = c(0.5, 1.5)), list(
    "between points" = bad("`at` must hold points of `t` (element 2 is 1, which is not in `t`); for readings between points, give `edges`.",
        at = c(0.5, 1)),
    "dates at numbers" = bad("`at` must be of the same kind as `t` (numbers; got a Date vector of length 1).",
        at = days[1]),
    "repeated points" = bad("`t` must not contain duplicates, which make the covariance singular (elements 1 and 2 are both 0.5).",
        t = c(0.5, 0.5))
  ))
})
