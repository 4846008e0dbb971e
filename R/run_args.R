# Run arguments of rstan::sampling(), rstan::optimizing() and rstan::vb(),
# checked before rstan sees them: rstan passes most of them on to C++
# unchecked, where a bad value ends in an unreadable error, a hang or a
# crash (an infinite `init_r` overflows the stack).

# rstan stores run sizes in C ints.
max_int <- .Machine$integer.max

# Each check takes the value and the name the user knows it by.
count_arg <- function(x, arg) check_whole(x, arg, lower = 1)
whole_arg <- function(lower) function(x, arg) check_whole(x, arg, lower)
one_of_arg <- function(choices) function(x, arg) check_choice(x, arg, choices)

# For the "(got ...)" part: a single number or flag as itself, "(got NA)".
shown <- function(x) {
  if ((is.numeric(x) || is.logical(x)) && length(x) == 1L) {
    format(x)
  } else {
    describe(x)
  }
}

is_number <- function(x) {
  is.numeric(x) && is_plain_vector(x) && length(x) == 1L && is.finite(x)
}

check_whole <- function(x, arg, lower) {
  if (!is_number(x)) {
    abort("`%s` must be a single finite number (got %s).", arg, shown(x))
  }
  check_scalar(x, arg, lower = lower, whole = TRUE)
  if (x > max_int) {
    abort("`%s` must be <= %d (got %s).", arg, max_int, format(x))
  }
  invisible(x)
}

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

flag_arg <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort("`%s` must be TRUE or FALSE (got %s).", arg, shown(x))
  }
  invisible(x)
}

check_choice <- function(x, arg, choices) {
  if (!is.character(x) || length(x) != 1L || !x %in% choices) {
    quoted <- sprintf("\"%s\"", choices)
    last <- length(quoted)
    abort("`%s` must be one of %s or %s (got %s).", arg,
          paste(quoted[-last], collapse = ", "), quoted[last],
          if (is.character(x) && length(x) == 1L) sprintf("\"%s\"", x)
          else shown(x))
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
    test_grad = flag_arg, enable_random_init = flag_arg,
    append_samples = flag_arg, obfuscate_model_name = flag_arg,
    check_unknown_args = flag_arg
  )),
  optimizing = c(shared_run_args, list(
    algorithm = one_of_arg(c("LBFGS", "BFGS", "Newton")),
    hessian = flag_arg, as_vector = flag_arg, draws = whole_arg(0),
    constrained = flag_arg, importance_resampling = flag_arg,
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
    output_samples = count_arg, adapt_iter = count_arg,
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
#' @return `args`, with the values of an `init` function in its place.
#' @noRd
check_run_args <- function(method, args, data, memory = physical_memory()) {
  if (length(args) > 0L &&
      (is.null(names(args)) || anyNA(names(args)) || any(names(args) == ""))) {
    abort("Every argument for %s must be named.", rstan_function[[method]])
  }
  twice <- names(args)[duplicated(names(args))]
  if (length(twice) > 0L) abort("`%s` is given twice.", twice[1])
  check_run_list(args, run_arg_checks[[method]], NULL,
                 sprintf("an argument of %s", rstan_function[[method]]))
  sizes <- parameter_sizes(data$T)
  if (!is.null(args$pars)) check_pars(args$pars, names(sizes))
  if (method == "sampling") check_iterations(args)
  if (!is.null(args$init)) {
    chains <- if (method == "sampling") sampling_setting(args, "chains")
    args$init <- check_init(args$init, data$T, chains)
  }
  check_memory(method, args, sizes, memory)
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
