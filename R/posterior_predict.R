# Checks of the model against the measurements: expected and replicated
# measurements, the pointwise log-likelihood and leave-one-out
# cross-validation.

# Draws x rows of `weights` %*% interval, the mean of each measurement.
measurement_means <- function(fit, ndraws = NULL, weights = fit$data$x) {
  interval <- curve_draws(fit, NULL, ndraws, joint = FALSE,
                          prediction_kinds$measurements)
  check_prediction(prediction_kinds$measurements, nrow(interval),
                   nrow(weights), 2 * length(weights))
  interval %*% t(weights)
}

# The weight rows of new measurements: one column per fitted point.
new_weights <- function(fit, newdata) {
  if (is.null(newdata)) return(fit$data$x)
  n_points <- fit$data$T
  if (!is.numeric(newdata) || !is.matrix(newdata) ||
      ncol(newdata) != n_points) {
    abort(paste("`newdata` must be a numeric matrix of weights with one",
                "column per fitted point (%d), as window_weights() gives",
                "for new windows over the same cells (got %s)."), n_points,
          if (is.matrix(newdata)) {
            sprintf("a matrix with %d columns", ncol(newdata))
          } else {
            describe(newdata)
          })
  }
  if (nrow(newdata) == 0L) abort("`newdata` must have at least one row.")
  bad <- which(!is.finite(newdata))
  if (length(bad) > 0L) {
    abort("`newdata` must be finite (row %d, column %d is %s).",
          (bad[1] - 1L) %% nrow(newdata) + 1L,
          (bad[1] - 1L) %/% nrow(newdata) + 1L, format(newdata[bad[1]]))
  }
  unname(newdata)
}

#' Expected measurements
#'
#' `posterior_epred()` gives the posterior draws of the expected value of
#' each measurement, `x %*% interval` for each draw of the latent curve, one
#' row per draw and one column per measurement, as for any model that
#' follows rstantools' conventions. With `newdata`, the expected values of
#' other measurements of the same curve: rows of weights over the fitted
#' points, such as [window_weights()] gives for windows that were not
#' measured. For the curve itself at any points, see [posterior_curve()].
#'
#' @param object A `latent_fit` from [fit_latent()] with draws.
#' @param newdata `NULL` for the fitted measurements, or a numeric matrix
#'   with one row per measurement and one column per fitted point `t`.
#' @param ndraws Number of posterior draws to use, evenly spaced over the
#'   chains; `NULL` for all.
#' @param ... Unused; an argument given here is an error.
#' @return A draws x measurements matrix.
#' @seealso [posterior_predict()][posterior_predict.latent_fit()] adds the
#'   measurement noise; [fitted()][fitted.latent_fit()] is the column means.
#' @export
#' @examples
#' \donttest{
#' m <- latent_example$measurements
#' edges <- latent_example$edges
#' x <- window_weights(m$start, m$end, edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' fit <- fit_latent(d, chains = 2, iter = 400, seed = 1, refresh = 0)
#' dim(posterior_epred(fit))
#' # The mean over two windows that were not measured.
#' weekly <- window_weights(c(0, 7), c(7, 14), edges)
#' colMeans(posterior_epred(fit, newdata = weekly))
#' }
posterior_epred.latent_fit <- function(object, newdata = NULL, ndraws = NULL,
                                       ...) {
  dots <- list(...)
  if ("newt" %in% names(dots)) {
    abort(paste("`newt` is not an argument of posterior_epred(), which gives",
                "the expected measurements; the curve at new points is",
                "posterior_curve(fit, newt)."))
  }
  check_no_dots(dots, "posterior_epred()")
  need_draws(object, "posterior_epred()")
  unname(measurement_means(object, ndraws, new_weights(object, newdata)))
}

#' Replicated measurements, log-likelihood and leave-one-out checks
#'
#' `posterior_predict()` draws replicated measurements from the likelihood,
#' `y_rep[n] ~ normal((x %*% interval)[n], y_sigma[n])`, one row per
#' posterior draw; `pp_check()` (bayesplot's generic) compares them with the
#' measured values through a bayesplot `ppc_` plot. `log_lik()` gives the
#' pointwise log-likelihood of each measurement given each draw of the
#' latent curve, and `loo()` runs [loo::loo()] on it, with the relative
#' efficiencies of the draws computed from their chains. These need draws:
#' a posterior mode alone is an error that says which methods it supports.
#' `fitted()` is the posterior mean of each measurement's mean,
#' `x %*% interval`, and `residuals()` the measured values less it (for a
#' mode, at the mode).
#'
#' @param object,x A `latent_fit` from [fit_latent()] with draws.
#' @param ndraws Number of posterior draws to use, evenly spaced over the
#'   chains; `NULL` for all (`posterior_predict()`), 50 for `pp_check()`.
#' @param type The bayesplot plot, the name of a `ppc_` function without
#'   its prefix: `"dens_overlay"`, `"hist"`, `"stat"`, `"intervals"`, ...
#' @param r_eff For `loo()`, the relative efficiencies of [loo::loo()]:
#'   `NULL` to compute them from the chains, `NA` to take the draws as
#'   independent, or one value per measurement.
#' @param ... For `loo()`, further arguments of [loo::loo()] such as
#'   `cores`; for `pp_check()`, arguments of the bayesplot function; unused
#'   otherwise (an argument given there is an error).
#'
#' @return `posterior_predict()`: a draws x measurements matrix.
#'   `fitted()`, `residuals()`: a vector with one value per measurement.
#'   `log_lik()`: a draws x measurements matrix with columns `log_lik[1]`
#'   ..., chains stacked in order. `loo()`: loo's `psis_loo` object.
#'   `pp_check()`: a ggplot object.
#' @name latent_fit-checks
#' @examples
#' \donttest{
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' fit <- fit_latent(d, chains = 2, iter = 400, seed = 1, refresh = 0)
#' dim(posterior_predict(fit))
#' plot(fitted(fit), residuals(fit))
#' loo(fit)
#' if (requireNamespace("bayesplot", quietly = TRUE)) {
#'   bayesplot::pp_check(fit)
#' }
#' }
NULL

#' @rdname latent_fit-checks
#' @export
posterior_predict.latent_fit <- function(object, ndraws = NULL, ...) {
  check_no_dots(list(...), "posterior_predict()")
  need_draws(object, "posterior_predict()")
  location <- measurement_means(object, ndraws)
  sigma <- rep(as.vector(object$data$y_sigma), each = nrow(location))
  unname(location + stats::rnorm(length(location)) * sigma)
}

#' @rdname latent_fit-checks
#' @export
log_lik.latent_fit <- function(object, ...) {
  check_no_dots(list(...), "log_lik()")
  need_draws(object, "log_lik()")
  location <- measurement_means(object)
  data <- object$data
  n_draws <- nrow(location)
  out <- stats::dnorm(rep(as.vector(data$y_mean), each = n_draws), location,
                      rep(as.vector(data$y_sigma), each = n_draws),
                      log = TRUE)
  dim(out) <- dim(location)
  dimnames(out) <- list(NULL, sprintf("log_lik[%d]", seq_len(data$N)))
  out
}

#' @rdname latent_fit-checks
#' @method loo latent_fit
#' @export
loo.latent_fit <- function(x, r_eff = NULL, ...) {
  need_draws(x, "loo()")
  log_likelihood <- log_lik(x)
  # loo takes its own `r_eff` too (NA: draws taken as independent).
  if (is.null(r_eff)) {
    r_eff <- loo::relative_eff(exp(log_likelihood), chain_id = chain_ids(x))
  }
  loo::loo(log_likelihood, r_eff = r_eff, ...)
}

#' @rdname latent_fit-checks
#' @exportS3Method bayesplot::pp_check
pp_check.latent_fit <- function(object, type = "dens_overlay", ndraws = 50,
                                ...) {
  need_draws(object, "pp_check()")
  if (!is.character(type) || length(type) != 1L ||
      !paste0("ppc_", type) %in% getNamespaceExports("bayesplot")) {
    abort("`type` must name a bayesplot ppc_ function, such as %s (got %s).",
          "\"dens_overlay\"", describe_choice(type))
  }
  check_count(ndraws, "ndraws")
  n_draws <- nrow(fit_draws(object, "mu"))
  y_rep <- posterior_predict(object, ndraws = min(ndraws, n_draws))
  bayesplot::pp_check(as.vector(object$data$y_mean), y_rep,
                      fun = getExportedValue("bayesplot",
                                             paste0("ppc_", type)), ...)
}

#' @rdname latent_fit-checks
#' @export
fitted.latent_fit <- function(object, ...) {
  check_no_dots(list(...), "fitted()")
  if (!has_draws(object)) {
    curve <- object$stanfit$par[interval_names(object$data$T)]
    return(drop(object$data$x %*% curve))
  }
  colMeans(measurement_means(object))
}

#' @rdname latent_fit-checks
#' @export
residuals.latent_fit <- function(object, ...) {
  check_no_dots(list(...), "residuals()")
  as.vector(object$data$y_mean) - stats::fitted(object)
}
