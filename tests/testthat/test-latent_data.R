# Two measurements of a latent vector over three points.
good <- list(y_mean = c(0.5, 1.5), y_sigma = c(0.1, 0.2),
             x = rbind(c(1, 0, 0), c(0, 0.5, 0.5)), t = c(0, 1, 2))

test_that("latent_data() builds the list the model reads, in its order", {
  d <- do.call(latent_data, good)
  expect_s3_class(d, c("latent_data", "list"), exact = TRUE)
  expect_named(d, c("N", "T", "y_mean", "y_sigma", "t", "x", "mu_df",
                    "mu_mean", "mu_sd", "rho_mean", "rho_sd", "alpha_mean",
                    "alpha_sd", "mu_family", "mu_prior", "alpha_family",
                    "alpha_prior", "rho_family", "rho_prior", "P", "H",
                    "beta_mean", "beta_sd"))
  expect_identical(d$N, 2L)
  # No trend: no covariates over the three points.
  expect_identical(d$P, 0L)
  expect_identical(dim(d$H), c(3L, 0L))
  expect_identical(d$T, 3L)
  expect_identical(d$mu_df, 1L)
  expect_equal(as.vector(d$y_sigma), good$y_sigma)
  expect_identical(dim(d$x), c(2L, 3L))
  expect_equal(d$x[2, ], c(0, 0.5, 0.5))
  # The defaults restate the model's fixed priors.
  expect_equal(unlist(d[c("mu_mean", "mu_sd", "rho_mean", "rho_sd",
                          "alpha_mean", "alpha_sd")]),
               c(mu_mean = 0, mu_sd = 10, rho_mean = 1, rho_sd = 0.25,
                 alpha_mean = 2, alpha_sd = 0.5))
})

test_that("one measurement over one point keeps vector and matrix shapes", {
  # rstan reads a plain length-one vector as a scalar; the dim attribute is
  # what makes it a vector of length 1 for the model.
  d <- latent_data(y_mean = 2, y_sigma = 0.5, x = matrix(1), t = 3)
  for (name in c("y_mean", "y_sigma", "t")) {
    expect_identical(dim(d[[name]]), 1L, label = name)
  }
  expect_identical(dim(d$x), c(1L, 1L))
})

test_that("integer and 1-d array inputs are accepted and stored as doubles", {
  d <- latent_data(y_mean = 1:2, y_sigma = as.array(c(1, 2)),
                   x = matrix(1:6, 2), t = 1:3, mu_df = 3L)
  expect_type(d$y_mean, "double")
  expect_type(d$x, "double")
  expect_equal(as.vector(d$t), c(1, 2, 3))
  expect_identical(d$mu_df, 3L)
})

test_that("each bad argument is named with what is wrong and where", {
  expect_errors(latent_data, good, list(
    "y_mean: 'a'" = bad("`y_mean` must be a numeric vector (got a character vector of length 1).",
        y_mean = "a"),
    "y_mean: factor(1:2)" = bad("`y_mean` must be a numeric vector (got a factor).",
        y_mean = factor(1:2)),
    "y_mean: numeric(0)" = bad("`y_mean` must have at least one element.",
        y_mean = numeric(0)),
    "y_mean: c(1, NA)" = bad("`y_mean` must be finite (element 2 is NA).",
        y_mean = c(1, NA)),
    "y_mean: c(Inf, 1)" = bad("`y_mean` must be finite (element 1 is Inf).",
        y_mean = c(Inf, 1)),
    "y_sigma: c(0.1, 0.2, 0.3)" = bad("`y_sigma` must have one element per measurement (it has 3; `y_mean` has 2).",
        y_sigma = c(0.1, 0.2, 0.3)),
    "y_sigma: c(0.1, NaN)" = bad("`y_sigma` must be finite (element 2 is NaN).",
        y_sigma = c(0.1, NaN)),
    "y_sigma: c(0.1, 0)" = bad("`y_sigma` must be positive (element 2 is 0).",
        y_sigma = c(0.1, 0)),
    "y_sigma: c(-1, 0.1)" = bad("`y_sigma` must be positive (element 1 is -1).",
        y_sigma = c(-1, 0.1)),
    "t: list(0, 1, 2)" = bad("`t` must be a numeric vector (got a list).",
        t = list(0, 1, 2)),
    "t: c(0, -Inf, 2)" = bad("`t` must be finite (element 2 is -Inf).",
        t = c(0, -Inf, 2)),
    "t: c(0, 1, 0)" = bad("`t` must not contain duplicates, which make the covariance singular (elements 1 and 3 are both 0).",
        t = c(0, 1, 0)),
    "x: c(1, 0, 0)" = bad("`x` must be a numeric matrix with one row per measurement and one column per point (got a numeric vector of length 3).",
        x = c(1, 0, 0)),
    "x: data.frame(a = 1:2)" = bad("`x` must be a numeric matrix with one row per measurement and one column per point (got a data frame).",
        x = data.frame(a = 1:2)),
    "x: matrix('1', 2, 3)" = bad("`x` must be a numeric matrix with one row per measurement and one column per point (got a character matrix).",
        x = matrix("1", 2, 3)),
    "x: matrix(1, 3, 3)" = bad("`x` must have one row per element of `y_mean` (it has 3; `y_mean` has 2).",
        x = matrix(1, 3, 3)),
    "x: matrix(1, 2, 2)" = bad("`x` must have one column per element of `t` (it has 2; `t` has 3).",
        x = matrix(1, 2, 2)),
    "x: rbind(c(1, 0, 0), c(0, NA, 0.5))" = bad("`x` must be finite (row 2, column 2 is NA).",
        x = rbind(c(1, 0, 0), c(0, NA, 0.5))),
    "mu_df: -1" = bad("`mu_df` must be >= 0 (got -1).",
        mu_df = -1),
    "mu_df: 1.5" = bad("`mu_df` must be a whole number (got 1.5).",
        mu_df = 1.5),
    "mu_mean: NA" = bad("`mu_mean` must be a single finite number (got a logical vector of length 1).",
        mu_mean = NA),
    "mu_sd: -0.1" = bad("`mu_sd` must be >= 0 (got -0.1).",
        mu_sd = -0.1),
    "rho_mean: c(1, 2)" = bad("`rho_mean` must be a single finite number (got a numeric vector of length 2).",
        rho_mean = c(1, 2)),
    "rho_sd: NaN" = bad("`rho_sd` must be a single finite number (got NaN).",
        rho_sd = NaN),
    "alpha_mean: '2'" = bad("`alpha_mean` must be a single finite number (got a character vector of length 1).",
        alpha_mean = "2"),
    "alpha_sd: -Inf" = bad("`alpha_sd` must be a single finite number (got -Inf).",
        alpha_sd = -Inf),
    "x: a row of zeros" = bad("`x` must not have a row of zeros, a measurement of no point (row 2 is all zero).",
        x = rbind(c(1, 0, 0), c(0, 0, 0))),
    "t: dates with NA" = bad("`t` must be finite (element 2 is NA).",
        t = as.Date(c("2024-01-01", NA, "2024-01-03"))),
    "t: dates, duplicated" = bad("`t` must not contain duplicates, which make the covariance singular (elements 1 and 2 are both 2024-01-01).",
        t = as.Date(c("2024-01-01", "2024-01-01", "2024-01-03"))),
    "t_unit for numbers" = bad("`t_unit` applies only to a `t` of dates or date-times.",
        t_unit = "days"),
    "t_unit hours for dates" = bad("`t_unit` must be one of \"days\" or \"weeks\" for a `t` of class Date (got \"hours\").",
        t = as.Date("2024-01-01") + 0:2, t_unit = "hours")
  ))
})

test_that("zero standard deviations and mu_df = 0 are accepted as the model does", {
  d <- do.call(latent_data, c(good, list(mu_df = 0, mu_sd = 0, rho_sd = 0,
                                         alpha_sd = 0)))
  expect_identical(d$mu_df, 0L)
  expect_identical(d$alpha_sd, 0)
})

test_that("a data list made by hand, or a changed one, is checked and rebuilt", {
  d <- do.call(latent_data, good)
  by_hand <- lapply(unclass(d), as.vector)
  by_hand$x <- d$x
  entries <- Dalvenor:::data_entries()
  rebuilt <- Dalvenor:::as_latent_data(by_hand)
  expect_equal(unclass(rebuilt)[entries], unclass(d)[entries])
  # A list made by hand states its prior settings.
  expect_identical(unclass(attr(rebuilt, "priors")$rho),
                   unclass(Dalvenor:::with_source(
                     list(normal(1, 0.25)), "user")[[1]]))
  expect_identical(Dalvenor:::as_latent_data(d), d)

  # Any change drops the class, so the changed list is checked again.
  for (changed in list(replace(d, "N", 3L), {
    e <- d
    e$N <- 3L
    e
  }, {
    e <- d
    e[["N"]] <- 3L
    e
  })) {
    expect_false(inherits(changed, "latent_data"))
    expect_error(Dalvenor:::as_latent_data(changed),
                 "`data$N` must be 2, the length of `y_mean` (got 3).",
                 fixed = TRUE)
  }
  expect_error(Dalvenor:::as_latent_data(data.frame(y = 1)),
               "`data` must be the list made by latent_data() (got a data frame).",
               fixed = TRUE)
  expect_error(Dalvenor:::as_latent_data(unclass(d)[-c(2, 13)]),
               "`data` lacks `T`, `alpha_sd`; build it with latent_data().",
               fixed = TRUE)
  expect_error(Dalvenor:::as_latent_data(replace(d, "T", list(NULL))),
               "`data$T` must be 3, the length of `t` (got NULL).",
               fixed = TRUE)
  expect_error(Dalvenor:::as_latent_data(replace(d, "y_sigma", list(c(1, -1)))),
               "`y_sigma` must be positive (element 2 is -1).", fixed = TRUE)
})

test_that("unsorted points and zero columns are kept as given", {
  # Column 2 is a point no measurement sees: one to predict the curve at.
  d <- latent_data(y_mean = c(0.5, 1.5), y_sigma = c(0.1, 0.2),
                   x = rbind(c(0, 0, 1), c(1, 0, 0)), t = c(2, 0, 1))
  expect_equal(as.vector(d$t), c(2, 0, 1))
  expect_equal(d$x[, 2], c(0, 0))
})

test_that("dates and date-times become a stated unit since 1970-01-01", {
  days <- as.Date("2024-03-01") + c(14, 0, 7)
  d <- latent_data(good$y_mean, good$y_sigma, good$x, days)
  expect_equal(as.vector(d$t), as.numeric(days))
  expect_identical(Dalvenor:::data_points(d), days)
  weeks <- latent_data(good$y_mean, good$y_sigma, good$x, days,
                       t_unit = "weeks")
  expect_equal(diff(as.vector(weeks$t)), c(-2, 1))
  expect_identical(Dalvenor:::data_points(weeks), days)

  times <- as.POSIXct("2024-03-01 12:00", tz = "Europe/Berlin") +
    c(0, 5400, 1800)
  hours <- latent_data(good$y_mean, good$y_sigma, good$x, times,
                       t_unit = "hours")
  expect_equal(diff(as.vector(hours$t)), c(1.5, -1))
  expect_equal(Dalvenor:::data_points(hours), times)
  expect_identical(attr(Dalvenor:::data_points(hours), "tzone"),
                   "Europe/Berlin")
})

test_that("a data object is checked again whatever its class says", {
  d <- tiny_data()
  below_zero <- latent_data(d$y_mean - 2, d$y_sigma, d$x, d$t)
  swapped <- below_zero
  names(swapped)[3:4] <- c("y_sigma", "y_mean")
  expect_s3_class(swapped, "latent_data")
  expect_error(fit_latent(swapped, method = "optimizing"),
               "`y_sigma` must be positive (element 1 is -", fixed = TRUE)
  renamed <- d
  names(renamed)[3] <- "ymean"
  for (model in c("marginal", "joint")) {
    expect_error(fit_latent(renamed, model = model, method = "optimizing"),
                 "`data` lacks `y_mean`; build it with latent_data().",
                 fixed = TRUE)
  }
  expect_error(fit_latent(tiny_mode()),
               paste("`data` must be a data object from latent_data(), not a",
                     "fit from fit_latent() (its data are `fit$data`)."),
               fixed = TRUE)
  # An edit of a stated setting is seen; unstated ones keep the defaults.
  edited <- d
  edited$rho_mean <- 3
  expect_identical(format(attr(Dalvenor:::as_latent_data(edited),
                               "priors")$rho), "normal(3, 0.25)")
  expect_identical(attr(attr(Dalvenor:::as_latent_data(edited),
                             "priors")$mu, "source"), "data")
})

test_that("a whole-number setting beyond an integer is refused, not made NA", {
  expect_error(do.call(latent_data, c(good, list(mu_df = 3e9))),
               "`mu_df` must be at most 2147483647 (got 3e+09).", fixed = TRUE)
})
