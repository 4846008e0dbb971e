test_that("the draws convert to arrays, matrices and posterior's objects", {
  fit <- tiny_fit()
  stanfit <- get_stanfit(fit)
  expect_identical(as.array(fit), as.array(stanfit))
  expect_identical(as.matrix(fit), as.matrix(stanfit))
  expect_equal(as.data.frame(fit), as.data.frame(as.matrix(stanfit)))
  skip_if_not_installed("posterior")
  draws <- posterior::as_draws_array(fit)
  expect_identical(dim(draws), c(100L, 2L, 12L))
  expect_identical(posterior::variables(draws)[c(1, 11)],
                   c("mu", "interval[8]"))
  expect_s3_class(posterior::as_draws(fit), "draws_array")
  expect_s3_class(posterior::as_draws_df(fit), "draws_df")
  expect_identical(posterior::ndraws(posterior::as_draws_matrix(fit)), 200L)
  expect_s3_class(posterior::as_draws_list(fit), "draws_list")
  expect_s3_class(posterior::as_draws_rvars(fit), "draws_rvars")
  # Approximate draws of a mode come as one chain.
  approx <- posterior::as_draws_array(tiny_mode(draws = 30))
  expect_identical(dim(approx), c(30L, 1L, 11L))
})

test_that("bayesplot and rstan read the stanfit inside", {
  skip_if_not_installed("bayesplot")
  stanfit <- get_stanfit(tiny_fit())
  nuts <- bayesplot::nuts_params(stanfit)
  expect_setequal(unique(as.character(nuts$Parameter)),
                  c("accept_stat__", "stepsize__", "treedepth__",
                    "n_leapfrog__", "divergent__", "energy__"))
  plot <- bayesplot::mcmc_intervals(as.array(tiny_fit()),
                                    pars = c("mu", "alpha", "rho"))
  expect_s3_class(plot, "ggplot")
  expect_error(get_stanfit(stanfit),
               "`fit` must be a fit from fit_latent() (got a stanfit object).",
               fixed = TRUE)
})

test_that("each kind of fit has its class beneath latent_fit", {
  kinds <- list(
    list(fit = tiny_fit("marginal"), class = "latent_sampling", draws = TRUE),
    list(fit = tiny_mode("marginal"), class = "latent_mode", draws = FALSE),
    list(fit = suppressWarnings(tiny_mode("marginal", draws = 20)),
         class = "latent_mode", draws = TRUE),
    # Variational draws this few warn of their Pareto k.
    list(fit = suppressWarnings(fit_latent(tiny_data(), method = "vb",
                                           seed = 1, refresh = 0,
                                           output_samples = 50)),
         class = "latent_variational", draws = TRUE))
  for (kind in kinds) {
    expect_identical(class(kind$fit), c(kind$class, "latent_fit"))
    expect_identical(Dalvenor:::has_draws(kind$fit), kind$draws,
                     label = kind$class)
  }
  # A mode asked for draws that it could not make says so from its record,
  # not from the call as written.
  mode <- tiny_mode("marginal")
  attr(mode, "draws_asked") <- 100
  expect_error(as.array(mode), "whose Hessian gave no approximate draws",
               fixed = TRUE)
})
