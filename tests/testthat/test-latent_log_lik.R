test_that("the log-likelihood is one normal density per draw and measurement", {
  d <- tiny_data()
  fit <- tiny_fit()
  ll <- latent_log_lik(fit, d)
  expect_identical(dim(ll), c(200L, 13L))
  expect_identical(colnames(ll)[c(1, 13)], c("log_lik[1]", "log_lik[13]"))
  interval <- as.matrix(fit, pars = "interval")
  for (cell in list(c(1, 1), c(57, 4), c(200, 13))) {
    s <- cell[1]
    n <- cell[2]
    expect_equal(unname(ll[s, n]),
                 stats::dnorm(d$y_mean[n], sum(d$x[n, ] * interval[s, ]),
                              d$y_sigma[n], log = TRUE))
  }
})

test_that("loo accepts the matrix", {
  skip_if_not_installed("loo")
  fit <- tiny_fit()
  ll <- latent_log_lik(fit, tiny_data())
  r_eff <- loo::relative_eff(exp(ll), chain_id = rep(1:2, each = 100))
  # 200 draws can leave a Pareto k above 0.7, which loo warns about.
  result <- suppressWarnings(loo::loo(ll, r_eff = r_eff))
  expect_s3_class(result, "psis_loo")
  expect_identical(nrow(result$pointwise), 13L)
  expect_true(is.finite(result$estimates["elpd_loo", "Estimate"]))
})
