# Run arguments of rstan::sampling(), rstan::optimizing() and rstan::vb(),
# checked before rstan sees them: rstan passes most of them on to C++
# unchecked, where a bad value ends in an unreadable error, a hang or a
# crash (an infinite `init_r` overflows the stack).

# Each check takes the value and the name the user knows it by.
count_arg <- function(x, arg) check_whole(x, arg, lower = 1)
whole_arg <- function(lower) function(x, arg) check_whole(x, arg, lower)
one_of_arg <- function(choices) function(x, arg) check_choice(x, arg, choices)

# A finite number above 0 (`strict`) or from 0 up.
from_zero_arg <- function(strict) function(x, arg) {
  if (!is_number(x) || x < 0 || (strict && x == 0)) {
    abort("`%s` must be a finite number %s 0 (got %s).", arg,
          if (strict) ">" else ">=", shown(x))
  }
  invisible(x)
}
positive_arg <- from_zero_arg(strict = TRUE)
non_negative_arg <- from_zero_arg(strict = FALSE)

# Between 0 and 1; `open` excludes both ends.
fraction_arg <- function(open) function(x, arg) {
  if (!is_number(x) || x < 0 || x > 1 || (open && (x == 0 || x == 1))) {
    abort("`%s` must be a number %s 0 and 1 (got %s).", arg,
          if (open) "strictly between" else "between", shown(x))
  }
  invisible(x)
}

# A flag that a fit can only be made with at `value`; `reason` says why.
fixed_flag_arg <- function(value, reason) function(x, arg) {
  flag_arg(x, arg)
  if (x != value) {
    abort("`%s = %s` does not apply to fit_latent(): %s", arg, format(x),
          reason)
  }
  invisible(x)
}

path_arg <- function(x, arg) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || x == "") {
    abort("`%s` must be a file name (got %s).", arg, describe(x))
  }
  invisible(x)
}

# `show_messages` is a flag or the file that takes the messages.
messages_arg <- function(x, arg) {
  if (is.character(x)) path_arg(x, arg) else flag_arg(x, arg)
}

chain_id_arg <- function(x, arg) {
  if (!is.numeric(x) || !is_plain_vector(x) || length(x) == 0L) {
    abort("`%s` must be whole numbers >= 1 (got %s).", arg, describe(x))
  }
  for (i in seq_along(x)) count_arg(x[i], sprintf("%s[%d]", arg, i))
  if (anyDuplicated(x)) {
    abort("`%s` must not repeat a chain (%s appears twice).", arg,
          format(x[anyDuplicated(x)]))
  }
  invisible(x)
}

control_checks <- list(
  adapt_engaged = flag_arg,
  adapt_gamma = positive_arg,
  adapt_delta = fraction_arg(open = TRUE),
  adapt_kappa = positive_arg,
  adapt_t0 = positive_arg,
  adapt_init_buffer = whole_arg(0),
  adapt_term_buffer = whole_arg(0),
  adapt_window = whole_arg(0),
  stepsize = positive_arg,
  stepsize_jitter = fraction_arg(open = FALSE),
  metric = one_of_arg(c("unit_e", "diag_e", "dense_e")),
  int_time = positive_arg,
  max_treedepth = count_arg
)

control_arg <- function(x, arg) {
  check_named_list(x, arg, "list(adapt_delta = 0.99)")
  check_run_list(x, control_checks, arg, "a setting of `control`")
  invisible(x)
}

seed_arg <- function(x, arg) {
  # rstan also takes the seed as a string of digits.
  if (is.character(x) && length(x) == 1L && grepl("^[0-9]+$", x)) {
    x <- as.numeric(x)
  }
  check_whole(x, arg, lower = 0)
}

# The arguments each method takes, with their checks; rstan's defaults hold
# for those not given. NULL marks those that check_run_args() checks itself,
# knowing the model's parameters.
shared_run_args <- list(
  seed = seed_arg, init = NULL, check_data = flag_arg,
  sample_file = path_arg, iter = count_arg, refresh = whole_arg(-max_int),
  verbose = flag_arg
)

run_arg_checks <- list(
  sampling = c(shared_run_args, list(
    algorithm = one_of_arg(c("NUTS", "HMC", "Fixed_param")),
    chains = count_arg, warmup = whole_arg(0), thin = count_arg,
    init_r = positive_arg, pars = NULL, include = flag_arg,
    cores = count_arg, control = control_arg, save_warmup = flag_arg,
    diagnostic_file = path_arg, open_progress = flag_arg,
    show_messages = messages_arg, chain_id = chain_id_arg,
    test_grad = fixed_flag_arg(FALSE, paste(
      "rstan then compares the model's gradients with finite differences",
      "instead of sampling, and returns no draws to fit. For that test, call",
      "rstan::sampling(stanmodels$linRegGP_marginal, data = data,",
      "test_grad = TRUE) (stanmodels$linRegGP for the joint model).")),
    enable_random_init = flag_arg,
    append_samples = flag_arg, obfuscate_model_name = flag_arg,
    check_unknown_args = flag_arg
  )),
  optimizing = c(shared_run_args, list(
    algorithm = one_of_arg(c("LBFGS", "BFGS", "Newton")),
    hessian = flag_arg, draws = whole_arg(0),
    as_vector = fixed_flag_arg(TRUE, paste(
      "the fit's methods read the mode as rstan's named vector. Select from",
      "it by name instead, e.g. get_stanfit(fit)$par[c(\"mu\", \"rho\")].")),
    constrained = fixed_flag_arg(TRUE, paste(
      "rstan would give the draws on the unconstrained scale (log alpha, log",
      "rho) under the names `alpha` and `rho`, which the fit's methods read",
      "as alpha and rho. log(as.matrix(fit)[, c(\"alpha\", \"rho\")]) gives",
      "them on that scale.")),
    importance_resampling = flag_arg,
    save_iterations = flag_arg, init_alpha = positive_arg,
    tol_obj = non_negative_arg, tol_rel_obj = non_negative_arg,
    tol_grad = non_negative_arg, tol_rel_grad = non_negative_arg,
    tol_param = non_negative_arg, history_size = count_arg
  )),
  vb = c(shared_run_args, list(
    algorithm = one_of_arg(c("meanfield", "fullrank")),
    init_r = positive_arg, pars = NULL, include = flag_arg,
    importance_resampling = flag_arg, keep_every = count_arg,
    append_samples = flag_arg, elbo_samples = count_arg, eta = positive_arg,
    adapt_engaged = flag_arg, eval_elbo = count_arg, grad_samples = count_arg,
    # rstan's check of the approximation needs more than one draw.
    output_samples = whole_arg(2), adapt_iter = count_arg,
    tol_rel_obj = positive_arg
  ))
)

rstan_function <- c(sampling = "rstan::sampling()",
                    optimizing = "rstan::optimizing()", vb = "rstan::vb()")

# Checks each element of `values` with the check of its name; `prefix` makes
# the names the user sees (`control$adapt_delta`).
check_run_list <- function(values, checks, prefix, kind) {
  for (name in names(values)) {
    where <- if (is.null(prefix)) name else sprintf("%s$%s", prefix, name)
    if (!name %in% names(checks)) {
      abort("`%s` is not %s (those are %s).", where, kind,
            paste0("`", names(checks), "`", collapse = ", "))
    }
    if (!is.null(checks[[name]])) checks[[name]](values[[name]], where)
  }
  invisible(values)
}

#' Check the run arguments for rstan
#'
#' @param method `"sampling"`, `"optimizing"` or `"vb"`.
#' @param args Named list of the arguments for the rstan function, without
#'   the model and the data.
#' @param data The checked data list, for the model's parameter shapes.
#' @param memory Bytes the draws may take at most; NA skips that check.
#' @param model `"marginal"` or `"joint"`, to time the model's gradient for
#'   the cost of a run that is refused as too long; NULL leaves it out.
#' @param kernel The fit's kernel, whose parameters the run has.
#' @return `args`, with the values of an `init` function in its place.
#' @noRd
check_run_args <- function(method, args, data, memory = physical_memory(),
                           model = NULL, kernel = new_kernel(),
                           trend_size = 0L) {
  if (length(args) > 0L &&
      (is.null(names(args)) || anyNA(names(args)) || any(names(args) == ""))) {
    abort("Every argument for %s must be named.", rstan_function[[method]])
  }
  twice <- names(args)[duplicated(names(args))]
  if (length(twice) > 0L) abort("`%s` is given twice.", twice[1])
  check_run_list(args, run_arg_checks[[method]], NULL,
                 sprintf("an argument of %s", rstan_function[[method]]))
  sizes <- parameter_sizes(data$T, kernel, trend_size)
  if (!is.null(args$pars)) check_pars(args$pars, names(sizes))
  if (method == "sampling") check_iterations(args)
  if (!is.null(args$init)) {
    chains <- if (method == "sampling") sampling_setting(args, "chains")
    args$init <- check_init(args$init, data$T, chains, kernel)
  }
  check_memory(method, args, sizes, memory)
  check_run_length(method, args, data, sizes, memory, model, kernel)
  args
}

# A single NA is rstan's default: all parameters.
check_pars <- function(pars, parameters) {
  if (is.atomic(pars) && length(pars) == 1L && is.na(pars)) {
    return(invisible(pars))
  }
  if (!is.character(pars) || length(pars) == 0L || anyNA(pars)) {
    abort("`pars` must be names of parameters (got %s).", describe(pars))
  }
  unknown <- setdiff(pars, c(parameters, "lp__"))
  if (length(unknown) > 0L) {
    abort("`pars` names no parameter \"%s\" (the model's are %s).",
          unknown[1], paste0("\"", parameters, "\"", collapse = ", "))
  }
  invisible(pars)
}

# rstan's defaults for the sizes of a sampling run.
sampling_setting <- function(args, name) {
  value <- args[[name]]
  if (!is.null(value)) return(value)
  switch(name, chains = 4, iter = 2000, thin = 1,
         warmup = floor(sampling_setting(args, "iter") / 2))
}

check_iterations <- function(args) {
  iter <- sampling_setting(args, "iter")
  warmup <- sampling_setting(args, "warmup")
  thin <- sampling_setting(args, "thin")
  if (warmup >= iter) {
    abort("`warmup` must be less than `iter` (got warmup = %s, iter = %s).",
          format(warmup), format(iter))
  }
  if (thin > iter) {
    abort("`thin` must be at most `iter` (got thin = %s, iter = %s).",
          format(thin), format(iter))
  }
  invisible(args)
}

# Output columns: the kept parameters' elements and lp__, and for sampling
# the sampler's own columns (NUTS writes six).
output_columns <- function(method, args, sizes) {
  pars <- args$pars
  kept <- if (is.null(pars) || (length(pars) == 1L && is.na(pars))) {
    names(sizes)
  } else if (isFALSE(args$include)) {
    setdiff(names(sizes), pars)
  } else {
    intersect(pars, names(sizes))
  }
  sum(sizes[kept]) + 1 + if (method == "sampling") 6 else 0
}

# Draws kept per chain (sampling) or in all (the others), as rstan counts
# them: sampling keeps its warm-up draws unless save_warmup = FALSE.
kept_draws <- function(method, args) {
  if (method == "optimizing") return(max(1, args$draws))
  if (method == "vb") return(1 + if (is.null(args$output_samples)) 1000
                                 else args$output_samples)
  iter <- sampling_setting(args, "iter")
  warmup <- sampling_setting(args, "warmup")
  thin <- sampling_setting(args, "thin")
  saved_warmup <- if (isFALSE(args$save_warmup) || warmup == 0) 0
                  else 1 + (warmup - 1) %/% thin
  1 + (iter - warmup - 1) %/% thin + saved_warmup
}

check_memory <- function(method, args, sizes, memory) {
  factors <- c(chains = if (method == "sampling") {
                 sampling_setting(args, "chains")
               },
               draws = kept_draws(method, args),
               columns = output_columns(method, args, sizes), bytes = 8)
  needed <- prod(factors)
  if (!is.na(memory) && needed > memory) {
    smaller <- switch(method,
                      sampling = "lower `iter` or `chains`, or raise `thin`",
                      optimizing = "lower `draws`",
                      vb = "lower `output_samples`")
    abort("The draws would take %s (%s), more than the %s of memory here; %s.",
          format_bytes(needed),
          paste(format(factors, big.mark = ",", scientific = FALSE, trim = TRUE),
                names(factors), collapse = " x "),
          format_bytes(memory), smaller)
  }
  invisible(needed)
}

format_bytes <- function(bytes) {
  format(structure(bytes, class = "object_size"), units = "auto",
         standard = "SI", digits = 1L)
}

# Physical memory in bytes, or NA where it cannot be read.
physical_memory <- function() {
  if (file.exists("/proc/meminfo")) {
    total <- grep("^MemTotal:", readLines("/proc/meminfo"), value = TRUE)
    kib <- as.numeric(gsub("[^0-9]", "", total))
    if (length(kib) == 1L && !is.na(kib)) return(kib * 1024)
  }
  if (requireNamespace("ps", quietly = TRUE)) {
    return(as.numeric(ps::ps_system_memory()[["total"]]))
  }
  NA_real_
}

# Bounds on the work of a run, where rstan's own bounds let a call run for
# hours or exhaust memory before its first iteration. A transition of NUTS
# takes up to 2^max_treedepth leapfrog steps, one gradient each; rstan's
# default depth is 10.
max_tree_depth <- 15
# A full tree must span this much of the unconstrained parameters, whose
# prior scale is about 1; a step below it makes every transition run to the
# maximum depth while the chain barely moves, and adaptation does not
# recover from it within a usual warm-up.
min_tree_span <- 0.01
# rstan's default is 10,000; a variational fit that has not converged in a
# hundred times that will not converge with more.
max_vb_iter <- 1e6
# L-BFGS reserves one entry (a number and two vector headers) per unit of
# history before its first iteration, and fills one per iteration with two
# vectors of the unconstrained parameters.
lbfgs_entry_bytes <- 40

check_run_length <- function(method, args, data, sizes, memory, model,
                             kernel = new_kernel()) {
  cost <- function(evaluations, factors) {
    seconds <- evaluations * gradient_seconds(model, data, kernel)
    sprintf("%s gradient evaluations (%s)%s", big(evaluations),
            paste(vapply(factors, big, ""), names(factors), collapse = " x "),
            if (is.na(seconds)) "" else
              sprintf(", about %s here", format_duration(seconds)))
  }
  if (method == "sampling") {
    control <- args$control
    depth <- if (is.null(control$max_treedepth)) 10 else control$max_treedepth
    step <- if (is.null(control$stepsize)) 1 else control$stepsize
    run <- c(chains = sampling_setting(args, "chains"),
             iterations = sampling_setting(args, "iter"),
             `leapfrog steps` = 2^depth)
    if (depth > max_tree_depth) {
      abort(paste("`control$max_treedepth` must be at most %d (got %s): a",
                  "transition can take 2^max_treedepth leapfrog steps, so",
                  "this run could take %s. A tree that deep means the step",
                  "size is far too small for the posterior; rstan's default",
                  "depth is 10."),
            max_tree_depth, format(depth), cost(prod(run), run))
    }
    if (step * 2^depth < min_tree_span) {
      abort(paste("`control$stepsize` must be at least %s with",
                  "max_treedepth = %s (got %s): with a smaller step even a",
                  "full tree of %s leapfrog steps spans less than %s of the",
                  "unconstrained parameters, so every transition would take",
                  "all of them while the chain barely moves: %s. rstan's",
                  "default is 1, adapted from there."),
            format(signif(min_tree_span / 2^depth, 2)), format(depth),
            format(step), big(2^depth), format(min_tree_span),
            cost(prod(run), run))
    }
  }
  if (method == "vb" && !is.null(args$iter) && args$iter > max_vb_iter) {
    setting <- function(name, default) {
      if (is.null(args[[name]])) default else args[[name]]
    }
    per_iteration <- setting("grad_samples", 1) +
      setting("elbo_samples", 100) / setting("eval_elbo", 100)
    run <- c(iterations = args$iter, `per iteration` = per_iteration)
    abort(paste("`iter` must be at most %s for method = \"vb\" (got %s): each",
                "iteration takes `grad_samples` + `elbo_samples` /",
                "`eval_elbo` gradient evaluations, so this run could take %s;",
                "rstan's default is 10,000."),
          big(max_vb_iter), format(args$iter), cost(prod(run), run))
  }
  if (method == "optimizing" && !is.null(args$history_size)) {
    history <- args$history_size
    iter <- if (is.null(args$iter)) 2000 else args$iter
    kept <- min(history, iter)
    bytes <- history * lbfgs_entry_bytes + kept * 2 * 8 * sum(sizes)
    if (history > iter || (!is.na(memory) && bytes > memory)) {
      abort(paste("`history_size` must be at most `iter` (%s) and fit in",
                  "memory (got %s): the optimiser keeps one entry per",
                  "iteration, and reserves %s bytes for each before its",
                  "first, here %s; rstan's default is 5."),
            big(iter), format(history), format(lbfgs_entry_bytes),
            format_bytes(history * lbfgs_entry_bytes))
    }
  }
  invisible(args)
}

big <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)

# Seconds per gradient evaluation of the model with these data, timed at the
# unconstrained origin less the cost of calling into the module from R,
# which the samplers do not pay; NA without a model or where it cannot be
# evaluated.
gradient_seconds <- function(model, data, kernel = new_kernel()) {
  if (is.null(model)) return(NA_real_)
  entries <- unclass(data)
  if (model_table[[model]]$collapsed) {
    entries <- c(entries, kernel_entries(kernel, attr(data, "priors")))
  }
  tryCatch({
    fit <- methods::new(fit_class(model_object(model)), entries, 1L,
                        identity)
    u <- numeric(fit$num_pars_unconstrained())
    gradient <- seconds_per_call(function() fit$grad_log_prob(u, TRUE))
    call <- seconds_per_call(function() fit$num_pars_unconstrained())
    max(gradient - call, gradient / 10)
  }, error = function(e) NA_real_)
}

seconds_per_call <- function(f) {
  start <- proc.time()[["elapsed"]]
  n <- 0L
  repeat {
    f()
    n <- n + 1L
    elapsed <- proc.time()[["elapsed"]] - start
    if (elapsed > 0.05 || n == 5000L) break
  }
  max(elapsed, 1e-3) / n
}

format_duration <- function(seconds) {
  units <- c(seconds = 1, minutes = 60, hours = 3600, days = 86400,
             years = 365.25 * 86400)
  unit <- names(units)[max(1L, findInterval(seconds, units))]
  sprintf("%s %s", big(signif(seconds / units[[unit]], 2)), unit)
}
