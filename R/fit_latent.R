#' Fit the latent-curve model
#'
#' Fits a Gaussian-process latent-curve model to a data object from
#' [latent_data()] with the No-U-Turn sampler (the default), optimisation or
#' variational inference, and returns a `latent_fit` object: the rstan result
#' with the data, the model and the method that made it.
#'
#' @section Models: The models have the same likelihood, the basis model
#'   up to its approximation; they differ in what the sampler explores and
#'   in their priors.
#'   * `"auto"` (the default) runs the exact marginal model where it is
#'     affordable (at most 100 measurements or cells, or where the basis
#'     would need more than `T / 2` functions) and the basis model
#'     otherwise; [choose_model()] gives the rule. The fit keeps the choice
#'     and its reason (`fit$choice`), which `print()` shows.
#'   * `"marginal"` (`stanmodels$linRegGP_marginal`) integrates
#'     the latent vector out exactly: the sampler explores only `mu`, `alpha`
#'     and `rho`, and every draw of `interval` is an exact draw from its
#'     Gaussian conditional given them and the data. Its priors come from
#'     the data's scale unless stated (see Priors). It converges where the
#'     joint model diverges, also when the points `t` are much closer
#'     together than the length-scale.
#'   * `"joint"` (`stanmodels$linRegGP`, the reference model) samples the `T`
#'     latent values together with `mu`, `alpha` and `rho`. Its priors are
#'     fixed, `mu ~ student_t(1, 0, 10)`, `rho ~ normal(1, 0.25)` and
#'     `alpha ~ normal(2, 0.5)`, which suit a curve that changes over about
#'     one unit of `t` and varies by about 2; `prior` and prior settings
#'     other than these are an error rather than silently ignored. Its
#'     posterior is funnel-shaped when the points are close together
#'     compared with `rho`, where NUTS diverges; keep it for comparison with
#'     the reference.
#'   * `"basis"` (`stanmodels$linRegGP_basis`) is the marginal model with
#'     the Gaussian process replaced by its reduced-rank (Hilbert-space)
#'     basis expansion: its cost per gradient does not depend on `N` or `T`,
#'     so it suits long series. The number of basis functions `M` and the
#'     boundary factor `c` come from the 1 % and 99 % quantiles of the `rho`
#'     prior (see [choose_model()]), or from `basis`; a prior too wide for
#'     at most 2000 functions is an error. Its priors are the marginal
#'     model's. After sampling, a warning says when the posterior of `rho`
#'     leaves the length-scales the basis represents and the likelihood
#'     under a wider basis differs by more than 0.1 at the extreme draws of
#'     `rho`. [predict()][predict.latent_fit()] uses the basis at points
#'     within the range of `t` and of `basis$newt`, and the exact
#'     conditional beyond.
#'
#' @section Priors: The marginal model's default priors are set from the
#'   data's scale when the data object is made ([latent_priors()] says how):
#'   `rho` in the units of `t` between the finest spacing of the points and
#'   their span, `alpha` and `mu` on the scale of the measurements. Prior
#'   settings stated in [latent_data()] replace them, and `prior` replaces
#'   either: `prior = latent_priors(rho = inv_gamma(5, 120))`. The fit keeps
#'   the priors it used: [prior_summary()][prior_summary.latent_fit()] lists
#'   them, and `print()` shows them.
#'
#' @section Trend: `trend` puts a trend in the curve's mean, for the
#'   marginal and basis models: `1` a line and `2` a quadratic in `t` (in
#'   the units of `(t - centre) / half-span` of the points, so that the
#'   columns are well conditioned; dates work alike), or a numeric matrix
#'   with one row per point `t` holding covariates (a known forcing, ...;
#'   its column names name the coefficients). `mu` stays the intercept, so
#'   no column may be constant or collinear with the others. The
#'   coefficients `beta[1]`, ... have normal priors (see [latent_priors()]'s
#'   `beta`) and are integrated out exactly with the curve: the sampler
#'   still explores only `mu`, `alpha` and `rho`, and each draw holds an
#'   exact joint draw of `beta` and of the curve `interval`, which includes
#'   the trend. [predict()][predict.latent_fit()] gives the curve with its
#'   trend at new points, for covariates at the `trend_at` given there.
#'
#' @section Methods: For `"optimizing"` the fit holds the posterior mode; with
#'   the marginal model, the mode of (`mu`, `alpha`, `rho`) and the
#'   conditional mean of `interval` there. `draws` > 0 adds rstan's
#'   approximate draws from a normal approximation at the mode (when its
#'   Hessian is negative definite; otherwise a warning says so and the fit
#'   holds the mode alone). `"vb"` gives draws from rstan's variational
#'   approximation.
#'
#' @section Diagnostics: After sampling, one warning collects what went wrong
#'   (divergent transitions, transitions at the maximum tree depth, chains
#'   with a low E-BFMI, R-hat above 1.01, bulk or tail effective sample size
#'   below 100 per chain, a chain whose draws never changed) and names the
#'   likely causes in this model and what to do. It replaces rstan's own
#'   warnings about these. For every marginal-model fit with draws, a
#'   warning also says when the posterior median of `alpha` or `rho` lies outside its prior's
#'   central 98 %, a prior-data conflict, in the units of the data, and how
#'   to set the prior.
#'
#' @section Initial values: Without `init`, the marginal model starts on
#'   the data's scale: `mu` at its prior's location, `alpha` and `rho` at
#'   their priors' medians, each chain a little apart from the others (by up
#'   to half a prior scale in `mu` and a factor of 1.65 in `alpha` and
#'   `rho`). The joint model's sampling and variational inference start from
#'   random values within (-0.5, 0.5) on the unconstrained scale
#'   (`init_r = 0.5`, where rstan's default is 2), so that `alpha` and `rho`
#'   start between 0.6 and 1.65, and its optimisation from 0 (`mu` = 0,
#'   `alpha` = `rho` = 1, `interval` = 0): wider random starts can put `rho`
#'   several times above the spacing of `t`, where its prior covariance is
#'   numerically singular. A number `init` > 0 means random starts within
#'   (-`init`, `init`) on the unconstrained scale, as rstan's help says
#'   (rstan itself would use 2), for sampling and variational inference; the
#'   optimiser takes no random radius, so there it is an error.
#'
#' Progress is printed as rstan prints it; `refresh = 0` silences it.
#'
#' @param data An object from [latent_data()] (a list built by hand is
#'   checked the same way).
#' @param model `"auto"` to choose between the exact and the basis model,
#'   `"marginal"` for the collapsed model, `"joint"` for the reference model
#'   or `"basis"` for the basis-function model (see Models).
#' @param method `"sampling"` for NUTS via [rstan::sampling()],
#'   `"optimizing"` for a posterior mode via [rstan::optimizing()], or `"vb"`
#'   for variational inference via [rstan::vb()].
#' @param chains Number of Markov chains (sampling only).
#' @param iter Iterations per chain, warm-up included, for sampling. For
#'   `"optimizing"` and `"vb"` it is the maximum number of iterations, passed
#'   on only when given, so that rstan's defaults hold otherwise.
#' @param cores Number of chains run in parallel (sampling only), at most one
#'   per chain. The default is `getOption("mc.cores")` when set, and
#'   otherwise the cores available to the session as
#'   [parallelly::availableCores()] counts them (which respects the limits of
#'   schedulers and of `R CMD check`). Use `cores = 1` to run the chains one
#'   after another in this R process.
#' @param control List of sampler settings (sampling only), merged into
#'   `list(adapt_delta = 0.95)`: `control = list(max_treedepth = 12)` keeps
#'   `adapt_delta` at 0.95, `control = list(adapt_delta = 0.99)` raises it.
#' @param prior Priors from [latent_priors()] for the marginal model, in
#'   place of the data object's (see Priors); `NULL` keeps those.
#' @param kernel The covariance of the curve for the marginal and basis
#'   models: `"se"` (squared exponential, the default: smooth curves),
#'   `"matern32"` or `"matern52"` (Matern, rougher: once or twice
#'   differentiable), `"periodic"` (a cycle of length `period`, `alpha`
#'   its magnitude and `rho` its roughness, a ratio without units), or
#'   `c("se", "periodic")`, their sum, whose periodic part has its own
#'   `alpha_periodic` and `rho_periodic` (priors in [latent_priors()]). The
#'   joint model takes `"se"` only. The basis model expands the Matern
#'   kernels by their spectral densities, which fall slowly, so they need
#'   many more functions than `"se"` (and `model = "auto"` takes the exact
#'   model more often), and a periodic part by its series of harmonics,
#'   as many as the 1 % quantile of its `rho` prior needs (see
#'   [choose_model()]).
#' @param period The length of one cycle of a periodic kernel, in the units
#'   of `t` (for dates, in the unit `t_unit` of [latent_data()]: `period =
#'   365.25` for a yearly cycle of daily data). Required for periodic kernels, and
#'   refused for the others.
#' @param basis Settings of the basis model, a list with any of `newt`
#'   (points where the curve will be predicted, of the kind of `t`: they
#'   widen the basis domain before the basis is built), `M` (the number of
#'   basis functions, at most 2000) and `c` (the boundary factor, above 1),
#'   in place of the rule's; see [choose_model()].
#' @param trend `0` for a constant mean (the default), `1` for a linear
#'   and `2` for a quadratic trend in `t`, or a numeric matrix of
#'   covariates with one row per point; see Trend. Not for the joint model.
#' @param ... Further arguments for the rstan function, such as `warmup`,
#'   `seed`, `init`, `refresh` or `pars` for sampling; `seed`, `init`,
#'   `algorithm`, `draws` or `hessian` for optimisation; `seed`, `init`,
#'   `algorithm`, `output_samples` or `tol_rel_obj` for variational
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
#'   and `algorithm` values all stop with an error naming the argument.
#'   So do `constrained = FALSE`, `as_vector = FALSE` and `test_grad = TRUE`,
#'   which give no fit; a run that could not finish (`control$max_treedepth`
#'   above 15, a `control$stepsize` so small that a full tree spans less
#'   than 0.01 of the unconstrained parameters, `iter` above 1,000,000 for
#'   `"vb"`, `history_size` above `iter`), with its cost; and a run whose
#'   draws would not fit in the machine's memory: chains x kept
#'   draws (warm-up included unless `save_warmup = FALSE`) x output columns
#'   x 8 bytes, where the columns are the kept parameters' elements, `lp__`
#'   and six sampler columns. Where the memory size cannot be read (no
#'   `/proc/meminfo` and no 'ps' package), that check is skipped.
#'
#' @return An object of class `latent_fit`: a list with `stanfit` (rstan's
#'   result: a `stanfit` for `"sampling"` and `"vb"`, rstan's list with `par`
#'   and `theta_tilde` for `"optimizing"`; [get_stanfit()] returns it),
#'   `data` (the `latent_data` object), `model`, `method`, `call` and
#'   `priors` (a [latent_priors()] object) and `choice` (from
#'   [choose_model()]: the model, why, and for the basis model its `M` and
#'   `c`) and `kernel` (its name and `period`; `format()` gives the text
#'   that `print()` shows). Its
#'   methods: [print()][print.latent_fit()], [summary()][summary.latent_fit()],
#'   [plot()][plot.latent_fit()], [predict()][predict.latent_fit()],
#'   [posterior_epred()][posterior_epred.latent_fit()],
#'   [posterior_predict()][posterior_predict.latent_fit()],
#'   [log_lik()][log_lik.latent_fit()], [loo()][loo.latent_fit()],
#'   `pp_check()`, `as.array()`, `as.matrix()`, `as.data.frame()` and
#'   posterior's `as_draws()` family.
#' @seealso [latent_data()], [summary.latent_fit()], [plot.latent_fit()],
#'   [predict.latent_fit()]
#' @importFrom parallelly availableCores
#' @export
#' @examples
#' x <- window_weights(latent_example$measurements$start,
#'                     latent_example$measurements$end, latent_example$edges)
#' d <- latent_data(latent_example$measurements$y_mean,
#'                  latent_example$measurements$y_sigma, x, latent_example$t)
#' mode <- fit_latent(d, method = "optimizing", seed = 1, refresh = 0)
#' mode
#' \donttest{
#' fit <- fit_latent(d, chains = 2, iter = 400, seed = 1, refresh = 0)
#' fit
#' }
fit_latent <- function(data, model = c("auto", "marginal", "joint", "basis"),
                       method = c("sampling", "optimizing", "vb"),
                       chains = 4, iter = 2000,
                       cores = getOption("mc.cores",
                                         parallelly::availableCores()),
                       control = list(), prior = NULL, basis = list(),
                       trend = 0, kernel = "se", period = NULL, ...) {
  call <- match.call()
  asked <- match_choice(model, "model")
  method <- match_choice(method, "method")
  data <- as_latent_data(data)
  kernel <- check_kernel(kernel, period, asked)
  # Every model that "auto" may choose takes the marginal model's priors.
  model <- if (asked == "auto") "marginal" else asked
  if (!model_table[[model]]$collapsed && !identical(trend, 0)) {
    abort(paste("The joint model has a constant mean, so `trend` must be 0;",
                "use model = \"marginal\" or \"basis\" for a trend."))
  }
  trend <- latent_trend(trend, data)
  priors <- with_trend_priors(fit_priors(data, model, prior, kernel), data,
                              trend, prior)
  check_priors(data, model, prior)
  dots <- list(...)
  starts <- if (is.null(model_table[[model]]$priors)) priors
  if (method == "sampling") {
    args <- sampling_args(data, chains, iter, cores, control, dots, starts)
  } else {
    check_sampling_only(c(chains = !missing(chains), cores = !missing(cores),
                          control = !missing(control)))
    build <- switch(method, optimizing = optimizing_args, vb = vb_args)
    args <- build(data, if (!missing(iter)) iter, dots, starts)
  }
  args <- check_run_args(method, args, data, model = model, kernel = kernel,
                         trend_size = if (is.null(trend)) 0L else
                           ncol(trend$H))
  choice <- choose_model(data, priors, asked, basis,
                         seed = if (is_number(args$seed)) args$seed else 1L,
                         kernel = kernel, trend = trend)
  model <- choice$model
  if (!is.null(starts) && is.null(args$init) && is.null(args$init_r)) {
    # Made once the run's size is known to fit: they are valid as made.
    args$init <- if (method == "sampling") {
      scaled_inits(starts, sampling_setting(args, "chains"))
    } else {
      scaled_inits(starts, 1L)[[1]]
    }
  }
  stan_data <- model_data(data, priors, model, choice, trend, kernel)
  result <- with_start_cause(run_rstan(model_object(model), method,
                                       stan_data, args),
                             model, stan_data, args)
  fit <- new_latent_fit(result, data, model, method, call, choice,
                        draws_asked = if (is.null(args$draws)) 0 else
                          args$draws, priors = priors, trend = trend,
                        kernel = kernel)
  if (method == "sampling") attr(fit, "cores") <- args$cores
  report_fit(fit)
  fit
}

# What the model reads: the data object with the fit's priors and trend in
# place of its own prior and trend entries (every data object holds them),
# the kernel's entries for the collapsed models, and what the model reads
# after them.
model_data <- function(data, priors, model = "marginal", choice = NULL,
                       trend = NULL, kernel = new_kernel()) {
  entries <- utils::modifyList(unclass(data), c(
    prior_entries(priors), trend_entries(trend, priors, data$T)))
  if (model_table[[model]]$collapsed) {
    entries <- c(entries, kernel_entries(kernel, priors))
  }
  more <- model_table[[model]]$more_data
  if (is.null(more)) entries else c(entries, more(data, choice))
}

# `given`: for each argument that only sampling takes, whether it was given.
check_sampling_only <- function(given) {
  if (any(given)) {
    abort(paste("`chains`, `cores` and `control` apply only to",
                "method = \"sampling\"."))
  }
}

model_object <- function(model) {
  object <- stanmodels[[model_table[[model]]$stanmodel]]
  if (is.null(object)) {
    abort("The %s model is not part of this build of Dalvenor.", model)
  }
  object
}

# One constant for the sampler's target acceptance rate: the joint model's
# curvature needs more than rstan's 0.8.
default_adapt_delta <- 0.95

# match.arg(): the default is the first choice, and a unique start of one
# names it; anything else is check_choice()'s error.
match_choice <- function(value, arg) {
  choices <- eval(formals(sys.function(sys.parent()))[[arg]])
  if (identical(value, choices)) return(choices[1])
  matched <- if (is.character(value) && length(value) == 1L) {
    choices[startsWith(choices, value)]
  }
  if (length(matched) == 1L && nzchar(value)) return(matched)
  check_choice(value, arg, choices)
}

# The joint model's priors are fixed: a stated setting that differs from
# them would be ignored without a word. The marginal model takes the
# settings, and needs them to make proper priors; its constructor says so
# too, but rstan would only print that and return no draws.
check_priors <- function(data, model, prior) {
  settings <- names(reference_settings)
  if (is.null(model_table[[model]]$priors)) {
    # Only the settings of priors that `prior` leaves in place.
    from_settings <- unlist(setting_groups[setdiff(names(setting_groups),
                                                   names(prior))])
    improper <- c(mu_df = data$mu_df < 1, mu_sd = data$mu_sd <= 0,
                  rho_sd = data$rho_sd <= 0, alpha_sd = data$alpha_sd <= 0)
    improper <- improper[names(improper) %in% from_settings]
    if (any(improper)) {
      name <- names(improper)[improper][1]
      abort(paste("The marginal model needs proper priors, so `%s` must be",
                  "%s (got %s)."), name,
            if (name == "mu_df") ">= 1" else "positive",
            format(data[[name]]))
    }
    return(invisible(data))
  }
  changed <- settings[!mapply(identical_setting, unclass(data)[settings],
                              reference_settings)]
  if (length(changed) > 0L) {
    abort(paste("The joint model's priors are fixed, so `%s` must be %s",
                "(got %s); use model = \"marginal\" to set priors."),
          changed[1], format(reference_settings[[changed[1]]]),
          format(data[[changed[1]]]))
  }
  invisible(data)
}

# rstan's arguments, one builder per method. Random starts are narrower than
# rstan's (see Initial values); rstan's optimiser takes no `init_r`, so it
# starts from 0.
sampling_args <- function(data, chains, iter, cores, control, dots,
                          starts) {
  check_named_list(control, "control", "list(adapt_delta = 0.99)")
  dots <- if (is.null(starts)) default_init(dots, init_r = 0.5) else
    default_init(dots)
  # More cores than chains would only start idle workers; values that are no
  # numbers are left for check_run_args() to name.
  if (is_number(cores) && is_number(chains)) cores <- min(cores, chains)
  c(list(chains = chains, iter = iter, cores = cores,
         control = utils::modifyList(
           list(adapt_delta = default_adapt_delta), control)),
    dots)
}

optimizing_args <- function(data, iter, dots, starts) {
  if (!is.null(iter)) dots$iter <- check_count(iter, "iter")
  init <- dots[["init"]]
  if (is_number(init) && init != 0) {
    abort(paste("`init` = %s asks for random starts within (-%s, %s), which",
                "rstan's optimiser cannot take; pass 0, \"random\", a",
                "function or a list of values."),
          format(init), format(init), format(init))
  }
  if (is.null(starts)) default_init(dots, init = 0) else default_init(dots)
}

vb_args <- function(data, iter, dots, starts) {
  if (!is.null(iter)) dots$iter <- check_count(iter, "iter")
  if (is.null(starts)) default_init(dots, init_r = 0.5) else default_init(dots)
}

# check_run_args() checks a given `init`, calling an init function once per
# chain. rstan reads a number other than 0 as random starts of its own
# radius, 2, whatever the number: here it is that radius, as rstan's help
# says.
default_init <- function(dots, ...) {
  init <- dots[["init"]]
  if (is_number(init) && init > 0) {
    if (!is.null(dots[["init_r"]])) {
      abort(paste("`init` = %s and `init_r` both give the radius of random",
                  "starts; pass one of them."), format(init))
    }
    dots$init <- "random"
    dots$init_r <- init
  }
  if (!is.null(dots[["init"]]) || !is.null(dots[["init_r"]])) return(dots)
  utils::modifyList(dots, list(...))
}

run_rstan <- function(object, method, data, args) {
  run <- switch(method, sampling = rstan::sampling,
                optimizing = rstan::optimizing, vb = rstan::vb)
  if (method == "optimizing" && isTRUE(args$draws > 0)) {
    # rstan reports a failed Cholesky factor of the Hessian through try();
    # report_fit() says what it means instead.
    sink <- file(nullfile(), "w")
    old <- options(try.outFile = sink)
    on.exit({
      options(old)
      close(sink)
    })
  }
  data <- unclass(data)
  result <- withCallingHandlers({
    forked <- if (method == "sampling") sample_forked(object, data, args)
    if (is.null(forked)) do.call(run, c(list(object, data = data), args)) else
      forked
  }, warning = function(w) {
    if (is_sampler_warning(conditionMessage(w))) {
      invokeRestart("muffleWarning")
    }
  })
  if (is.list(result) && isTRUE(result$no_draws) ||
      method != "optimizing" && result@mode == 2L) {
    abort(paste("rstan returned no draws: the sampler did not run",
                "(see its messages above)."))
  }
  result
}
