#' Posterior summary of the latent curve and its hyperparameters
#'
#' Summarises the draws of a fit: posterior mean, standard deviation and
#' quantiles of `mu`, `alpha`, `rho` and of every element of the latent
#' vector `interval`, with the point `t` each element belongs to.
#'
#' @param fit A result of [fit_latent()]: a `stanfit` from sampling or
#'   variational inference, or an optimisation result fitted with `draws` > 1
#'   (its approximate draws are summarised).
#' @param data The data list the model was fitted to (from [latent_data()]);
#'   it supplies `t`.
#' @param probs Probabilities of the quantiles to report.
#'
#' @return A data frame with one row per quantity: the three hyperparameters
#'   first, then the `T` latent elements in order. Columns: `parameter`
#'   (`"mu"`, `"alpha"`, `"rho"` or `"interval"`), `index` (element of
#'   `interval`, `NA` for the hyperparameters), `t` (the point, `NA` for the
#'   hyperparameters), `mean`, `sd`, and one column per quantile named `q`
#'   and the percentage (`q5`, `q50`, `q95` for the defaults). The latent
#'   curve alone is `subset(s, parameter == "interval")`.
#' @seealso [plot_latent()]
#' @export
#' @examples
#' \donttest{
#' x <- window_weights(latent_example$measurements$start,
#'                     latent_example$measurements$end, latent_example$edges)
#' d <- latent_data(latent_example$measurements$y_mean,
#'                  latent_example$measurements$y_sigma, x, latent_example$t)
#' fit <- fit_latent(d, chains = 2, iter = 1000, seed = 1, refresh = 0)
#' s <- latent_summary(fit, d)
#' s[s$parameter != "interval", ]
#' head(subset(s, parameter == "interval"))
#' }
latent_summary <- function(fit, data, probs = c(0.05, 0.5, 0.95)) {
  data <- check_model_data(data)
  check_probs(probs, "probs")
  summarise_latent(fit, data, probs)
}

# The summary for data and probabilities that the caller has checked.
summarise_latent <- function(fit, data, probs) {
  draws <- latent_draws(fit, data)
  quantiles <- t(apply(draws, 2, stats::quantile, probs = probs,
                       names = FALSE))
  if (length(probs) == 1L) quantiles <- t(quantiles)
  colnames(quantiles) <- paste0("q", format(100 * probs, trim = TRUE,
                                            drop0trailing = TRUE))
  n_points <- data$T
  data.frame(
    parameter = c("mu", "alpha", "rho", rep("interval", n_points)),
    index = c(rep(NA_integer_, 3), seq_len(n_points)),
    t = c(rep(NA_real_, 3), data$t),
    mean = colMeans(draws),
    sd = apply(draws, 2, stats::sd),
    quantiles,
    row.names = NULL, check.names = FALSE, stringsAsFactors = FALSE)
}
