# Two measurements of a latent vector over three points.
good <- list(y_mean = c(0.5, 1.5), y_sigma = c(0.1, 0.2),
             x = rbind(c(1, 0, 0), c(0, 0.5, 0.5)), t = c(0, 1, 2))

test_that("latent_data() builds the list the model reads, in its order", {
  d <- do.call(latent_data, good)
  expect_named(d, c("N", "T", "y_mean", "y_sigma", "t", "x", "mu_df",
                    "mu_mean", "mu_sd", "rho_mean", "rho_sd", "alpha_mean",
                    "alpha_sd"))
  expect_identical(d$N, 2L)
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
  cases <- list(
    list(list(y_mean = "a"), "`y_mean` must be a numeric vector (got a character vector of length 1)."),
    list(list(y_mean = factor(1:2)), "`y_mean` must be a numeric vector (got a factor)."),
    list(list(y_mean = numeric(0)), "`y_mean` must have at least one element."),
    list(list(y_mean = c(1, NA)), "`y_mean` must be finite (element 2 is NA)."),
    list(list(y_mean = c(Inf, 1)), "`y_mean` must be finite (element 1 is Inf)."),
    list(list(y_sigma = c(0.1, 0.2, 0.3)), "`y_sigma` must have one element per measurement (it has 3; `y_mean` has 2)."),
    list(list(y_sigma = c(0.1, NaN)), "`y_sigma` must be finite (element 2 is NaN)."),
    list(list(y_sigma = c(0.1, 0)), "`y_sigma` must be positive (element 2 is 0)."),
    list(list(y_sigma = c(-1, 0.1)), "`y_sigma` must be positive (element 1 is -1)."),
    list(list(t = list(0, 1, 2)), "`t` must be a numeric vector (got a list)."),
    list(list(t = c(0, -Inf, 2)), "`t` must be finite (element 2 is -Inf)."),
    list(list(t = c(0, 1, 0)), "`t` must not contain duplicates, which make the covariance singular (elements 1 and 3 are both 0)."),
    list(list(x = c(1, 0, 0)), "`x` must be a numeric matrix with one row per measurement and one column per point (got a numeric vector of length 3)."),
    list(list(x = data.frame(a = 1:2)), "`x` must be a numeric matrix with one row per measurement and one column per point (got a data frame)."),
    list(list(x = matrix("1", 2, 3)), "`x` must be a numeric matrix with one row per measurement and one column per point (got a character matrix)."),
    list(list(x = matrix(1, 3, 3)), "`x` must have one row per element of `y_mean` (it has 3; `y_mean` has 2)."),
    list(list(x = matrix(1, 2, 2)), "`x` must have one column per element of `t` (it has 2; `t` has 3)."),
    list(list(x = rbind(c(1, 0, 0), c(0, NA, 0.5))), "`x` must be finite (row 2, column 2 is NA)."),
    list(list(mu_df = -1), "`mu_df` must be >= 0 (got -1)."),
    list(list(mu_df = 1.5), "`mu_df` must be a whole number (got 1.5)."),
    list(list(mu_mean = NA), "`mu_mean` must be a single finite number (got a logical vector of length 1)."),
    list(list(mu_sd = -0.1), "`mu_sd` must be >= 0 (got -0.1)."),
    list(list(rho_mean = c(1, 2)), "`rho_mean` must be a single finite number (got a numeric vector of length 2)."),
    list(list(rho_sd = NaN), "`rho_sd` must be a single finite number (got NaN)."),
    list(list(alpha_mean = "2"), "`alpha_mean` must be a single finite number (got a character vector of length 1)."),
    list(list(alpha_sd = -Inf), "`alpha_sd` must be a single finite number (got -Inf).")
  )
  for (case in cases) {
    args <- good
    args[names(case[[1]])] <- case[[1]]
    expect_error(do.call(latent_data, args), case[[2]], fixed = TRUE,
                 label = case[[2]])
  }
})

test_that("zero standard deviations and mu_df = 0 are accepted as the model does", {
  d <- do.call(latent_data, c(good, list(mu_df = 0, mu_sd = 0, rho_sd = 0,
                                         alpha_sd = 0)))
  expect_identical(d$mu_df, 0L)
  expect_identical(d$alpha_sd, 0)
})

test_that("a data list made by hand is checked and rebuilt", {
  d <- do.call(latent_data, good)
  by_hand <- lapply(d, as.vector)
  by_hand$x <- d$x
  expect_identical(Dalvenor:::check_model_data(by_hand), d)

  expect_error(Dalvenor:::check_model_data(data.frame(y = 1)),
               "`data` must be the list made by latent_data() (got a data frame).",
               fixed = TRUE)
  expect_error(Dalvenor:::check_model_data(d[-c(2, 13)]),
               "`data` lacks `T`, `alpha_sd`; build it with latent_data().",
               fixed = TRUE)
  expect_error(Dalvenor:::check_model_data(replace(d, "N", 3L)),
               "`data$N` must be 2, the length of `y_mean` (got 3).",
               fixed = TRUE)
  expect_error(Dalvenor:::check_model_data(replace(d, "T", list(NULL))),
               "`data$T` must be 3, the length of `t` (got NULL).",
               fixed = TRUE)
  expect_error(Dalvenor:::check_model_data(replace(d, "y_sigma", list(c(1, -1)))),
               "`y_sigma` must be positive (element 2 is -1).", fixed = TRUE)
})
