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
