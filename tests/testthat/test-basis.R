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

# A smooth curve (length-scale about 25) on T unit cells seen through n
# windows of 1 to 10 cells.
window_series <- function(T, n, seed = 5) {
  set.seed(seed)
  edges <- seq(0, T)
  t <- (head(edges, -1) + tail(edges, -1)) / 2
  width <- sample.int(10, n, replace = TRUE)
  start <- sort(stats::runif(n, 0, T - 10))
  x <- window_weights(start, start + width, edges)
  y_sigma <- rep(0.2, n)
  latent_data(drop(x %*% (1 + sin(t / 25))) + stats::rnorm(n, 0, y_sigma),
              y_sigma, x, t)
}

# One measurement per unit cell of a sine of the given scale.
point_series <- function(T, scale, seed = 5) {
  set.seed(seed)
  t <- seq_len(T) - 0.5
  y_sigma <- rep(0.2, T)
  latent_data(1 + sin(t / scale) + stats::rnorm(T, 0, y_sigma), y_sigma,
              diag(1, T), t)
}

test_that("the choice rule takes the exact model where it is affordable", {
  long <- window_series(400, 400)
  seasonal <- simulate_seasonal()
  yearly <- Dalvenor:::new_kernel("se+periodic", 365.25)
  seasonal_priors <- Dalvenor:::fit_priors(seasonal$data, "marginal", NULL,
                                           yearly)
  with_rho <- function(prior) {
    Dalvenor:::fit_priors(long, "marginal", latent_priors(rho = prior))
  }
  cases <- list(
    small = list(data = window_series(60, 80), model = "marginal",
                 reason = "^marginal model: T = 60 is small enough for the exact model$"),
    few_measurements = list(data = window_series(200, 100), model = "marginal",
                            reason = "^marginal model: N = 100 measurements is small enough"),
    # The exact model would form 400 x 400 kernel matrices at every gradient.
    few_measurements_many_cells = list(data = window_series(400, 100),
                                       model = "basis", source = "pilot",
                                       reason = "^basis model: T = 400 cells"),
    narrow_prior = list(data = long, priors = with_rho(normal(40, 4)),
                        model = "basis", source = "prior",
                        reason = "^basis model: T = 400 cells, M = [0-9]+ basis functions, c = [0-9.]+$"),
    wide_prior = list(data = long, model = "basis", source = "pilot",
                      reason = "\\(rho range from a pilot fit\\)$"),
    # The first pilot's domain (c = 3) resolves rho down to 10.5 only; the
    # second, on the basis its range asks for, resolves that range.
    second_pilot = list(data = point_series(200, 6), model = "basis",
                        source = "pilot",
                        reason = "^basis model: T = 200 cells, M = [0-9]+ basis functions, c = [0-9.]+ \\(rho range from a pilot fit\\)$"),
    too_short_for_pilots = list(data = point_series(200, 4),
                                model = "marginal",
                                reason = "the basis would need M = [0-9,]+ functions for T = 200"),
    short_prior = list(data = long, priors = with_rho(normal(1, 0.2)),
                       model = "marginal",
                       reason = "the basis would need M = [0-9,]+ functions for T = 400"),
    # Roughness this near 0 needs more harmonics than the basis takes.
    rough_cycle = list(data = long, priors = with_rho(inv_gamma(1, 5e-4)),
                       kernel = Dalvenor:::new_kernel("periodic", 50),
                       model = "marginal",
                       reason = "^marginal model: the periodic part's rho prior would need more harmonics than the basis takes$"),
    forced = list(data = long, asked = "marginal", model = "marginal",
                  reason = "^marginal model: as asked \\(model = \"marginal\"\\)$"),
    # The cycle and the trend explain the series, so the pilot's smooth part
    # has alpha near 0 and a flat rho; its range once sent T = 730 to the
    # exact model, a fit of minutes.
    unidentified_smooth_part = list(
      data = seasonal$data, priors = seasonal_priors, kernel = yearly,
      trend = 1, model = "basis", source = "pilot",
      reason = "^basis model: T = 730 cells, M = [0-9]+ basis functions, c = [0-9.]+ and 13 harmonics \\(a pilot fit does without the smooth part: its rho prior's central half\\)$"))
  for (name in names(cases)) {
    case <- cases[[name]]
    priors <- if (is.null(case$priors)) attr(case$data, "priors") else
      case$priors
    choice <- choose_model(case$data, priors,
                           if (is.null(case$asked)) "auto" else case$asked,
                           kernel = if (is.null(case$kernel))
                             Dalvenor:::new_kernel() else case$kernel,
                           trend = if (is.null(case$trend)) 0 else case$trend)
    expect_s3_class(choice, "latent_model_choice")
    expect_identical(choice$model, case$model, info = name)
    expect_match(choice$reason, case$reason, info = name)
    if (choice$model == "basis") {
      expect_identical(choice$source, case$source, info = name)
      expect_lte(choice$basis$M, case$data$T / 2)
      # The length-scales it represents cover the range it was built for.
      plan <- choice$basis
      expect_lte(3.5 * plan$c * plan$t_half_width / plan$M,
                 choice$rho_range[1] * (1 + 1e-9))
      expect_gte((plan$c - 1) * plan$t_half_width / 2.75,
                 choice$rho_range[2] * (1 - 1e-9))
    }
  }
})

# Called by users, the rule takes the kernel by name and completes the
# priors as fit_latent() does: a periodic kernel's harmonics come from its
# roughness prior, not from the data's length-scale prior.
test_that("choose_model() takes the kernel and priors as fit_latent() does", {
  seasonal <- simulate_seasonal()$data
  cycle <- Dalvenor:::new_kernel("periodic", 365.25)
  by_name <- choose_model(seasonal, kernel = "periodic", period = 365.25)
  built <- choose_model(seasonal, Dalvenor:::fit_priors(seasonal, "marginal",
                                                         NULL, cycle),
                        kernel = cycle)
  expect_identical(by_name$reason, built$reason)
  expect_identical(by_name$basis$harmonics, 13L)
  stated <- latent_priors(rho = inv_gamma(8, 8))
  expect_identical(
    choose_model(seasonal, stated, kernel = "periodic",
                 period = 365.25)$basis$harmonics,
    choose_model(seasonal, Dalvenor:::fit_priors(seasonal, "marginal",
                                                 stated, cycle),
                 kernel = cycle)$basis$harmonics)

  good <- list(data = seasonal, kernel = "periodic", period = 365.25)
  expect_errors(choose_model, good, list(
    model = bad(paste("`model` must be one of \"auto\", \"marginal\",",
                      "\"joint\" or \"basis\" (got \"exact\")."),
                model = "exact"),
    kernel = bad("`kernel` must be one of", kernel = "rbf"),
    no_period = bad("kernel = \"periodic\" needs `period`", period = NULL),
    priors = bad("`priors` must come from latent_priors()",
                 priors = list(rho = 1))))
})

test_that("R's rule for c and M is the basis model's own", {
  # The same basis gives the same density: R's plan against c = 0, M = 0.
  d <- window_series(400, 400)
  priors <- Dalvenor:::fit_priors(d, "marginal",
                                  latent_priors(rho = normal(40, 4)))
  choice <- choose_model(d, priors, "basis")
  entries <- Dalvenor:::model_data(d, priors)
  density <- function(basis) {
    model <- methods::new(basis_class(), c(entries, basis), 1L, identity)
    model$log_prob(c(1, 0.1, log(30)), TRUE, FALSE)
  }
  expect_equal(density(choice$basis), density(Dalvenor:::basis_entries(d)),
               tolerance = 1e-12)
  wider <- choose_model(d, priors, "basis", basis = list(newt = c(-50, 420)))
  expect_equal(wider$basis$t_half_width, 235)
  expect_equal(wider$basis$t_centre, 185)
})

test_that("a basis that cannot be built is a named error", {
  d <- window_series(400, 400)
  good <- list(data = d, priors = attr(d, "priors"), model = "basis")
  range <- Dalvenor:::format_range(
    Dalvenor:::positive_quantile(attr(d, "priors")$rho, c(0.01, 0.99)))
  expect_errors(choose_model, good, list(
    wide = bad(paste0("The basis model cannot represent the rho prior's ",
                      "range ", range, " on this domain: it would need M = "),
               basis = list()),
    large_M = bad("`basis$M` must be at most 2000 (got 2001).",
                  basis = list(M = 2001)),
    small_c = bad(paste("`basis$c` must be above 1, so that the domain",
                        "reaches past the points (got 1)."),
                  basis = list(c = 1)),
    unknown = bad("`basis` takes `newt`, `M` and `c`, not `m`.",
                  basis = list(m = 3))))
  # The user's M stands in for the rule's.
  expect_identical(choose_model(d, model = "basis",
                                basis = list(M = 50))$basis$M, 50L)
})

# A near-exact basis on the tiny data (c = 3, omega_M rho >= 10 for rho
# down to 0.5) and a deliberately small one.
near_exact <- list(M = 80L, c = 3)

test_that("a basis fit predicts the exact conditional inside its domain", {
  d <- tiny_data()
  fit <- suppressWarnings(fit_latent(
    d, model = "basis", basis = c(near_exact, list(newt = c(-2, 10))),
    chains = 2, iter = 300, cores = 1, seed = 7, refresh = 0))
  expect_identical(fit$model, "basis")
  expect_identical(fit$choice$basis$M, near_exact$M)
  expect_null(Dalvenor:::basis_check_message(fit))
  expect_output(print(fit), paste("Model choice: basis model: T = 8 cells,",
                                  "M = 80 basis functions, c = 3 (as asked)"),
                fixed = TRUE)
  theta <- c(mu = 0.9, alpha = 1.1, rho = 1.3)
  newt <- c(-2, 0.25, 3.3, 9.9)
  basis <- Dalvenor:::conditional_of(fit, newt)
  exact <- Dalvenor:::latent_conditional(d, 0.9, 1.1, 1.3, newt,
                                         covariance = TRUE)
  got <- basis$conditional(d, theta, newt, TRUE)
  expect_equal(got$mean, exact$mean, tolerance = 1e-8)
  expect_equal(got$covariance, exact$covariance, tolerance = 1e-8)
  expect_equal(basis$conditional(d, theta, newt, FALSE)$variance,
               diag(exact$covariance), tolerance = 1e-8)
  # Joint draws from the basis follow that conditional.
  set.seed(3)
  hyper <- matrix(theta, 20000, 3, byrow = TRUE,
                  dimnames = list(NULL, names(theta)))
  draws <- basis$draws(hyper, newt)
  sd <- sqrt(diag(exact$covariance))
  expect_lt(max(abs(colMeans(draws) - exact$mean) / sd), 0.04)
  expect_lt(max(abs(stats::cov(draws) - exact$covariance) / outer(sd, sd)),
            0.04)

  p <- predict(fit, newt = newt, ndraws = 100)
  expect_named(p, c("t", "mean", "sd", "q5", "q50", "q95"))
  expect_true(all(p$sd > 0))
  expect_identical(dim(posterior_curve(fit, newt = newt, ndraws = 50)),
                   c(50L, 4L))
  # A fine grid is drawn and summarised in shares on forked workers: the
  # same draws, so the same table, as in one piece; and the same draws as a
  # joint draw at the grid.
  skip_if_not(Dalvenor:::can_fork(), "no forked workers here")
  grid <- seq(-2, 10, length.out = 1500)
  on_cores <- function(cores) {
    attr(fit, "cores") <- cores
    set.seed(5)
    predict(fit, newt = grid, ndraws = 40)
  }
  shared <- on_cores(2L)
  expect_identical(shared, on_cores(1L))
  set.seed(5)
  joint <- posterior_curve(fit, newt = grid, ndraws = 40)
  expect_equal(shared$mean, colMeans(joint), tolerance = 1e-12)
  expect_equal(shared$q95, apply(joint, 2, stats::quantile, 0.95,
                                 names = FALSE), tolerance = 1e-12)
})

test_that("a point outside the basis domain takes the exact conditional", {
  mode <- fit_latent(tiny_data(), model = "basis", basis = near_exact,
                     method = "optimizing", seed = 2, refresh = 0)
  par <- mode$stanfit$par
  exact <- Dalvenor:::latent_conditional(mode$data, par[["mu"]],
                                         par[["alpha"]], par[["rho"]], 12)
  p <- predict(mode, newt = 12)
  expect_equal(p$mean, exact$mean, tolerance = 1e-10)
  expect_equal(p$sd, sqrt(exact$variance), tolerance = 1e-10)
  # Beyond the stated limits the refusal says how to keep to the basis.
  fit <- suppressWarnings(fit_latent(tiny_data(), model = "basis",
                                     basis = near_exact, chains = 1,
                                     iter = 200, seed = 1, refresh = 0))
  old <- options(Dalvenor.prediction_seconds = 1e-9)
  on.exit(options(old))
  expect_error(predict(fit, newt = c(seq(3, 7, length.out = 2999), 12)),
               paste("12 lies outside the basis domain [0.5, 7.5], so the",
                     "exact conditional is used: give such points to",
                     "fit_latent(..., basis = list(newt =)) to keep to the",
                     "basis"), fixed = TRUE)
})

test_that("too few basis functions give the basis warning", {
  fit_with <- function(M) {
    fit_latent(tiny_data(), model = "basis", basis = list(M = M, c = 3),
               chains = 2, iter = 300, cores = 1, seed = 5, refresh = 0)
  }
  warnings <- character(0)
  withCallingHandlers(fit_with(3L), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_match(warnings, "Basis approximation:", fixed = TRUE, all = FALSE)
  expect_match(warnings, paste("the length-scales that M = 3 basis functions",
                               "with c = 3 represent"), fixed = TRUE,
               all = FALSE)
  expect_match(warnings, "Refit with fit_latent(..., basis = list(M = ",
               fixed = TRUE, all = FALSE)
  check <- Dalvenor:::basis_self_check(suppressWarnings(fit_with(3L)))
  expect_gt(check$error, 0.1)
  expect_identical(check$M, 6L)
})
