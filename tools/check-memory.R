# The package's key paths, each once and small, for `make check-memory`,
# which runs this script under valgrind, for every model: construction, the
# log density and its gradient, the parameter transforms, a short NUTS run,
# optimisation, variational inference, and constructions and transforms
# that must fail.
# Any unexpected result stops the script, so R exits with an error.

library(Dalvenor)
for (helper in c("helper-module.R", "helper-fit.R")) {
  source(file.path("tests", "testthat", helper))
}

refused <- function(expr) inherits(error_of(expr), "error")

step <- function(name, expr) {
  started <- proc.time()[["elapsed"]]
  force(expr)
  cat(sprintf("%-40s ok (%.0f s)\n", name,
              proc.time()[["elapsed"]] - started))
}

# Every model, the default (marginal) first.
for (model in fitted_models()) {
  step(paste(model, "construction and density"), {
    fit <- new_fit(sized_data(4), model = model)
    values <- list(mu = 0.5, alpha = 1.2, rho = 0.8,
                   interval = c(1, 1.5, 1.2, 0.4))
    u <- fit$unconstrain_pars(values)
    stopifnot(length(u) == fit$num_pars_unconstrained(),
              isTRUE(all.equal(fit$constrain_pars(u)[1:3], c(0.5, 1.2, 0.8))),
              is.finite(fit$log_prob(u, TRUE, FALSE)))
    gradient <- fit$grad_log_prob(u, TRUE)
    stopifnot(length(gradient) == length(u), all(is.finite(gradient)))
  })

  step(paste(model, "sampling"), {
    fit <- suppressWarnings(fit_latent(tiny_data(), model = model,
                                       chains = 1, iter = 60, seed = 1,
                                       refresh = 0))
    stopifnot(nrow(as.matrix(fit)) == 30L)
  })

  step(paste(model, "optimisation"), {
    mode <- fit_latent(tiny_data(), model = model, method = "optimizing",
                       seed = 1, refresh = 0, draws = 20)
    stopifnot(identical(get_stanfit(mode)$return_code, 0L),
              nrow(get_stanfit(mode)$theta_tilde) == 20L)
  })

  step(paste(model, "variational inference"), {
    approx <- suppressWarnings(fit_latent(tiny_data(), model = model,
                                          method = "vb", seed = 2,
                                          refresh = 0, iter = 300,
                                          output_samples = 20))
    stopifnot(nrow(as.matrix(approx)) == 20L)
  })

  step(paste(model, "failing constructions"), {
    d <- model_data()
    made <- function(data) new_fit(data, model = model)
    stopifnot(
      refused(made(model_data(N = 0L, y_mean = numeric(0),
                              y_sigma = numeric(0), x = matrix(0, 0, 2)))),
      refused(made(model_data(mu_sd = -1))),
      refused(made(model_data(alpha_sd = NULL))),
      refused(made(model_data(N = -1L))),
      refused(made(model_data(y_mean = list(1, 2, 1.5)))),
      refused(made(c(list(mu_mean = integer(0)), d))),
      refused(made(c(list(x = 1L), d))),
      refused(made(c(list(x = integer(0)), d)))
    )
  })

  step(paste(model, "failing densities"), {
    fit <- new_fit(model = model)
    n <- fit$num_pars_unconstrained()
    inits <- list(mu = 0, alpha = 1, rho = 1, interval = c(0, 0))
    stopifnot(
      refused(fit$unconstrain_pars(replace(inits, "alpha", -1))),
      refused(fit$unconstrain_pars(inits[c("mu", "rho")])),
      refused(fit$unconstrain_pars(c(list(mu = integer(0)), inits))),
      refused(fit$log_prob(numeric(n - 1), TRUE, FALSE)),
      refused(fit$log_prob(c(NaN, numeric(n - 1)), TRUE, FALSE)),
      refused(new_fit(model_data(y_sigma = c(1, 0, 1)), model = model)$
                grad_log_prob(numeric(n), TRUE))
    )
    # Only the joint model factors K itself, singular at repeated points.
    if (model == "joint") {
      stopifnot(
        refused(fit$unconstrain_pars(inits[-4])),
        refused(fit$unconstrain_pars(c(list(interval = 1L), inits))),
        refused(new_fit(model_data(t = c(0, 0)))$log_prob(numeric(n), TRUE,
                                                          FALSE)))
    }
  })
}
