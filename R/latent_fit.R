# The object fit_latent() returns, what each kind of fit can do, and its
# draws as arrays, matrices and posterior's draws objects.

hyperparameters <- c("mu", "alpha", "rho")

interval_names <- function(n_points) sprintf("interval[%d]", seq_len(n_points))

# The class of each kind of fit, by method, beneath "latent_fit": methods
# dispatch on it instead of testing the method.
fit_kinds <- c(sampling = "latent_sampling", optimizing = "latent_mode",
               vb = "latent_variational")

# The one constructor of a fit. `choice` is the model's choice (see
# choose_model()); `draws_asked` the number of approximate draws asked of
# the optimiser (0 for none); `kernel` the curve's (see check_kernel()).
new_latent_fit <- function(result, data, model, method, call, choice = NULL,
                           draws_asked = 0, priors = NULL, trend = NULL,
                           kernel = new_kernel()) {
  fit <- structure(list(stanfit = result, data = data, model = model,
                        method = method, call = call, choice = choice,
                        kernel = kernel),
                   class = c(fit_kinds[[method]], "latent_fit"),
                   draws_asked = draws_asked)
  fit$priors <- priors
  # Only a fit with a trend holds one.
  fit$trend <- trend
  if (method == "optimizing" && model_table[[model]]$collapsed) {
    fit$stanfit <- mode_with_conditional_mean(fit)
  }
  fit
}

# A collapsed model's `interval` is a draw given the hyperparameters; at
# the mode, the summary of the curve is its conditional mean there.
mode_with_conditional_mean <- function(fit) {
  result <- fit$stanfit
  names <- interval_names(fit$data$T)
  par <- result$par
  t <- as.vector(fit$data$t)
  model <- conditional_of(fit, t)
  given <- model$conditional(fit$data, unlist(par[model$parameters]), t,
                             FALSE, trend_given(fit))
  # The trend's coefficients too: their conditional mean there.
  centre <- c(given$beta_mean, given$mean)
  names <- c(trend_names(length(given$beta_mean)), names)
  result$par[names] <- centre
  if (!optimizing_has_draws(result)) result$theta_tilde[1, names] <- centre
  result
}

#' The rstan result inside a fit
#'
#' Returns what rstan returned to [fit_latent()], for rstan's own functions
#' and the packages built on it (bayesplot, shinystan, ...): a `stanfit` for
#' sampling and variational inference, rstan's list (`par`, `value`,
#' `return_code`, `theta_tilde`) for optimisation.
#'
#' @param fit A `latent_fit` from [fit_latent()].
#' @return The rstan result.
#' @export
#' @examples
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' mode <- fit_latent(d, method = "optimizing", seed = 1, refresh = 0)
#' get_stanfit(mode)$par[c("mu", "alpha", "rho")]
get_stanfit <- function(fit) {
  check_fit(fit)
  fit$stanfit
}

check_fit <- function(fit, arg = "fit") {
  if (!inherits(fit, "latent_fit")) {
    abort("`%s` must be a fit from fit_latent() (got %s).", arg,
          describe(fit))
  }
  invisible(fit)
}

# rstan adds log_p only where it made approximate draws.
optimizing_has_draws <- function(result) !is.null(result$log_p)

# Whether the fit holds draws: always for sampling and variational fits, for
# a mode only where rstan made approximate draws.
has_draws <- function(fit) UseMethod("has_draws")
has_draws.latent_fit <- function(fit) TRUE
has_draws.latent_mode <- function(fit) optimizing_has_draws(fit$stanfit)

# What a fit of each kind supports, for the error of a method that needs
# draws called on a mode.
methods_of_mode <- c("print()", "summary()", "plot()", "predict()",
                     "fitted()", "residuals()", "get_stanfit()")

need_draws <- function(fit, method) {
  if (has_draws(fit)) return(invisible(fit))
  asked <- isTRUE(attr(fit, "draws_asked") > 0)
  abort(paste("%s needs posterior draws, but this fit is a posterior mode",
              "alone (method = \"optimizing\"%s). A mode supports %s; for",
              "draws, refit with method = \"sampling\"."),
        method,
        if (asked) ", whose Hessian gave no approximate draws" else "",
        paste(methods_of_mode, collapse = ", "))
}

# The names of the fitted quantities the fit holds, in output order.
fit_variables <- function(fit) {
  intersect(c(kernel_parameters(kernel_of(fit)), trend_names(trend_size(fit)),
              interval_names(fit$data$T)), held_names(fit))
}

# The names of everything the rstan result holds, and its draws x names.
held_names <- function(fit) UseMethod("held_names")
held_names.latent_fit <- function(fit) fit$stanfit@sim$fnames_oi
held_names.latent_mode <- function(fit) names(fit$stanfit$par)

held_draws <- function(fit, variables) UseMethod("held_draws")
# Only the parameters that `variables` name: a long curve's columns would
# cost seconds where three hyperparameters are asked for.
held_draws.latent_fit <- function(fit, variables) {
  held <- intersect(unique(sub("\\[.*$", "", variables)),
                    fit$stanfit@sim$pars_oi)
  if (length(held) == 0L) return(matrix(numeric(0), 0, 0))
  as.matrix(fit$stanfit, pars = held)
}
held_draws.latent_mode <- function(fit, variables) fit$stanfit$theta_tilde

# Draws x variables, chains stacked in order.
fit_draws <- function(fit, variables) {
  draws <- held_draws(fit, variables)
  absent <- setdiff(variables, colnames(draws))
  if (length(absent) > 0L) {
    abort(paste("The fit has no draws of `%s`: it was fitted with `pars`",
                "that leave it out."), absent[1])
  }
  draws[, variables, drop = FALSE]
}

# Iterations x chains x variables, as rstan's as.array() gives them.
fit_draws_array <- function(fit) UseMethod("fit_draws_array")
fit_draws_array.latent_fit <- function(fit) as.array(fit$stanfit)
fit_draws_array.latent_mode <- function(fit) {
  draws <- fit$stanfit$theta_tilde
  array(draws, c(nrow(draws), 1L, ncol(draws)),
        dimnames = list(iterations = NULL, chains = "chain:1",
                        parameters = colnames(draws)))
}

chain_ids <- function(fit) {
  dims <- dim(fit_draws_array(fit))
  rep(seq_len(dims[2]), each = dims[1])
}

# Picks `ndraws` of the draws, evenly spaced over the chains.
draw_rows <- function(n, ndraws) {
  if (is.null(ndraws)) return(seq_len(n))
  check_count(ndraws, "ndraws")
  if (ndraws > n) {
    abort("`ndraws` must be at most %d, the number of draws (got %s).", n,
          format(ndraws))
  }
  unique(round(seq(1, n, length.out = ndraws)))
}

check_no_dots <- function(dots, method) {
  if (length(dots) == 0L) return(invisible())
  name <- names(dots)[1]
  abort("%s is not an argument of %s.",
        if (is.null(name) || name == "") "An unnamed value" else
          sprintf("`%s`", name), method)
}

#' Draws of a fit as arrays, matrices and data frames
#'
#' `as.array()` gives iterations x chains x variables (as rstan's method on a
#' `stanfit`), `as.matrix()` draws x variables with the chains stacked, and
#' `as.data.frame()` the same as a data frame. posterior's `as_draws()`,
#' `as_draws_array()`, `as_draws_df()`, `as_draws_matrix()`,
#' `as_draws_list()` and `as_draws_rvars()` take the fit directly. An
#' optimisation result with approximate draws gives them as one chain.
#'
#' @param x A `latent_fit` from [fit_latent()] with draws.
#' @param row.names,optional Passed to [as.data.frame()].
#' @param ... Passed on by posterior's methods; unused otherwise.
#' @return The draws, one column (or third-dimension slice) per variable,
#'   `lp__` included.
#' @name latent_fit-draws
#' @examples
#' \donttest{
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' fit <- fit_latent(d, chains = 2, iter = 400, seed = 1, refresh = 0)
#' dim(as.array(fit))
#' if (requireNamespace("posterior", quietly = TRUE)) {
#'   posterior::summarise_draws(posterior::as_draws(fit))
#' }
#' }
NULL

#' @rdname latent_fit-draws
#' @export
as.array.latent_fit <- function(x, ...) {
  need_draws(x, "as.array()")
  check_no_dots(list(...), "as.array()")
  fit_draws_array(x)
}

#' @rdname latent_fit-draws
#' @export
as.matrix.latent_fit <- function(x, ...) {
  need_draws(x, "as.matrix()")
  check_no_dots(list(...), "as.matrix()")
  draws <- fit_draws_array(x)
  dims <- dim(draws)
  matrix(draws, dims[1] * dims[2], dims[3],
         dimnames = list(iterations = NULL, parameters = dimnames(draws)[[3]]))
}

#' @rdname latent_fit-draws
#' @export
as.data.frame.latent_fit <- function(x, row.names = NULL, optional = FALSE,
                                     ...) {
  need_draws(x, "as.data.frame()")
  check_no_dots(list(...), "as.data.frame()")
  as.data.frame(as.matrix(x), row.names = row.names, optional = optional)
}

# posterior's converters, each over the same array.
convert_draws <- function(x, converter, ...) {
  need_draws(x, paste0(converter, "()"))
  convert <- getExportedValue("posterior", converter)
  convert(posterior::as_draws_array(fit_draws_array(x)), ...)
}

#' @rdname latent_fit-draws
#' @exportS3Method posterior::as_draws
as_draws.latent_fit <- function(x, ...) {
  convert_draws(x, "as_draws_array", ...)
}

#' @rdname latent_fit-draws
#' @exportS3Method posterior::as_draws_array
as_draws_array.latent_fit <- function(x, ...) {
  convert_draws(x, "as_draws_array", ...)
}

#' @rdname latent_fit-draws
#' @exportS3Method posterior::as_draws_df
as_draws_df.latent_fit <- function(x, ...) {
  convert_draws(x, "as_draws_df", ...)
}

#' @rdname latent_fit-draws
#' @exportS3Method posterior::as_draws_matrix
as_draws_matrix.latent_fit <- function(x, ...) {
  convert_draws(x, "as_draws_matrix", ...)
}

#' @rdname latent_fit-draws
#' @exportS3Method posterior::as_draws_list
as_draws_list.latent_fit <- function(x, ...) {
  convert_draws(x, "as_draws_list", ...)
}

#' @rdname latent_fit-draws
#' @exportS3Method posterior::as_draws_rvars
as_draws_rvars.latent_fit <- function(x, ...) {
  convert_draws(x, "as_draws_rvars", ...)
}
