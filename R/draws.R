# Draws of the model's parameters as one matrix (draws x parameters, columns
# mu, alpha, rho, interval[1..T]) from any of the three results of
# fit_latent(), checked against the data the caller says were fitted.
latent_draws <- function(fit, data) {
  if (inherits(fit, "stanfit")) {
    if (fit@mode != 0L) {
      abort("`fit` holds no draws (its run failed or only tested gradients).")
    }
    draws <- as.matrix(fit, pars = c("mu", "alpha", "rho", "interval"))
  } else if (is.list(fit) && is.numeric(fit$par) && !is.null(fit$return_code)) {
    # Without `draws`, rstan's theta_tilde is the mode alone, in one row.
    draws <- fit$theta_tilde
    if (is.null(draws) || nrow(draws) < 2L) {
      abort(paste("`fit` is a posterior mode without draws; fit with",
                  "method = \"optimizing\" and `draws` > 1 (e.g. draws = 1000)",
                  "for approximate draws, or read the mode from `fit$par`."))
    }
  } else {
    abort("`fit` must be a result of fit_latent() (got %s).", describe(fit))
  }
  n_interval <- sum(startsWith(colnames(draws), "interval["))
  if (n_interval != data$T) {
    abort(paste("`fit` has %d latent elements but `data` has %d points;",
                "pass the data the model was fitted to."),
          n_interval, data$T)
  }
  draws[, c("mu", "alpha", "rho", sprintf("interval[%d]", seq_len(data$T))),
        drop = FALSE]
}
