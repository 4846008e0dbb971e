# The basis model through its module and its stanmodel: rstan's services run
# on it, and where its basis is near-exact it is the collapsed model.

basis <- stanmodels$linRegGP_basis
basis_class <- function() {
  get("model_linRegGP_basis_namespace", asNamespace("Dalvenor"))
}

# The basis entries after the thirteen variables: the collapsed model's
# priors (student_t for mu, normal for alpha and rho) stated as families,
# the domain of `t`, and c and M (0 for the rule).
basis_data <- function(d, c = 5, M = 100L) {
  utils::modifyList(d, list(mu_family = 2L, mu_prior = c(d$mu_df, d$mu_mean, d$mu_sd),
            alpha_family = 1L, alpha_prior = c(0, d$alpha_mean, d$alpha_sd),
            rho_family = 1L, rho_prior = c(0, d$rho_mean, d$rho_sd),
            t_centre = mean(range(d$t)), t_half_width = diff(range(d$t)) / 2,
            c = c, M = M))
}

test_that("the stanmodel and its module expose the basis model", {
  expect_s4_class(basis, "stanmodel")
  expect_identical(basis@model_name, "linRegGP_basis")
  program <- readLines(system.file("stan", "linRegGP_basis.stan",
                                   package = "Dalvenor"))
  expect_identical(rstan::get_stancode(basis), paste(program, collapse = "\n"))
  expect_identical(basis@mk_cppmodule(basis), basis_class())
  expect_identical(basis@dso@modulename, "Dalvenor_basis_namespace_mod")

  fit <- methods::new(basis_class(), basis_data(sized_data(4)), 1L, identity)
  expect_identical(fit$num_pars_unconstrained(), 3L)
  expect_identical(fit$param_names(),
                   c("mu", "alpha", "rho", "interval", "lp__"))
  expect_equal(fit$param_dims()$interval, 4)
})

test_that("a near-exact basis gives the collapsed model's density", {
  # c = 5 and omega_M rho >= 10 over the rho below: the basis error is far
  # below rounding.
  d <- sized_data(6)
  exact <- methods::new(get("model_linRegGP_marginal_namespace",
                            asNamespace("Dalvenor")), d, 1L, identity)
  near <- methods::new(basis_class(), basis_data(d), 1L, identity)
  for (u in list(c(0.2, 0.1, -0.2), c(1, -0.5, 0.3), c(-0.4, 0.4, 0))) {
    expect_equal(near$log_prob(u, TRUE, FALSE), exact$log_prob(u, TRUE, FALSE),
                 tolerance = 1e-9)
    expect_equal(near$grad_log_prob(u, TRUE), exact$grad_log_prob(u, TRUE),
                 tolerance = 1e-7)
  }
})

test_that("sampling and optimisation run on it", {
  d <- basis_data(sized_data(5))
  names <- c("mu", "alpha", "rho", sprintf("interval[%d]", 1:5), "lp__")
  fit <- suppressWarnings(rstan::sampling(basis, data = d, chains = 2,
                                          iter = 300, seed = 3, refresh = 0))
  draws <- as.matrix(fit)
  expect_identical(colnames(draws), names)
  expect_true(all(is.finite(draws)))
  expect_gt(stats::sd(draws[, "interval[3]"]), 0)

  mode <- rstan::optimizing(basis, data = d, seed = 4)
  expect_identical(mode$return_code, 0L)
  expect_named(mode$par, head(names, -1))
  exact <- rstan::optimizing(stanmodels$linRegGP_marginal,
                             data = sized_data(5), seed = 4)
  expect_equal(mode$par[c("mu", "alpha", "rho")],
               exact$par[c("mu", "alpha", "rho")], tolerance = 1e-3)
})

test_that("bad basis entries are located errors naming the entry", {
  new_basis <- function(d) methods::new(basis_class(), d, 1L, identity)
  d <- basis_data(sized_data(4))
  expect_error(new_basis(d[names(d) != "t_half_width"]),
               "variable name=t_half_width;", fixed = TRUE)
  cases <- list(
    list(edit = list(c = 0.5), statement = "real L = ",
         message = "c is 0.5, but must be 0 (chosen by the rule) or finite"),
    list(edit = list(rho_family = 5L), statement = "> rho_family;",
         message = "rho_family is 5, but must be less than or equal to 3"),
    list(edit = list(t_half_width = 1), statement = "check_domain(",
         message = "t[1] is 0, outside [t_centre - t_half_width")
  )
  basis <- module_model("basis")
  for (case in cases) {
    expect_error(new_basis(utils::modifyList(d, case$edit)),
                 case$message, fixed = TRUE)
    expect_error(new_basis(utils::modifyList(d, case$edit)),
                 sprintf("(in 'model_linRegGP_basis' at line %d)",
                         basis$line(case$statement)),
                 fixed = TRUE)
  }
})
