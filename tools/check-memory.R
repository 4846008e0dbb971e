# The package's key paths, each once and small, for `make check-memory`,
# which runs this script under valgrind: construction, the log density and
# its gradient, the parameter transforms, a short NUTS run, optimisation,
# variational inference, and constructions and transforms that must fail.
# Any unexpected result stops the script, so R exits with an error.

library(Dalvenor)
for (helper in c("helper-module.R", "helper-fit.R")) {
  source(file.path("tests", "testthat", helper))
}

refused <- function(expr) inherits(error_of(expr), "error")

step <- function(name, expr) {
  started <- proc.time()[["elapsed"]]
  force(expr)
  cat(sprintf("%-28s ok (%.0f s)\n", name,
              proc.time()[["elapsed"]] - started))
}

step("construction and density", {
  fit <- new_fit(sized_data(4))
  values <- list(mu = 0.5, alpha = 1.2, rho = 0.8,
                 interval = c(1, 1.5, 1.2, 0.4))
  u <- fit$unconstrain_pars(values)
  stopifnot(length(u) == 7L,
            isTRUE(all.equal(fit$constrain_pars(u)[1:3], c(0.5, 1.2, 0.8))),
            is.finite(fit$log_prob(u, TRUE, FALSE)))
  gradient <- fit$grad_log_prob(u, TRUE)
  stopifnot(length(gradient) == 7L, all(is.finite(gradient)))
})

step("sampling", {
  fit <- suppressWarnings(fit_latent(tiny_data(), chains = 1, iter = 60,
                                     seed = 1, refresh = 0))
  stopifnot(nrow(as.matrix(fit)) == 30L)
})

step("optimisation", {
  mode <- fit_latent(tiny_data(), method = "optimizing", seed = 1,
                     refresh = 0, draws = 20)
  stopifnot(mode$return_code == 0L, nrow(mode$theta_tilde) == 20L)
})

step("variational inference", {
  approx <- suppressWarnings(fit_latent(tiny_data(), method = "vb", seed = 2,
                                        refresh = 0, iter = 300,
                                        output_samples = 20))
  stopifnot(nrow(as.matrix(approx)) == 20L)
})

step("failing constructions", {
  d <- model_data()
  stopifnot(
    refused(new_fit(model_data(N = 0L, y_mean = numeric(0),
                               y_sigma = numeric(0), x = matrix(0, 0, 2)))),
    refused(new_fit(model_data(mu_sd = -1))),
    refused(new_fit(model_data(alpha_sd = NULL))),
    refused(new_fit(model_data(N = -1L))),
    refused(new_fit(model_data(y_mean = list(1, 2, 1.5)))),
    refused(new_fit(c(list(mu_mean = integer(0)), d))),
    refused(new_fit(c(list(x = 1L), d))),
    refused(new_fit(c(list(x = integer(0)), d)))
  )
})

step("failing densities and transforms", {
  fit <- new_fit()
  inits <- list(mu = 0, alpha = 1, rho = 1, interval = c(0, 0))
  stopifnot(
    refused(fit$unconstrain_pars(replace(inits, "alpha", -1))),
    refused(fit$unconstrain_pars(inits[-4])),
    refused(fit$unconstrain_pars(c(list(mu = integer(0)), inits))),
    refused(fit$unconstrain_pars(c(list(interval = 1L), inits))),
    refused(fit$log_prob(c(0, 0, 0), TRUE, FALSE)),
    refused(fit$log_prob(c(NaN, 0, 0, 0, 0), TRUE, FALSE)),
    refused(new_fit(model_data(t = c(0, 0)))$log_prob(rep(0, 5), TRUE, FALSE)),
    refused(new_fit(model_data(y_sigma = c(1, 0, 1)))$grad_log_prob(rep(0, 5),
                                                                    TRUE))
  )
})
