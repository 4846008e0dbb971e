#' Fit the latent-curve model
#'
#' Fits the Gaussian-process latent-curve model to a data list from
#' [latent_data()] with the No-U-Turn sampler (the default), optimisation or
#' variational inference, and returns rstan's own result, so that `print()`,
#' `summary()`, `rstan::extract()`, 'bayesplot', 'loo' and 'posterior' work on
#' it as on any rstan fit.
#'
#' The prior on the latent vector is centred: its elements are sampled
#' directly rather than through a standardised transform. When the points `t`
#' are close together compared with the length-scale `rho`, that posterior has
#' regions of high curvature where NUTS at rstan's default `adapt_delta` of
#' 0.8 diverges; the default here is 0.95. After sampling, divergent
#' transitions are reported in one warning that says how to refit (it
#' replaces rstan's generic warning about them; rstan's other warnings are
#' left as they are).
#'
#' Progress is printed as rstan prints it; `refresh = 0` silences it.
#'
#' @param data A list from [latent_data()] (a list built by hand is checked
#'   the same way).
#' @param method `"sampling"` for NUTS via [rstan::sampling()],
#'   `"optimizing"` for a posterior mode via [rstan::optimizing()], or `"vb"`
#'   for variational inference via [rstan::vb()].
#' @param chains Number of Markov chains (sampling only).
#' @param iter Iterations per chain, warm-up included, for sampling. For
#'   `"optimizing"` and `"vb"` it is the maximum number of iterations, passed
#'   on only when given, so that rstan's defaults hold otherwise.
#' @param control List of sampler settings (sampling only), merged into
#'   `list(adapt_delta = 0.95)`: `control = list(max_treedepth = 12)` keeps
#'   `adapt_delta` at 0.95, `control = list(adapt_delta = 0.99)` raises it.
#' @param ... Further arguments for the rstan function, such as `warmup`,
#'   `cores`, `seed`, `init`, `refresh` or `pars` for sampling; `seed`,
#'   `init`, `algorithm`, `draws` or `hessian` for optimisation; `seed`,
#'   `init`, `algorithm`, `output_samples` or `tol_rel_obj` for variational
#'   inference. List values of `init` are checked against the model's
#'   parameters (`mu`, `alpha` > 0, `rho` > 0, `interval` of length `T`):
#'   one list per chain for sampling, a single list otherwise. A function
#'   given as `init` is called here, once per chain for sampling (with
#'   `chain_id` when it takes that argument), and its values are checked the
#'   same way and passed on in its place.
#'
#' @section Run arguments: Every argument for rstan is checked before rstan
#'   is called: names it does not take for the method, counts that are not
#'   whole numbers (`iter`, `warmup`, `thin`, `chains`, `cores`, `draws`,
#'   ...), flags that are not `TRUE` or `FALSE`, `init_r` and tolerances
#'   that are not finite and positive, unknown `pars`, `control` settings
#'   and `algorithm`s all stop with an error naming the argument. So does a
#'   run whose draws would not fit in the machine's memory: chains x kept
#'   draws (warm-up included unless `save_warmup = FALSE`) x output columns
#'   x 8 bytes, where the columns are the kept parameters' elements, `lp__`
#'   and six sampler columns. Where the memory size cannot be read (no
#'   `/proc/meminfo` and no 'ps' package), that check is skipped.
#'
#' @section Initial values: Without `init`, sampling and variational
#'   inference start from random values within (-0.5, 0.5) on the
#'   unconstrained scale (`init_r = 0.5`, where rstan's default is 2), so
#'   that `alpha` and `rho` start between 0.6 and 1.65; optimisation starts
#'   from 0 (`mu` = 0, `alpha` = `rho` = 1, `interval` = 0). Wider random
#'   starts can put `rho` several times above the spacing of `t`, where the
#'   prior covariance is numerically singular: a chain started there never
#'   moves (its step size collapses) and the optimiser stalls. Pass `init`
#'   or `init_r` to choose otherwise.
#'
#' @return For `"sampling"` and `"vb"`, the `stanfit` object rstan returns;
#'   for `"optimizing"`, rstan's list with the mode in `par` (and approximate
#'   draws in `theta_tilde` when `draws` > 0).
#' @seealso [latent_summary()], [plot_latent()], [latent_log_lik()]
#' @export
#' @examples
#' x <- window_weights(latent_example$measurements$start,
#'                     latent_example$measurements$end, latent_example$edges)
#' d <- latent_data(latent_example$measurements$y_mean,
#'                  latent_example$measurements$y_sigma, x, latent_example$t)
#' mode <- fit_latent(d, method = "optimizing", seed = 1, refresh = 0)
#' mode$par[c("mu", "alpha", "rho")]
#' \donttest{
#' fit <- fit_latent(d, chains = 2, iter = 1000, seed = 1, refresh = 0)
#' print(fit, pars = c("mu", "alpha", "rho"))
#' }
fit_latent <- function(data, method = c("sampling", "optimizing", "vb"),
                       chains = 4, iter = 2000,
                       control = list(adapt_delta = 0.95), ...) {
  if (!is.character(method) || length(method) < 1L ||
      !method[1] %in% eval(formals(fit_latent)$method)) {
    abort("`method` must be one of \"sampling\", \"optimizing\" or \"vb\".")
  }
  method <- method[1]
  data <- check_model_data(data)
  args <- list(...)
  sampling <- method == "sampling"
  if (sampling) {
    check_named_list(control, "control", "list(adapt_delta = 0.99)")
    args$chains <- chains
    args$iter <- iter
    args$control <- utils::modifyList(list(adapt_delta = 0.95), control)
  } else if (!missing(chains) || !missing(control)) {
    abort("`chains` and `control` apply only to method = \"sampling\".")
  } else if (!missing(iter)) {
    args$iter <- iter
  }
  if (is.null(args[["init"]])) {
    if (method == "optimizing") {
      # rstan's optimizer takes no `init_r`.
      args$init <- 0
    } else if (is.null(args[["init_r"]])) {
      args$init_r <- 0.5
    }
  }
  args <- check_run_args(method, args, data)

  run <- switch(method, sampling = rstan::sampling,
                optimizing = rstan::optimizing, vb = rstan::vb)
  fit <- withCallingHandlers(
    do.call(run, c(list(stanmodels$linRegGP, data = data), args)),
    warning = function(w) {
      if (grepl("divergent transitions after warmup", conditionMessage(w),
                fixed = TRUE)) {
        invokeRestart("muffleWarning")
      }
    })
  if (!sampling) return(fit)
  if (fit@mode == 2L) {
    abort(paste("rstan returned no draws: the sampler did not run",
                "(see its messages above)."))
  }
  warn_divergences(fit)
  fit
}

warn_divergences <- function(fit) {
  if (fit@mode != 0L) return(invisible(NULL))
  message <- divergence_message(
    rstan::get_sampler_params(fit, inc_warmup = FALSE),
    fit@stan_args[[1]]$control$adapt_delta)
  if (!is.null(message)) warning(message, call. = FALSE)
  invisible(message)
}

# The advice names an adapt_delta halfway between the one used and 1, which
# shortens the step size without stepping straight to the slowest setting.
divergence_message <- function(sampler_params, adapt_delta) {
  divergent <- unlist(lapply(sampler_params, function(p) {
    if ("divergent__" %in% colnames(p)) p[, "divergent__"]
  }))
  n_divergent <- sum(divergent)
  if (n_divergent == 0) return(NULL)
  if (is.null(adapt_delta)) adapt_delta <- 0.8
  sprintf(paste(
    "%d of %d transitions after warm-up were divergent (adapt_delta = %s),",
    "so the draws may be biased. Refit with a higher adapt_delta, e.g.",
    "fit_latent(data, control = list(adapt_delta = %s)); if divergences",
    "remain, look for where they occur with",
    "pairs(fit, pars = c(\"mu\", \"alpha\", \"rho\"))."),
    n_divergent, length(divergent), format(adapt_delta),
    format(1 - (1 - adapt_delta) / 2))
}
