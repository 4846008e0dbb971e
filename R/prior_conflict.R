# A prior-data conflict: the posterior of a positive hyperparameter far in
# a tail of its prior. The prior then decides the fit, which is right only
# when the prior is, so the warning says where and how to set it.

# Outside these prior quantiles the posterior is in conflict with its prior.
conflict_quantiles <- c(0.01, 0.99)

# Only priors the user can set are checked: the joint model's are fixed by
# design, and its help says for what data they suit.
prior_conflict_message <- function(fit) {
  if (!is.null(model_table[[fit$model]]$priors)) return(NULL)
  estimate <- hyperparameter_centre(fit)
  if (is.null(estimate)) return(NULL)
  units <- c(alpha = "the units of the curve",
             rho = if (kernel_of(fit)$name == "periodic") {
               "a ratio without units, the roughness within a cycle"
             } else {
               "the units of `t`"
             })
  lines <- character(0)
  for (name in intersect(names(units), names(estimate))) {
    prior <- fit$priors[[name]]
    bounds <- positive_quantile(prior, conflict_quantiles)
    value <- estimate[[name]]
    side <- if (value > bounds[2]) 2L else if (value < bounds[1]) 1L else 0L
    if (side == 0L) next
    lines <- c(lines, sprintf(
      paste("The posterior of `%s` lies in the %s tail of its prior %s: its",
            "median %s is %s the prior's %s %% quantile %s (in %s)."),
      name, c("lower", "upper")[side], format(prior),
      format(signif(value, 3)), c("below", "above")[side],
      c("1", "99")[side], format(signif(bounds[side], 3)), units[[name]]))
  }
  if (length(lines) == 0L) return(NULL)
  advice <- paste("If such values are plausible, give a prior that allows",
                  "them, e.g. fit_latent(data, prior = latent_priors(rho =",
                  "inv_gamma(5, 50))) with numbers in those units; see",
                  "?latent_priors.")
  paste(c("Prior-data conflict:", paste0("* ", lines), paste0("* ", advice)),
        collapse = "\n")
}

# The posterior median of each hyperparameter. A mode alone says too little:
# alpha's mode lies at 0 under a half-normal prior whenever the data allow
# a flat curve.
hyperparameter_centre <- function(fit) {
  held <- intersect(c("alpha", "rho"), fit_variables(fit))
  if (length(held) == 0L || !has_draws(fit)) return(NULL)
  apply(fit_draws(fit, held), 2, stats::median)
}
