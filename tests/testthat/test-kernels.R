# The kernels of the collapsed models from R: their covariance (the models'
# C++) against the textbook formulas, fits and predictions with each, and
# the refusals of bad kernels and periods.

kernel_formulas <- list(
  se = function(d, p) p[1]^2 * exp(-d^2 / (2 * p[2]^2)),
  matern32 = function(d, p) {
    r <- sqrt(3) * abs(d) / p[2]
    p[1]^2 * (1 + r) * exp(-r)
  },
  matern52 = function(d, p) {
    r <- sqrt(5) * abs(d) / p[2]
    p[1]^2 * (1 + r + r^2 / 3) * exp(-r)
  },
  periodic = function(d, p) p[1]^2 * exp(-2 * sin(pi * d / 3)^2 / p[2]^2),
  "se+periodic" = function(d, p) {
    p[1]^2 * exp(-d^2 / (2 * p[2]^2)) +
      p[3]^2 * exp(-2 * sin(pi * d / 3)^2 / p[4]^2)
  }
)

kernel_of_name <- function(name) {
  Dalvenor:::new_kernel(name, if (Dalvenor:::kernel_table[[name]]$periodic) 3)
}

test_that("each kernel's covariance is its formula", {
  a <- c(0, 0.4, 2.5)
  b <- c(-1, 0.4, 7)
  theta <- c(1.3, 0.8, 0.6, 1.7)
  for (name in names(kernel_formulas)) {
    expect_equal(Dalvenor:::kernel_covariance(kernel_of_name(name), theta, a,
                                              b),
                 kernel_formulas[[name]](outer(a, b, "-"), theta),
                 tolerance = 1e-14, info = name)
  }
})

# The modes of one small set under each kernel: the sum's periodic part is
# reported beside the others, and predictions at new points are the
# conditional mean under the fit's kernel.
test_that("fits with each kernel report it and predict with it", {
  d <- tiny_data()
  arguments <- list(se = list(kernel = "se"),
                    matern32 = list(kernel = "matern32"),
                    matern52 = list(kernel = "matern52"),
                    periodic = list(kernel = "periodic", period = 3),
                    "se+periodic" = list(kernel = c("se", "periodic"),
                                         period = 3))
  newt <- c(-0.5, 3.3, 9)
  for (name in names(arguments)) {
    mode <- do.call(fit_latent, c(list(d, method = "optimizing", seed = 1,
                                       refresh = 0), arguments[[name]]))
    kernel <- kernel_of_name(name)
    expect_identical(mode$kernel, kernel, info = name)
    expect_identical(mode$model, "marginal", info = name)
    shown <- paste(capture.output(print(mode)), collapse = "\n")
    expect_match(shown, paste0("Kernel: ", format(kernel)), fixed = TRUE,
                 info = name)
    parameters <- Dalvenor:::kernel_parameters(kernel)
    expect_identical(head(summary(mode)$variable, length(parameters)),
                     parameters, info = name)
    expect_identical(prior_summary(mode)$parameter, parameters, info = name)

    par <- unlist(get_stanfit(mode)$par[parameters])
    theta <- par[-1]
    t <- as.vector(d$t)
    x <- d$x
    C <- x %*% kernel_formulas[[name]](outer(t, t, "-"), theta) %*% t(x) +
      diag(as.vector(d$y_sigma)^2)
    r <- as.vector(d$y_mean) - par[["mu"]] * rowSums(x)
    expected <- par[["mu"]] + drop(kernel_formulas[[name]](
      outer(newt, t, "-"), theta) %*% t(x) %*% solve(C, r))
    expect_equal(predict(mode, newt = newt)$mean, expected, tolerance = 1e-8,
                 info = name)
  }
  shown <- capture.output(print(prior_summary(mode)))
  expect_identical(shown[1], "Kernel: se + periodic (period 3)")
  expect_identical(prior_summary(mode)$source[4:5], c("data", "data"))
})

# Defaults by kernel: the roughness of a periodic part is unitless, so a
# length-scale setting of latent_data() never becomes it, and the sum's
# smooth part keeps within the span.
test_that("each kernel's default priors are in its own units", {
  t <- seq(0.5, 99.5)
  plain <- latent_data(sin(t / 10), rep(0.2, 100), diag(1, 100), t)
  set <- latent_data(sin(t / 10), rep(0.2, 100), diag(1, 100), t,
                     rho_mean = 5, rho_sd = 2)
  cases <- list(
    periodic = list(data = set, kernel = "periodic",
                    rho = c(0.5, 3), source = "data"),
    periodic_stated = list(data = set, kernel = "periodic",
                           prior = latent_priors(rho = inv_gamma(5, 5)),
                           shown = "inv_gamma(5, 5)", source = "user"),
    # A fiftieth of the span 99, above the finest scale 0.5.
    sum = list(data = plain, kernel = "se+periodic", rho = c(1.98, 99),
               rho_periodic = c(0.5, 3), source = "data"),
    sum_set = list(data = set, kernel = "se+periodic",
                   shown = "normal(5, 2)", source = "user"),
    se = list(data = plain, kernel = "se", rho = c(0.5, 99),
              source = "data"))
  for (name in names(cases)) {
    case <- cases[[name]]
    priors <- Dalvenor:::fit_priors(case$data, "marginal", case$prior,
                                    kernel_of_name(case$kernel))
    if (is.null(case$shown)) {
      expect_equal(Dalvenor:::positive_quantile(priors$rho, c(0.01, 0.99)),
                   case$rho, tolerance = 1e-6, info = name)
    } else {
      expect_identical(format(priors$rho), case$shown, info = name)
    }
    expect_identical(attr(priors$rho, "source"), case$source, info = name)
    if (!is.null(case$rho_periodic)) {
      expect_equal(Dalvenor:::positive_quantile(priors$rho_periodic,
                                                c(0.01, 0.99)),
                   case$rho_periodic, tolerance = 1e-6, info = name)
    }
  }
})

test_that("the sum kernel samples its periodic part", {
  # Chains this short trip the sampling checks; the test reads the draws'
  # structure, not their quality.
  fit <- suppressWarnings(fit_latent(
    tiny_data(), kernel = c("se", "periodic"), period = 4,
    prior = latent_priors(rho_periodic = inv_gamma(5, 5)), chains = 1,
    iter = 150, seed = 2, refresh = 0))
  s <- summary(fit)
  expect_true(all(c("alpha_periodic", "rho_periodic") %in% s$variable))
  expect_true(all(s$mean[s$variable %in% c("alpha_periodic",
                                            "rho_periodic")] > 0))
  expect_identical(prior_summary(fit)$source[5], "user")
})

test_that("bad kernels and periods are refused before any C++ runs", {
  good <- list(data = tiny_data(), method = "optimizing", kernel = "se")
  expect_errors(fit_latent, good, list(
    unknown = bad(paste("`kernel` must be one of \"se\", \"matern32\",",
                        "\"matern52\", \"periodic\" or c(\"se\",",
                        "\"periodic\") (got \"rbf\")."), kernel = "rbf"),
    two_smooth = bad("(got \"se\", \"matern32\").",
                     kernel = c("se", "matern32")),
    not_text = bad("`kernel` must be one of", kernel = 2),
    no_period = bad(paste("kernel = \"periodic\" needs `period`, the length",
                          "of one cycle in the units of `t`"),
                    kernel = "periodic"),
    zero_period = bad("`period` must be positive (element 1 is 0).",
                      kernel = c("se", "periodic"), period = 0),
    text_period = bad("`period`", kernel = "periodic", period = "365"),
    period_without_cycle = bad(paste("`period` applies only to a periodic",
                                     "kernel (\"periodic\" or c(\"se\",",
                                     "\"periodic\")), not to kernel =",
                                     "\"matern52\"."),
                               kernel = "matern52", period = 7),
    rough_cycle = bad(paste("The basis model cannot represent the periodic",
                            "part's rho prior: its 1 % quantile needs more",
                            "than 500 harmonics."),
                      kernel = "periodic", period = 3, model = "basis",
                      prior = latent_priors(rho = inv_gamma(1, 5e-4))),
    joint = bad(paste("The joint model has its own squared-exponential",
                      "kernel, so `kernel` must be \"se\" with it (got",
                      "\"matern32\")"), kernel = "matern32", model = "joint"),
    basis = bad(paste("The basis model cannot represent the rho prior's",
                      "range [0.5, 7] on this domain with the matern32",
                      "kernel: it would need M = 2,552 basis functions"),
                kernel = "matern32", model = "basis"),
    periodic_prior = bad(paste("`prior` sets `alpha_periodic`, which only",
                               "kernel = c(\"se\", \"periodic\") has."),
                         prior = latent_priors(alpha_periodic = normal(0, 1)))
  ))
})

# The periodic series leaves out a share of 4e-8 of the prior variance at
# the 1 % quantile of rho, and less beyond it, so a basis fit with the
# periodic kernel finds the exact model's mode and predicts as it does; a
# sum kernel's basis takes its harmonics besides the sines.
test_that("the basis model runs the periodic series as the exact model", {
  d <- tiny_data()
  fits <- lapply(c("marginal", "basis"), function(model) {
    fit_latent(d, model = model, kernel = "periodic", period = 3,
               method = "optimizing", seed = 1, refresh = 0)
  })
  expect_identical(fits[[2]]$model, "basis")
  expect_match(fits[[2]]$choice$reason, "harmonics (as asked)", fixed = TRUE)
  par <- lapply(fits, function(f) unlist(get_stanfit(f)$par[c("mu", "alpha",
                                                              "rho")]))
  expect_equal(par[[2]], par[[1]], tolerance = 1e-5)
  newt <- c(-2, 4.2, 11)
  expect_equal(predict(fits[[2]], newt = newt)$mean,
               predict(fits[[1]], newt = newt)$mean, tolerance = 1e-5)

  sum_fit <- fit_latent(d, model = "basis", kernel = c("se", "periodic"),
                        period = 3, method = "optimizing", seed = 1,
                        refresh = 0)
  plan <- sum_fit$choice$basis
  expect_gt(plan$harmonics, 3)
  expect_gt(plan$M, 0)
  expect_identical(ncol(Dalvenor:::basis_functions_at(
    plan, sum_fit$kernel, as.vector(d$t))), 1L + 2L * plan$harmonics + plan$M)
  expect_true(all(is.finite(predict(sum_fit, newt = c(1, 5))$mean)))
})
