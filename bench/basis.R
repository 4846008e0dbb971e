# Benchmarks of the model choice and the basis model, 4 chains x 2000
# iterations on 4 cores, default priors:
#   long     T = 10,000 cells, N = 5,000 windows of 1 to 30 cells, rho about
#            1/20 of the span: wall time, divergences, R-hat and bulk ESS of
#            mu, alpha, rho and the curve; predict() at 20,000 new points
#   points   T = N = 200 point measurements
#   realistic  the set of bench/fit.R (T = 60, N = 80): wall time and where
#            it goes outside sampling
#   accuracy T = 400: the basis model's posterior against the exact model's
#            (means in posterior sds, sd ratios) and its self-check
# Run by `make bench-basis` after `make install`:
#   Rscript bench/basis.R [sections...]
args <- commandArgs(trailingOnly = TRUE)
sections <- if (length(args) > 0) args else
  c("realistic", "points", "accuracy", "long")
script_dir <- dirname(sub("^--file=", "",
                          grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(script_dir, "realistic_data.R"))
source(file.path(script_dir, "long_series.R"))
library(Dalvenor)

seed <- 20261221
wall <- function(expr) system.time(expr)[["elapsed"]]
fit_default <- function(data, ...) {
  fit_latent(data, chains = 4, iter = 2000, cores = 4, seed = seed,
             refresh = 0, ...)
}

# The basis a pilot fit gives, for data on which the choice takes the exact
# model: the basis model's arguments of fit_latent().
pilot_basis <- function(data) {
  priors <- attr(data, "priors")
  domain <- Dalvenor:::basis_domain(data)
  range <- Dalvenor:::pilot_range(
    data, priors, domain,
    Dalvenor:::positive_quantile(priors$rho, c(0.01, 0.99)), seed)
  if (is.null(range)) return(NULL)
  plan <- Dalvenor:::basis_plan(domain, range, data, list())
  list(model = "basis", basis = list(M = plan$M, c = plan$c))
}

# Divergences, worst R-hat and smallest bulk ESS of the hyperparameters and
# of the curve.
quality <- function(fit) {
  s <- summary(fit)
  curve <- startsWith(s$variable, "interval[")
  hyper <- s[!curve, ]
  one <- function(v) sprintf("%.3f / %.0f", s$rhat[s$variable == v],
                             s$ess_bulk[s$variable == v])
  data.frame(divergent = rstan::get_num_divergent(fit$stanfit),
             mu = one("mu"), alpha = one("alpha"), rho = one("rho"),
             curve_max_rhat = round(max(s$rhat[curve]), 3),
             curve_min_ess = round(min(s$ess_bulk[curve])))
}

chain_seconds <- function(fit) {
  max(rowSums(rstan::get_elapsed_time(fit$stanfit)))
}

cat(sprintf("Machine: %s, %d cores; %s\n", Sys.info()[["machine"]],
            parallel::detectCores(), R.version.string))

if ("realistic" %in% sections) {
  d <- realistic_data()
  time <- wall(fit <- suppressWarnings(fit_default(d)))
  stan_data <- Dalvenor:::model_data(d, fit$priors, fit$model, fit$choice)
  direct <- wall(suppressWarnings(rstan::sampling(
    stanmodels$linRegGP_marginal, data = unclass(stan_data), chains = 4,
    iter = 2000, cores = 4, seed = seed, refresh = 0,
    init = Dalvenor:::scaled_inits(fit$priors, 4))))
  serial <- wall(suppressWarnings(fit_latent(d, chains = 4, cores = 1,
                                             seed = seed, refresh = 0)))
  cat("\nrealistic (T = 60, N = 80): default fit\n")
  print(data.frame(choice = fit$choice$reason, fit_latent_s = time,
                   rstan_sampling_s = direct,
                   slowest_chain_s = round(chain_seconds(fit), 2),
                   outside_sampling_s = round(time - chain_seconds(fit), 2),
                   ours_outside_rstan_s = round(time - direct, 2),
                   one_core_s = serial), row.names = FALSE)
}

if ("points" %in% sections) {
  s <- long_series(200, 200, points = TRUE)
  time <- wall(fit <- suppressWarnings(fit_default(s$data)))
  cat("\npoints (T = N = 200)\n")
  print(data.frame(model = "default", choice = fit$choice$reason,
                   wall_s = time, slowest_chain_s = chain_seconds(fit),
                   quality(fit)), row.names = FALSE)
  pilot <- pilot_basis(s$data)
  if (is.null(pilot)) {
    cat("The pilot gave no rho range that its own basis resolves.\n")
  } else {
    time <- wall(basis <- suppressWarnings(do.call(
      fit_default, c(list(s$data), pilot))))
    print(data.frame(model = "basis (pilot's M, c)",
                     choice = basis$choice$reason, wall_s = time,
                     quality(basis)), row.names = FALSE)
  }
}

if ("accuracy" %in% sections) {
  # The basis against the exact model: difference of posterior means in
  # exact posterior sds, and the ratio of posterior sds.
  compare <- function(name, data, basis_args) {
    exact <- suppressWarnings(fit_default(data, model = "marginal"))
    time <- wall(basis <- suppressWarnings(do.call(fit_default,
                                                   c(list(data), basis_args))))
    a <- summary(exact)
    b <- summary(basis)
    z <- (b$mean - a$mean) / a$sd
    ratio <- b$sd / a$sd
    curve <- startsWith(a$variable, "interval[")
    row <- function(pick) {
      c(sprintf("%.3f", max(abs(z[pick]))),
        sprintf("%.3f-%.3f", min(ratio[pick]), max(ratio[pick])))
    }
    table <- data.frame(
      quantity = c("mu", "alpha", "rho", "curve (worst cell)"),
      t(vapply(list(a$variable == "mu", a$variable == "alpha",
                    a$variable == "rho", curve), row, character(2))))
    names(table)[2:3] <- c("max |mean diff| / sd", "sd ratio")
    cat(sprintf("\naccuracy, %s: %s (basis fit %.1f s)\n", name,
                basis$choice$reason, time))
    print(table, row.names = FALSE)
    check <- Dalvenor:::basis_self_check(basis)
    cat(sprintf("self-check (largest |l(M, c) - l(M', c')|): %.2g\n",
                check$error))
  }
  long <- long_series(400, 400, widest = 10)
  compare("windows of 1-10 cells, N = T = 400", long$data, list())
  realistic <- realistic_data(cells = 400)
  # N = 80 makes the exact model the choice; the basis gets the M and c
  # that a pilot gives.
  compare("realistic windows, T = 400, N = 80", realistic,
          pilot_basis(realistic))
}

if ("long" %in% sections) {
  s <- long_series(10000, 5000)
  time <- wall(fit <- suppressWarnings(fit_default(s$data)))
  # Where the time goes outside the chains: the data checks and the choice.
  checks <- wall(Dalvenor:::as_latent_data(s$data))
  choosing <- wall(choose_model(s$data))
  cat("\nlong (T = 10,000, N = 5,000, rho = span / 20)\n")
  cat(sprintf("data checks %.1f s, choice with pilot %.1f s\n", checks,
              choosing))
  print(data.frame(choice = fit$choice$reason, wall_s = time,
                   slowest_chain_s = round(chain_seconds(fit), 1),
                   quality(fit)), row.names = FALSE)
  newt <- seq(0.5, 9999.5, length.out = 20000)
  predicted <- wall(p <- predict(fit, newt = newt))
  cat(sprintf("predict() at 20,000 new points, all 4,000 draws: %.1f s\n",
              predicted))
}
