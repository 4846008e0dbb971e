#' Pointwise log-likelihood of the measurements
#'
#' Computes, for every draw and every measurement, the log density of the
#' measured value given the draw of the latent vector:
#' `dnorm(y_mean[n], (x %*% interval)[n], y_sigma[n], log = TRUE)`. The model
#' does not output it; this computes it in R from the draws, so that
#' [loo::loo()] and [loo::waic()] can be used without changing the model.
#'
#' @inheritParams latent_summary
#'
#' @return A numeric matrix with one row per draw (chains stacked in order,
#'   as `as.matrix(fit)` gives them) and one column per measurement, named
#'   `log_lik[1]`, `log_lik[2]`, ...
#' @seealso [latent_summary()]
#' @export
#' @examples
#' \donttest{
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' fit <- fit_latent(d, chains = 2, iter = 1000, seed = 1, refresh = 0)
#' ll <- latent_log_lik(fit, d)
#' if (requireNamespace("loo", quietly = TRUE)) {
#'   # Relative efficiencies need the chain of each draw: 250 kept per chain.
#'   r_eff <- loo::relative_eff(exp(ll), chain_id = rep(1:2, each = 250))
#'   loo::loo(ll, r_eff = r_eff)
#' }
#' }
latent_log_lik <- function(fit, data) {
  data <- check_model_data(data)
  draws <- latent_draws(fit, data)
  interval <- draws[, -(1:3), drop = FALSE]
  location <- interval %*% t(data$x)
  n_draws <- nrow(location)
  out <- stats::dnorm(rep(data$y_mean, each = n_draws), location,
                      rep(data$y_sigma, each = n_draws), log = TRUE)
  dim(out) <- dim(location)
  dimnames(out) <- list(NULL, sprintf("log_lik[%d]", seq_len(data$N)))
  out
}
