# The latent curve at any points, from its exact Gaussian conditional given
# (mu, alpha, rho) and the data: new points are extra latent points that no
# measurement sees (zero columns of x), so only C = x K x' + diag(y_sigma^2)
# is factorised. C is positive definite whenever every y_sigma > 0, and the
# prior covariance K is never inverted, so points much closer together than
# the length-scale are as sound as any.

# Mean and variances (or the covariance) of the curve at `points`.
latent_conditional <- function(data, mu, alpha, rho, points,
                               covariance = FALSE) {
  kernel <- function(a, b) alpha^2 * exp(-outer(a, b, "-")^2 / (2 * rho^2))
  t <- as.vector(data$t)
  x <- data$x
  factor <- chol(x %*% kernel(t, t) %*% t(x) +
                   diag(as.vector(data$y_sigma)^2, data$N))
  # With C = R'R: V = R'^-1 x K(t, points), so that V'V = K x' C^-1 x K.
  v <- backsolve(factor, x %*% kernel(t, points), transpose = TRUE)
  w <- backsolve(factor, as.vector(data$y_mean) - mu * rowSums(x),
                 transpose = TRUE)
  mean <- mu + drop(crossprod(v, w))
  if (covariance) {
    return(list(mean = mean, covariance = kernel(points, points) -
                  crossprod(v)))
  }
  list(mean = mean, variance = pmax(alpha^2 - colSums(v^2), 0))
}

# A factor F with F'F = S for a positive semi-definite S. The pivoted
# Cholesky factorisation (LAPACK dpstrf) stops at the numerical rank, where
# the largest remaining pivot falls below n * eps * max(diag(S)); the rows
# past it are that rounding-level remainder and are dropped. The conditional
# covariance at points closer than the length-scale is singular to working
# precision, where the plain Cholesky factorisation fails.
psd_factor <- function(s) {
  factor <- suppressWarnings(chol(s, pivot = TRUE))
  rank <- attr(factor, "rank")
  if (rank < nrow(s)) factor[(rank + 1L):nrow(s), ] <- 0
  factor[, order(attr(factor, "pivot")), drop = FALSE]
}

# Points to predict at, in the model's unit; NULL for the fitted ones.
prediction_points <- function(fit, newt) {
  if (is.null(newt)) return(NULL)
  scale <- attr(fit$data, "t_scale")
  check_vector(to_model_time(newt, scale, "newt"), "newt")
}

hyperparameter_draws <- function(fit, ndraws) {
  draws <- fit_draws(fit, hyperparameters)
  draws[draw_rows(nrow(draws), ndraws), , drop = FALSE]
}

# Draws x points: the fit's own draws of `interval` at the fitted points
# (`points` NULL), or, per draw of the hyperparameters, either one joint draw
# of the curve at all points or (for pointwise summaries, without a
# factorisation) independent draws at each point from its marginal.
curve_draws <- function(fit, points, ndraws, joint) {
  if (is.null(points)) {
    draws <- fit_draws(fit, interval_names(fit$data$T))
    return(draws[draw_rows(nrow(draws), ndraws), , drop = FALSE])
  }
  hyper <- hyperparameter_draws(fit, ndraws)
  out <- matrix(NA_real_, nrow(hyper), length(points))
  for (s in seq_len(nrow(hyper))) {
    given <- latent_conditional(fit$data, hyper[s, "mu"], hyper[s, "alpha"],
                                hyper[s, "rho"], points, covariance = joint)
    noise <- stats::rnorm(length(points))
    out[s, ] <- given$mean + if (joint) {
      drop(crossprod(psd_factor(given$covariance), noise))
    } else {
      sqrt(given$variance) * noise
    }
  }
  out
}

#' The latent curve at new points
#'
#' `predict()` summarises the posterior of the latent curve at the points
#' `newt`, which may lie between, beyond or on the fitted points `t` and be
#' as close together as needed. For every posterior draw of `mu`, `alpha` and
#' `rho`, the curve at `newt` has an exact Gaussian conditional given the
#' data (the new points are treated as extra latent points that no
#' measurement sees), and it is drawn from that: the result is the curve's
#' posterior at `newt`, whichever model was fitted. Far from the data the
#' curve reverts to `mu`, with variance `alpha^2`.
#'
#' `posterior_epred()` returns the draws themselves, jointly over `newt`
#' (each row one curve), for computing any function of the curve. Without
#' `newt`, both use the fit's own draws of `interval` at `t`.
#'
#' For a posterior mode without draws, `predict()` gives the conditional
#' distribution at the mode (normal quantiles).
#'
#' Draws use R's random-number generator: call [set.seed()] first to repeat
#' them.
#'
#' @param object A `latent_fit` from [fit_latent()].
#' @param newt Points to give the curve at, of the same kind as the fitted
#'   `t` (numbers, or dates or date-times for a `t` of those); `NULL` for the
#'   fitted points.
#' @param probs Probabilities of the quantiles to report.
#' @param ndraws Number of posterior draws to use, evenly spaced over the
#'   chains; `NULL` for all.
#' @param ... Unused; an argument given here is an error.
#'
#' @return `predict()`: a data frame with one row per point in the order of
#'   `newt`: `t`, `mean`, `sd` and one column per quantile (`q5`, `q50`,
#'   `q95` for the defaults). `posterior_epred()`: a matrix of draws x points.
#' @seealso [plot.latent_fit()] draws the curve on a fine grid.
#' @export
#' @examples
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' mode <- fit_latent(d, method = "optimizing", seed = 1, refresh = 0)
#' predict(mode, newt = c(10, 10.01, 45))
#' \donttest{
#' fit <- fit_latent(d, chains = 2, iter = 400, seed = 1, refresh = 0)
#' set.seed(1)
#' predict(fit, newt = c(10, 10.01, 45), ndraws = 200)
#' curves <- posterior_epred(fit, newt = seq(0, 40, by = 0.5), ndraws = 100)
#' dim(curves)
#' }
predict.latent_fit <- function(object, newt = NULL,
                               probs = c(0.05, 0.5, 0.95), ndraws = NULL,
                               ...) {
  check_no_dots(list(...), "predict()")
  check_probs(probs, "probs")
  points <- prediction_points(object, newt)
  data <- object$data
  at <- if (is.null(points)) as.vector(data$t) else points
  if (!has_draws(object)) {
    if (!is.null(ndraws)) {
      abort("`ndraws` applies only to a fit with draws.")
    }
    mode <- object$stanfit$par
    given <- latent_conditional(data, mode[["mu"]], mode[["alpha"]],
                                mode[["rho"]], at)
    sd <- sqrt(given$variance)
    quantiles <- vapply(probs, function(p) {
      stats::qnorm(p, given$mean, sd)
    }, numeric(length(at)))
    mean <- given$mean
  } else {
    draws <- curve_draws(object, points, ndraws, joint = FALSE)
    mean <- colMeans(draws)
    sd <- apply(draws, 2, stats::sd)
    quantiles <- t(apply(draws, 2, stats::quantile, probs = probs,
                         names = FALSE))
    if (length(probs) == 1L) quantiles <- t(quantiles)
  }
  quantiles <- matrix(quantiles, length(at))
  colnames(quantiles) <- quantile_names(probs)
  data.frame(t = from_model_time(at, attr(data, "t_scale")),
             mean = unname(mean), sd = unname(sd), quantiles,
             row.names = NULL, check.names = FALSE)
}

#' @rdname predict.latent_fit
#' @export
posterior_epred.latent_fit <- function(object, newt = NULL, ndraws = NULL,
                                       ...) {
  check_no_dots(list(...), "posterior_epred()")
  need_draws(object, "posterior_epred()")
  unname(curve_draws(object, prediction_points(object, newt), ndraws,
                     joint = TRUE))
}
