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

test_that("users can load the fit module, twice, beside the package's own", {
  skip_if_not_installed("callr")
  # In a child process: a failure here used to abort R, which would end the
  # test run instead of failing one test.
  result <- callr::r(function() {
    library(Dalvenor)
    d <- list(N = 3L, T = 2L, y_mean = c(1, 2, 1.5), y_sigma = rep(0.5, 3),
              t = c(0, 1), x = matrix(c(1, 0, 0.5, 0, 1, 0.5), 3, 2),
              mu_df = 1L, mu_mean = 0, mu_sd = 10, rho_mean = 1,
              rho_sd = 0.25, alpha_mean = 2, alpha_sd = 0.5)
    u <- c(0.5, 0, 0, 1, 2)
    lp <- function(cls) methods::new(cls, d, 1L, identity)$log_prob(u, TRUE,
                                                                    TRUE)
    loaded <- lapply(1:2, function(i) {
      m <- Rcpp::Module("stan_fit4linRegGP_mod", PACKAGE = "Dalvenor")
      lp(m$model_linRegGP)
    })
    own <- rstan::optimizing(stanmodels$linRegGP, data = d, seed = 1)
    list(loaded = loaded, package = lp(Dalvenor:::fit_class(NULL)),
         mode = own$return_code)
  }, libpath = .libPaths())
  expect_identical(result$loaded, rep(list(result$package), 2))
  expect_true(is.finite(result$package))
  expect_identical(result$mode, 0L)
})
