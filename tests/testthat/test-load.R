test_that("loading the namespace loads the package's shared library", {
  loadNamespace("Dalvenor")
  dlls <- getLoadedDLLs()
  expect_true("Dalvenor" %in% names(dlls))

  # The library must be the one installed with the package, not a stray copy
  # from another library path.
  dll_path <- normalizePath(dlls[["Dalvenor"]][["path"]])
  pkg_dir <- normalizePath(system.file(package = "Dalvenor"))
  expect_identical(substr(dll_path, 1, nchar(pkg_dir)), pkg_dir)
})

test_that("users can load each fit module, twice, beside the package's own", {
  skip_if_not_installed("callr")
  # In a child process: a failure here used to abort R, which would end the
  # test run instead of failing one test.
  result <- callr::r(function() {
    library(Dalvenor)
    d <- list(N = 3L, T = 2L, y_mean = c(1, 2, 1.5), y_sigma = rep(0.5, 3),
              t = c(0, 1), x = matrix(c(1, 0, 0.5, 0, 1, 0.5), 3, 2),
              mu_df = 1L, mu_mean = 0, mu_sd = 10, rho_mean = 1,
              rho_sd = 0.25, alpha_mean = 2, alpha_sd = 0.5, mu_family = 2L,
              mu_prior = c(1, 0, 10), alpha_family = 1L,
              alpha_prior = c(0, 2, 0.5), rho_family = 1L,
              rho_prior = c(0, 1, 0.25), kernel = 1L, period = 0,
              alpha_periodic_family = 1L, alpha_periodic_prior = c(0, 0, 1),
              rho_periodic_family = 1L, rho_periodic_prior = c(0, 0, 1),
              P = 0L, H = matrix(0, 2, 0), beta_mean = numeric(0),
              beta_sd = numeric(0))
    modules <- list(linRegGP = "stan_fit4linRegGP_mod",
                    linRegGP_marginal = "stan_fit4linRegGP_marginal_mod",
                    linRegGP_basis = "stan_fit4linRegGP_basis_mod")
    # The basis model reads its priors and basis after the thirteen.
    basis <- list(mu_family = 2L, mu_prior = c(1, 0, 10), alpha_family = 1L,
                  alpha_prior = c(0, 2, 0.5), rho_family = 1L,
                  rho_prior = c(0, 1, 0.25), t_centre = 0.5,
                  t_half_width = 0.5, c = 0, M = 0L)
    data <- list(linRegGP = d, linRegGP_marginal = d,
                 linRegGP_basis = c(d, basis))
    lapply(names(modules), function(name) {
      model <- stanmodels[[name]]
      class_name <- model@model_cpp$model_cppname
      fit_of <- function(cls) methods::new(cls, data[[name]], 1L, identity)
      u <- numeric(fit_of(Dalvenor:::fit_class(model))$num_pars_unconstrained())
      lp <- function(cls) fit_of(cls)$log_prob(u, TRUE, TRUE)
      loaded <- lapply(1:2, function(i) {
        m <- Rcpp::Module(modules[[name]], PACKAGE = "Dalvenor")
        lp(do.call("$", list(m, class_name)))
      })
      own <- rstan::optimizing(model, data = data[[name]], seed = 1)
      list(loaded = loaded, package = lp(Dalvenor:::fit_class(model)),
           mode = own$return_code)
    })
  }, libpath = .libPaths())
  for (model in result) {
    expect_identical(model$loaded, rep(list(model$package), 2))
    expect_true(is.finite(model$package))
    expect_identical(model$mode, 0L)
  }
})
