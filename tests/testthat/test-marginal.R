# The collapsed model through its module and its stanmodel: rstan's services
# run on it, its posterior is the reference model's, and a covariance
# singular to working precision does not stop it.

marginal <- stanmodels$linRegGP_marginal
marginal_class <- function() {
  get("model_linRegGP_marginal_namespace", asNamespace("Dalvenor"))
}
marginal_names <- function(T) {
  c("mu", "alpha", "rho", sprintf("interval[%d]", seq_len(T)), "lp__")
}

# Priors away from the reference ones, so that the test sees them used:
# the settings, which the oracle reads, and the same priors as the model
# reads them.
own_priors <- function(d) {
  utils::modifyList(d, list(mu_df = 3L, mu_mean = 1, mu_sd = 2,
                            rho_mean = 0.8, rho_sd = 0.3, alpha_mean = 1.5,
                            alpha_sd = 0.6, mu_prior = c(3, 1, 2),
                            rho_prior = c(0, 0.8, 0.3),
                            alpha_prior = c(0, 1.5, 0.6)))
}

test_that("the stanmodel and its module expose the collapsed model", {
  expect_s4_class(marginal, "stanmodel")
  expect_identical(marginal@model_name, "linRegGP_marginal")
  program <- readLines(system.file("stan", "linRegGP_marginal.stan",
                                   package = "Dalvenor"))
  expect_identical(rstan::get_stancode(marginal),
                   paste(program, collapse = "\n"))
  expect_identical(marginal@mk_cppmodule(marginal), marginal_class())
  expect_identical(marginal@dso@modulename, "Dalvenor_marginal_namespace_mod")
  expect_identical(marginal@dso@.CXXDSOMISC$cxxfun(),
                   as.environment(marginal@dso@.CXXDSOMISC$module)$pointer)

  fit <- methods::new(marginal_class(), model_data(), 1L, identity)
  expect_identical(fit$num_pars_unconstrained(), 3L)
  expect_identical(fit$param_names(),
                   c("mu", "alpha", "rho", "interval", "lp__"))
  expect_identical(fit$unconstrained_param_names(TRUE, TRUE),
                   c("mu", "alpha", "rho"))
  u <- c(0.2, 0.1, -0.3)
  values <- fit$constrain_pars(u)
  expect_length(values, 5)
  expect_equal(values[1:3], c(0.2, exp(0.1), exp(-0.3)))
  expect_equal(fit$unconstrain_pars(list(mu = 0.2, alpha = exp(0.1),
                                         rho = exp(-0.3))), u)
  expect_length(fit$grad_log_prob(u, TRUE), 3)
})

test_that("the data checks are the reference model's, the prior ones its own", {
  for (name in names(model_data())) {
    d <- model_data()
    d[[name]] <- NULL
    expect_error(methods::new(marginal_class(), d, 1L, identity),
                 sprintf("variable name=%s;", name), fixed = TRUE)
  }
  expect_error(methods::new(marginal_class(),
                            model_data(mu_prior = c(1, 0, 0)), 1L, identity),
               sprintf(paste0("mu_prior[3] is 0, but the scale must be ",
                              "positive and finite for a proper prior  (in ",
                              "'model_linRegGP_marginal' at line %d)"),
                       module_model("marginal")$line('reject("mu_prior[3]')),
               fixed = TRUE)
  expect_error(methods::new(marginal_class(), model_data(rho_family = 4L), 1L,
                            identity),
               "rho_family is 4, but must be less than or equal to 3",
               fixed = TRUE)
  # The shared settings are only read: the model's priors are its own.
  fit <- methods::new(marginal_class(), model_data(mu_sd = 0), 1L, identity)
  expect_identical(fit$num_pars_unconstrained(), 3L)
})

test_that("sampling, optimisation and variational inference run on it", {
  d <- sized_data(4)
  fit <- suppressWarnings(rstan::sampling(marginal, data = d, chains = 2,
                                          iter = 300, seed = 3, refresh = 0))
  draws <- as.matrix(fit)
  expect_identical(colnames(draws), marginal_names(4))
  expect_true(all(is.finite(draws)))
  # The draws of interval differ from draw to draw: they are drawn anew.
  expect_gt(stats::sd(draws[, "interval[2]"]), 0)
  parallel <- suppressWarnings(rstan::sampling(marginal, data = d, chains = 2,
                                               iter = 300, seed = 3,
                                               cores = 2, refresh = 0))
  expect_identical(as.array(parallel), as.array(fit))

  for (algorithm in c("LBFGS", "BFGS", "Newton")) {
    mode <- rstan::optimizing(marginal, data = d, seed = 4,
                              algorithm = algorithm)
    expect_identical(mode$return_code, 0L, label = algorithm)
    expect_named(mode$par, head(marginal_names(4), -1))
  }
  for (algorithm in c("meanfield", "fullrank")) {
    approx <- suppressWarnings(rstan::vb(marginal, data = d, seed = 6,
                                         algorithm = algorithm, refresh = 0,
                                         output_samples = 100))
    expect_identical(dim(as.matrix(approx)), c(100L, 8L), label = algorithm)
  }
})

test_that("the NUTS posterior agrees with direct integration", {
  d <- own_priors(sized_data(4))
  expected <- grid_posterior_means(d)
  fit <- suppressWarnings(rstan::sampling(marginal, data = d, chains = 2,
                                          iter = 2000, seed = 5, refresh = 0))
  summary <- rstan::summary(fit)$summary
  names <- head(marginal_names(4), -1)
  error <- summary[names, "mean"] - expected[names]
  expect_true(all(abs(error) < 5 * summary[names, "se_mean"]),
              label = paste(names(error), signif(error, 2), collapse = ", "))
})

test_that("a covariance singular to working precision samples", {
  # 200 cells on [0, 60] against a length-scale near 5: the prior covariance
  # has no Cholesky factor in double precision.
  T <- 200
  t <- (seq_len(T) - 0.5) * 60 / T
  windows <- cbind(start = seq(1, 181, by = 4), width = rep(c(5, 20), 23))
  x <- t(apply(windows, 1, function(w) {
    replace(numeric(T), w[1]:(w[1] + w[2] - 1), 1 / w[2])
  }))
  d <- model_data(N = nrow(x), T = as.integer(T), t = t, x = x,
                  y_mean = drop(x %*% sin(t / 5)),
                  y_sigma = rep(0.2, nrow(x)), rho_mean = 5, rho_sd = 1.5,
                  alpha_mean = 1, alpha_sd = 0.5, H = matrix(0, T, 0))
  K <- exp(-outer(t, t, "-")^2 / (2 * 5^2))
  expect_error(chol(K))

  fit <- suppressWarnings(rstan::sampling(marginal, data = d, chains = 1,
                                          iter = 300, seed = 7, refresh = 0))
  draws <- as.matrix(fit)
  expect_identical(dim(draws), c(150L, as.integer(T) + 4L))
  expect_true(all(is.finite(draws)))
  expect_identical(rstan::get_num_divergent(fit), 0L)
  mode <- rstan::optimizing(marginal, data = d, seed = 7)
  expect_identical(mode$return_code, 0L)
})
