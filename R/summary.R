#' Summaries of a fit
#'
#' `summary()` gives one row per fitted quantity: the hyperparameters `mu`,
#' `alpha` and `rho` (and `alpha_periodic`, `rho_periodic` for the kernel
#' `c("se", "periodic")`), the trend's coefficients `beta[1]`, ... for a fit
#' with a trend, then the latent curve `interval[1]` ... `interval[T]`
#' labelled with their points `t` (in the order of `t` as given, and as
#' dates for dates). `print()` shows which model and kernel ran and why, the
#' hyperparameters, a few lines about the curve and what the sampler's
#' diagnostics found; it needs no other package attached.
#'
#' For a posterior mode without draws, `mean` holds the mode and the other
#' columns are `NA`. R-hat and the effective sample sizes are computed only
#' for sampling (rstan's rank-normalised `Rhat()`, `ess_bulk()` and
#' `ess_tail()`); they are `NA` for variational and approximate draws.
#'
#' @param object,x A `latent_fit` from [fit_latent()].
#' @param probs Probabilities of the quantiles to report; see
#'   [default_probs()].
#' @param digits Significant digits to print.
#' @param ... Unused; an argument given here is an error.
#'
#' @return `summary()`: a data frame with columns `variable`, `t` (`NA` for
#'   the hyperparameters), `mean`, `sd`, one column per quantile named `q` and
#'   the percentage (`q5`, `q50`, `q95` for the defaults), `rhat`,
#'   `ess_bulk` and `ess_tail`. `print()`: `x`, invisibly.
#' @method summary latent_fit
#' @export
#' @examples
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' mode <- fit_latent(d, method = "optimizing", seed = 1, refresh = 0,
#'                    draws = 200)
#' print(mode)
#' head(summary(mode))
#' \donttest{
#' fit <- fit_latent(d, chains = 2, iter = 400, seed = 1, refresh = 0)
#' s <- summary(fit, probs = c(0.025, 0.975))
#' s[s$variable %in% c("mu", "alpha", "rho"), ]
#' }
summary.latent_fit <- function(object, probs = default_probs(), ...) {
  check_no_dots(list(...), "summary()")
  check_probs(probs, "probs")
  variables <- fit_variables(object)
  points <- data_points(object$data)
  t <- points[match(variables, interval_names(object$data$T))]
  none <- rep(NA_real_, length(variables))
  convergence <- data.frame(rhat = none, ess_bulk = none, ess_tail = none)
  if (has_draws(object)) {
    table <- draws_summary(fit_draws(object, variables), probs,
                           fit_cores(object))
    if (inherits(object, "latent_sampling")) {
      convergence <- convergence_table(as.array(object$stanfit), variables,
                                       fit_cores(object))
    }
  } else {
    table <- normal_summary(object$stanfit$par[variables], none, probs)
  }
  data.frame(variable = variables, t = t, table,
             convergence[c("rhat", "ess_bulk", "ess_tail")],
             row.names = NULL, check.names = FALSE,
             stringsAsFactors = FALSE)
}

#' Default probabilities of the reported quantiles
#'
#' The probabilities that [summary()][summary.latent_fit()],
#' [predict()][predict.latent_fit()] and [fit_latent_many()] report
#' quantiles at when not told otherwise: the 5 %, 50 % and 95 % quantiles,
#' so a 90 % central band. `print()` takes its band and its label from
#' them.
#'
#' @return A numeric vector of probabilities, `c(0.05, 0.5, 0.95)`.
#' @export
#' @examples
#' default_probs()
default_probs <- function() c(0.05, 0.5, 0.95)

# The one table of a summary: `mean`, `sd` and a column per quantile, one
# row per column of `draws`.
draws_summary <- function(draws, probs, cores = 1L) {
  # Thousands of points take seconds of quantiles: shares of the columns go
  # to forked workers.
  of_columns <- function(columns) {
    part <- draws[, columns, drop = FALSE]
    quantiles <- apply(part, 2, stats::quantile, probs = probs,
                       names = FALSE)
    list(mean = colMeans(part), sd = apply(part, 2, stats::sd),
         quantiles = t(matrix(quantiles, length(probs))))
  }
  n <- ncol(draws)
  workers <- max(1L, min(cores, n %/% min_columns_per_worker))
  shares <- split(seq_len(n), ((seq_len(n) - 1L) * workers) %/% max(1L, n))
  parts <- fork_lapply(unname(shares), of_columns, workers)
  if (length(parts) == 0L) parts <- list(of_columns(integer(0)))
  summary_table(unlist(lapply(parts, `[[`, "mean")),
                unlist(lapply(parts, `[[`, "sd")),
                do.call(rbind, lapply(parts, `[[`, "quantiles")), probs)
}

# Below this many columns a worker's fork costs more than it saves.
min_columns_per_worker <- 500L

# The same table for normal distributions; an `sd` of NA (a mode alone)
# leaves the quantiles NA.
normal_summary <- function(mean, sd, probs) {
  quantiles <- vapply(probs, function(p) stats::qnorm(p, mean, sd),
                      numeric(length(mean)))
  summary_table(mean, sd, matrix(quantiles, length(mean)), probs)
}

summary_table <- function(mean, sd, quantiles, probs) {
  colnames(quantiles) <- quantile_names(probs)
  data.frame(mean = unname(mean), sd = unname(sd), quantiles,
             row.names = NULL, check.names = FALSE)
}

quantile_names <- function(probs) {
  paste0("q", format(100 * probs, trim = TRUE, drop0trailing = TRUE))
}

# The central band between the outermost quantiles: its columns and its
# label ("90 %"), or NULL for fewer than two distinct probabilities.
central_band <- function(probs) {
  outer <- range(probs)
  if (outer[1] == outer[2]) return(NULL)
  list(columns = quantile_names(outer),
       label = sprintf("%s %%", format(100 * diff(outer),
                                       drop0trailing = TRUE)))
}

#' @rdname summary.latent_fit
#' @export
print.latent_fit <- function(x, digits = 3, ...) {
  check_no_dots(list(...), "print()")
  check_count(digits, "digits")
  cat(sprintf("Latent-curve fit: %s model, %s\n", x$model, run_line(x)))
  cat(data_description(x$data), sep = "\n")
  if (!is.null(x$choice)) cat("Model choice: ", x$choice$reason, "\n", sep = "")
  cat("Kernel: ", format(kernel_of(x)), "\n", sep = "")
  scale <- attr(x$data, "t_scale")
  if (!is.null(x$trend)) cat(format_trend(x$trend, scale), "\n", sep = "")
  if (!is.null(x$priors)) {
    cat("\nPriors:\n", paste0("  ", format_priors(x$priors), "\n"), sep = "")
  }
  probs <- default_probs()
  s <- summary(x, probs = probs)
  hyper <- s[s$variable %in% c(kernel_parameters(kernel_of(x)),
                                 trend_names(trend_size(x))), ]
  if (nrow(hyper) > 0L) {
    cat("\nHyperparameters:\n")
    shown <- hyper[setdiff(names(hyper), c("variable", "t"))]
    shown <- shown[, vapply(shown, function(v) !all(is.na(v)), logical(1)),
                   drop = FALSE]
    rownames(shown) <- hyper$variable
    if (!has_draws(x)) names(shown)[names(shown) == "mean"] <- "mode"
    print(signif(as.matrix(shown), digits))
  }
  curve <- s[startsWith(s$variable, "interval["), ]
  if (nrow(curve) > 0L) {
    low <- which.min(curve$mean)
    high <- which.max(curve$mean)
    cat(sprintf(paste("\nLatent curve at %d points: posterior mean from %s",
                      "(t = %s) to %s (t = %s)\n"),
                nrow(curve), format(signif(curve$mean[low], digits)),
                format_time(curve$t[low], scale),
                format(signif(curve$mean[high], digits)),
                format_time(curve$t[high], scale)))
    band <- central_band(probs)
    if (!is.null(band) && !all(is.na(curve[[band$columns[1]]]))) {
      width <- curve[[band$columns[2]]] - curve[[band$columns[1]]]
      cat(sprintf("%s bands %s to %s wide (median %s)\n", band$label,
                  format(signif(min(width), digits)),
                  format(signif(max(width), digits)),
                  format(signif(stats::median(width), digits))))
    }
  }
  cat("\n", diagnostics_line(x), "\n", sep = "")
  invisible(x)
}

# What made the fit, and what its diagnostics say, by kind of fit.
run_line <- function(fit) UseMethod("run_line")

run_line.latent_mode <- function(fit) {
  sprintf("posterior mode%s", if (has_draws(fit)) {
    sprintf(" with %d approximate draws", nrow(fit$stanfit$theta_tilde))
  } else "")
}

run_line.latent_variational <- function(fit) {
  sprintf("variational inference (%s), %d approximate draws",
          fit$stanfit@stan_args[[1]]$algorithm, dim(fit_draws_array(fit))[1])
}

run_line.latent_sampling <- function(fit) {
  sim <- fit$stanfit@sim
  sprintf("%s sampling, %s of %d draws after %d warm-up iterations",
          fit$stanfit@stan_args[[1]]$algorithm, count_of(sim$chains, "chain"),
          (sim$iter - sim$warmup) %/% sim$thin, sim$warmup)
}

# "1 chain", "4 chains".
count_of <- function(n, noun) {
  sprintf("%d %s%s", n, noun, if (n == 1) "" else "s")
}

diagnostics_line <- function(fit) UseMethod("diagnostics_line")

diagnostics_line.latent_mode <- function(fit) {
  code <- fit$stanfit$return_code
  sprintf("Optimiser return code %d%s.", code,
          if (code == 0L) " (converged)" else " (not converged)")
}

diagnostics_line.latent_variational <- function(fit) {
  "Variational draws: no convergence diagnostics."
}

diagnostics_line.latent_sampling <- function(fit) {
  found <- sampling_diagnostics(fit$stanfit, fit_cores(fit))
  problems <- if (!is.null(found)) diagnostic_problems(found)
  if (length(problems) == 0L) {
    return(paste("Diagnostics: no divergences, tree-depth hits, stuck",
                 "chains, low E-BFMI, high R-hat or low ESS."))
  }
  paste(c("Diagnostics:", paste0("* ", problems)), collapse = "\n")
}
