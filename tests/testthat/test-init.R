# Initial values from a function are checked like a list of them. The error
# cases of lists are in the table of test-fit_latent.R.

check_init <- Dalvenor:::check_init

test_that("an init function is called once per chain and its values replace it", {
  start <- function(chain_id) {
    list(mu = chain_id, alpha = 1, rho = 0.5, interval = rep(chain_id, 8))
  }
  calls <- 0
  counted <- function(chain_id) {
    calls <<- calls + 1
    start(chain_id)
  }
  expect_identical(check_init(counted, 8, chains = 3), lapply(1:3, start))
  expect_identical(calls, 3)
  # Without a chain_id argument it is called bare, as rstan calls it; for
  # optimisation and vb it gives the one list.
  bare <- function() start(2)
  expect_identical(check_init(bare, 8, chains = 2), list(start(2), start(2)))
  expect_identical(check_init(bare, 8), start(2))
})

test_that("an init function's bad values are named by the call that made them", {
  good <- list(mu = 0, alpha = 1, rho = 1, interval = rep(0, 8))
  cases <- list(
    list(function(chain_id) if (chain_id == 2) list(rho = -1) else good, 3,
         "`init(chain_id = 2)$rho` must be positive (got -1)."),
    list(function() c(list(mu = integer(0)), good), 2,
         "`init()` must name each parameter once (`mu` appears 2 times)."),
    list(function() list(mu = integer(0)), NULL,
         "`init()$mu` must be a single finite number (got a numeric vector of length 0)."),
    list(function() list(interval = 1L), NULL,
         "`init()$interval` must have one value per point (it has 1; `t` has 8)."),
    list(function() 0.5, 1,
         "`init()` must be a named list of parameter values (got a numeric vector of length 1)."),
    list(function(chain_id) stats::setNames(list(1, 2), c("mu", "")), 1,
         "`init(chain_id = 1)` must be a named list of parameter values (got a list).")
  )
  for (case in cases) {
    expect_error(check_init(case[[1]], 8, chains = case[[2]]), case[[3]],
                 fixed = TRUE, label = case[[3]])
  }
})

test_that("fit_latent() hands rstan the values it checked", {
  start <- function(chain_id) {
    list(mu = stats::rnorm(1), alpha = 1, rho = 0.8, interval = rep(1, 8))
  }
  set.seed(3)
  fit <- suppressWarnings(fit_latent(tiny_data(), chains = 2, iter = 20,
                                     warmup = 10, init = start, seed = 5,
                                     refresh = 0))
  set.seed(3)
  expected <- lapply(1:2, start)
  expect_equal(lapply(get_stanfit(fit)@inits, function(i) as.vector(i$mu)),
               lapply(expected, `[[`, "mu"))
})
