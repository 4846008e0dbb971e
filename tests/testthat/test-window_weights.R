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
  cases <- list(
    list(list(edges = 1), "`edges` must hold at least two values, the bounds of one cell."),
    list(list(edges = c(0, 1, 1, 2)), "`edges` must be strictly increasing (element 3 is 1, after 1)."),
    list(list(edges = c(0, NA)), "`edges` must be finite (element 2 is NA)."),
    list(list(start = "0"), "`start` must be a numeric vector (got a character vector of length 1)."),
    list(list(end = c(1, 2, 3)), "`end` must have one element per window (it has 3; `start` has 2)."),
    list(list(end = c(1, 0.5)), "`end` must be greater than `start` (window 2 runs from 0.5 to 0.5)."),
    list(list(end = c(1, 0.2)), "`end` must be greater than `start` (window 2 runs from 0.5 to 0.2)."),
    list(list(start = c(-0.5, 0.5)), "`start` and `end` must lie within `edges` (window 1 runs from -0.5 to 1; the grid spans 0 to 4)."),
    list(list(end = c(1, 4.5)), "`start` and `end` must lie within `edges` (window 2 runs from 0.5 to 4.5; the grid spans 0 to 4).")
  )
  good <- list(start = c(0, 0.5), end = c(1, 2), edges = 0:4)
  for (case in cases) {
    args <- good
    args[names(case[[1]])] <- case[[1]]
    expect_error(do.call(window_weights, args), case[[2]], fixed = TRUE,
                 label = case[[2]])
  }
})
