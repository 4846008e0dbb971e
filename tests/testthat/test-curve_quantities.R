# Five curves at three points, given in the order t = 3, 1, 2; worked by
# hand. Above 0.5: at t = 1 curves 2 and 3, at t = 2 curves 1 and 2, at
# t = 3 curve 1 alone. Curves 1 and 3 reach 2 and only curve 2 passes it,
# for the strict threshold of one case.
hand_t <- c(3, 1, 2)
hand_draws <- cbind(c(2, 0, 0, -1, 0), c(0, 1, 2, -1, 0),
                    c(1, 3, 0, -1, 0.4))

test_that("exceedance probabilities are the fractions of curves above", {
  p <- exceedance_prob(hand_draws, threshold = 0.5, t = hand_t)
  expect_identical(p$t, hand_t)
  expect_equal(p$prob, c(1, 2, 2) / 5)
  cases <- list(
    list(range = NULL, threshold = 0.5, prob = 3 / 5),
    list(range = c(2, 3), threshold = 0.5, prob = 2 / 5),
    list(range = c(1, 1), threshold = 0.5, prob = 2 / 5),
    list(range = c(1.5, 3), threshold = 0.5, prob = 2 / 5),
    # Strictly above: a curve at the threshold does not count.
    list(range = NULL, threshold = 2, prob = 1 / 5),
    list(range = c(1, 2), threshold = -1, prob = 4 / 5))
  for (case in cases) {
    expect_equal(exceedance_prob_any(hand_draws, case$threshold,
                                     range = case$range, t = hand_t),
                 case$prob, info = paste(case$range, case$threshold))
  }
  # Columns named as the fit's draws are read by name, whatever else the
  # matrix holds.
  named <- cbind(lp__ = 1, hand_draws[, 3:1])
  colnames(named)[-1] <- sprintf("interval[%d]", 3:1)
  expect_equal(exceedance_prob(named, 0.5, t = hand_t)$prob, p$prob)
})

test_that("rates of change are differences over the distances, in t's unit", {
  # Lines of slopes 1, -2, 0.5 and 0 and the parabola t^2, at points given
  # out of order: rates 1 and 4 for the parabola between 0, 1 and 3.
  t <- c(3, 0, 1)
  draws <- rbind(t, -2 * t, 0.5 * t + 1, c(4, 4, 4), t^2)
  rates <- rbind(c(1, 1), c(-2, -2), c(0.5, 0.5), c(0, 0), c(1, 4))
  expect_equal(rate_of_change(draws, t = t, summary = FALSE), rates)
  table <- rate_of_change(draws, t = t, probs = c(0.1, 0.5))
  expect_named(table, c("from", "to", "mean", "sd", "q10", "q50",
                        "prob_increasing"))
  expect_identical(table$from, c(0, 1))
  expect_identical(table$to, c(1, 3))
  expect_equal(table$mean, colMeans(rates))
  expect_equal(table$q50, c(0.5, 0.5))
  expect_equal(table$prob_increasing, c(3, 3) / 5)
  units <- list(
    list(t = as.Date("2024-01-01") + 7 * t, t_unit = "weeks", per = 1),
    list(t = as.Date("2024-01-01") + 7 * t, t_unit = NULL, per = 1 / 7),
    list(t = as.POSIXct("2024-01-01", tz = "UTC") + 1800 * t,
         t_unit = "hours", per = 2))
  for (unit in units) {
    dated <- rate_of_change(draws, t = unit$t, t_unit = unit$t_unit)
    expect_equal(dated$mean, table$mean * unit$per, info = unit$t_unit)
    expect_identical(dated$from, sort(unit$t)[1:2])
  }
})

test_that("a fit's quantities come from its draws of the curve", {
  fit <- tiny_fit("marginal")
  t <- as.vector(fit$data$t)
  draws <- as.matrix(fit)
  threshold <- 1.5
  p <- exceedance_prob(fit, threshold)
  expect_identical(p, exceedance_prob(draws, threshold, t = t))
  expect_gt(max(p$prob), 0)
  expect_lt(min(p$prob), 1)
  expect_identical(exceedance_prob_any(fit, threshold, range = c(2, 5)),
                   exceedance_prob_any(draws, threshold, range = c(2, 5),
                                       t = t))
  expect_identical(rate_of_change(fit), rate_of_change(draws, t = t))
  # Dated points in another order keep their order and come back as dates.
  d <- tiny_data()
  order <- c(8:5, 1:4)
  days <- as.Date("2024-05-01") + 7 * as.vector(d$t)[order]
  dated <- fit_latent(latent_data(d$y_mean, d$y_sigma, d$x[, order], days,
                                  t_unit = "weeks"),
                      model = "marginal", method = "optimizing", seed = 2,
                      refresh = 0, draws = 100)
  expect_identical(exceedance_prob(dated, threshold)$t, days)
  expect_identical(rate_of_change(dated)$from, sort(days)[-8])
})

test_that("bad curves, thresholds and ranges are named with what is wrong", {
  good <- list(x = hand_draws, threshold = 0.5, t = hand_t)
  days <- as.Date("2024-01-01") + 0:2
  expect_errors(exceedance_prob_any, good, list(
    "two thresholds" = bad("`threshold` must be a single finite number (got a numeric vector of length 2).",
        threshold = c(0, 1)),
    "an infinite threshold" = bad("`threshold` must be a single finite number (got Inf).",
        threshold = Inf),
    "a range before t" = bad("`range` must lie within `t` (it runs from 0 to 2; `t` spans 1 to 3).",
        range = c(0, 2)),
    "a reversed range" = bad("`range` must not end before it starts (it runs from 3 to 2).",
        range = c(3, 2)),
    "a range between points" = bad("`range` must hold a point of `t` (none lies from 1.2 to 1.8); widen it, or give draws at points inside it.",
        range = c(1.2, 1.8)),
    "one end" = bad("`range` must hold two points, the start and end of the range (it has 1).",
        range = 2),
    "numbers for dates" = bad("`range` must be of the same kind as `t` (dates; got a numeric vector of length 2).",
        t = days, range = c(1, 2)),
    "a dated range past t" = bad("`range` must lie within `t` (it runs from 2024-01-02 to 2024-01-05; `t` spans 2024-01-01 to 2024-01-03).",
        t = days, range = days[2] + c(0, 3)),
    "no points" = bad("`t` must give the points of the columns of `x` (got NULL).",
        t = NULL),
    "too many points" = bad("`x` must have one column per element of `t` (it has 3; `t` has 4).",
        t = 1:4),
    "repeated points" = bad("`t` must not contain duplicates, which make the covariance singular (elements 1 and 3 are both 3).",
        t = c(3, 1, 3)),
    "NA draws" = bad("`x` must be finite (draw 2, column 3 is NA).",
        x = replace(hand_draws, 12, NA)),
    "a data frame" = bad("`x` must be a fit from fit_latent() or a numeric matrix of draws x points (got a data frame).",
        x = as.data.frame(hand_draws)),
    "a unit for numbers" = bad("`t_unit` applies only to `t` of dates or date-times.",
        t_unit = "days")
  ))
  expect_errors(rate_of_change, list(x = hand_draws, t = hand_t), list(
    "one point" = bad("`t` must hold at least two points for a rate of change (it has 1).",
        x = hand_draws[, 1, drop = FALSE], t = 1),
    "summary NA" = bad("`summary` must be TRUE or FALSE (got a logical vector of length 1).",
        summary = NA),
    "probs above 1" = bad("`probs` must lie between 0 and 1 (element 1 is 2).",
        probs = 2),
    "points with a fit" = bad("`t` applies only to a matrix of draws; a fit's points are its own `t`.",
        x = tiny_fit("marginal"))
  ))
  expect_error(exceedance_prob(tiny_mode("marginal"), 1),
               "^exceedance_prob\\(\\) needs posterior draws")
})
