# Fits the shipped example and the realistic data set with both models
# through rstan::sampling (4 chains x 2000 iterations, one seed, 4 cores)
# and prints wall time, divergences, the largest R-hat, the smallest bulk
# ESS over all parameters including interval, that ESS per second, and the
# ratio collapsed / reference. Run by `make bench-fit` after `make install`.
#   Rscript bench/fit.R [reference iterations]
# The reference model can take ten minutes and more on the realistic set; a
# smaller number of iterations for it keeps the run short (its ESS per
# second is then measured on that shorter run).
args <- commandArgs(trailingOnly = TRUE)
reference_iter <- if (length(args) > 0) as.integer(args[1]) else 2000L
script_dir <- dirname(sub("^--file=", "",
                          grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(script_dir, "realistic_data.R"))

example_data <- function() {
  e <- Dalvenor::latent_example
  x <- Dalvenor::window_weights(e$measurements$start, e$measurements$end,
                                e$edges)
  Dalvenor::latent_data(e$measurements$y_mean, e$measurements$y_sigma, x,
                        e$t)
}

run <- function(model_name, data, iter) {
  model <- Dalvenor::stanmodels[[model_name]]
  time <- system.time(fit <- suppressWarnings(rstan::sampling(
    model, data = data, chains = 4, iter = iter, seed = 20261221,
    cores = 4, refresh = 0)))[["elapsed"]]
  draws <- posterior::subset_draws(posterior::as_draws_array(fit),
                                   variable = "lp__", exclude = TRUE)
  summary <- posterior::summarise_draws(draws, posterior::rhat,
                                        posterior::ess_bulk)
  ess <- min(summary$`posterior::ess_bulk`)
  data.frame(model = model_name, iter = iter, wall_s = round(time, 1),
             divergent = rstan::get_num_divergent(fit),
             max_rhat = round(max(summary$`posterior::rhat`), 3),
             min_bulk_ess = round(ess), ess_per_s = signif(ess / time, 3))
}

sets <- list(
  example = list(data = example_data(), reference = TRUE),
  realistic = list(data = realistic_data(), reference = TRUE),
  # Cells far narrower than the length-scale: K is singular in double
  # precision, so the reference model cannot start.
  realistic_T400 = list(data = realistic_data(cells = 400), reference = FALSE)
)

cat(sprintf("Machine: %s, %d cores; %s\n", Sys.info()[["machine"]],
            parallel::detectCores(), R.version.string))
for (name in names(sets)) {
  set <- sets[[name]]
  rows <- run("linRegGP_marginal", set$data, 2000L)
  if (set$reference) rows <- rbind(rows, run("linRegGP", set$data, reference_iter))
  cat(sprintf("\n%s (N = %d, T = %d)\n", name, set$data$N, set$data$T))
  print(rows, row.names = FALSE)
  if (set$reference) {
    cat(sprintf("collapsed / reference: ESS per second %.1f, wall time %.2f\n",
                rows$ess_per_s[1] / rows$ess_per_s[2],
                rows$wall_s[1] / rows$wall_s[2]))
  }
}

# The default priors against priors centred on the truth, on data in their
# own units: the curve's RMSE against the truth, the median width of the
# 90 % bands, their coverage of the truth, and wall time (marginal model,
# 4 chains x 2000 iterations on 4 cores).
source(file.path(script_dir, "..", "tests", "testthat", "helper-scales.R"))
library(Dalvenor)
realistic_truth <- function(s) 1 + sin(s / 5) + 0.6 * cos(s / 9 + 1) + 0.3 * sin(s / 3)
unstated <- function(d) latent_data(d$y_mean, d$y_sigma, d$x, as.vector(d$t))
scale_sets <- c(
  list(example = list(data = example_data(), truth = latent_example$truth,
                      design = list(mu = 1, alpha = 2, rho = 1)),
       realistic = list(data = unstated(sets$realistic$data),
                        truth = realistic_truth(as.vector(sets$realistic$data$t)),
                        design = list(mu = 1, alpha = 0.8, rho = 5))),
  lapply(natural_unit_designs, function(design) {
    c(simulate_series(design, seed = 3), list(design = design))
  }))
accuracy_row <- function(name, priors, set, prior) {
  time <- system.time(fit <- suppressWarnings(fit_latent(
    set$data, prior = prior, seed = 20261221, refresh = 0, cores = 4)))
  data.frame(set = name, priors = priors,
             as.list(round(curve_accuracy(fit, set$truth), 3)),
             wall_s = round(time[["elapsed"]], 1))
}
rows <- do.call(rbind, lapply(names(scale_sets), function(name) {
  set <- scale_sets[[name]]
  rbind(accuracy_row(name, "default", set, NULL),
        accuracy_row(name, "told the truth", set,
                     told_the_truth(set$design)))
}))
cat("\nDefault priors against priors centred on the truth\n")
print(rows, row.names = FALSE)
