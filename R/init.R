# Initial values as rstan takes them: "random", 0 or "0", a radius, a
# function, or named lists of parameter values (one per chain for sampling,
# a single one otherwise). Values are checked against the model's shapes and
# constraints, which the C++ layer would otherwise report less readably.

# The model's parameters and their number of elements; `beta` only with a
# trend.
parameter_sizes <- function(n_points, kernel = new_kernel(), n_trend = 0L) {
  scalars <- kernel_parameters(kernel)
  c(stats::setNames(rep(1L, length(scalars)), scalars),
    if (n_trend > 0L) c(beta = as.integer(n_trend)), interval = n_points)
}

# A function is called here, as rstan would call it (with `chain_id` when it
# has that argument), and its values replace it: rstan then gets exactly the
# values that were checked, not fresh draws of a random function.
check_init <- function(init, n_points, chains = NULL,
                       kernel = new_kernel()) {
  positive <- setdiff(kernel_parameters(kernel), "mu")
  if (is.function(init)) {
    return(init_function_values(init, n_points, chains, positive))
  }
  if (is.character(init) && length(init) == 1L && init %in% c("random", "0")) {
    return(init)
  }
  if (is.numeric(init)) return(check_scalar(init, "init", lower = 0))
  if (!is.list(init)) {
    abort(paste("`init` must be \"random\", 0, a radius, a function or a",
                "list of parameter values (got %s)."), describe(init))
  }
  if (is.null(chains)) {
    return(check_init_values(init, "init", n_points, positive))
  }
  if (length(init) != chains) {
    abort("`init` must hold one list per chain (it has %d; `chains` is %d).",
          length(init), chains)
  }
  for (i in seq_along(init)) {
    check_init_values(init[[i]], sprintf("init[[%d]]", i), n_points,
                      positive)
  }
  init
}

init_function_values <- function(init, n_points, chains, positive) {
  if (is.null(chains)) {
    return(check_init_values(init(), "init()", n_points, positive))
  }
  by_chain <- "chain_id" %in% names(formals(init))
  lapply(seq_len(chains), function(chain) {
    if (by_chain) {
      check_init_values(init(chain_id = chain),
                        sprintf("init(chain_id = %d)", chain), n_points,
                        positive)
    } else {
      check_init_values(init(), "init()", n_points, positive)
    }
  })
}

# `positive`: the parameters bounded below by 0 (beside mu).
check_init_values <- function(values, arg, n_points,
                              positive = c("alpha", "rho")) {
  if (!is.list(values) || is.data.frame(values) ||
      (length(values) > 0L &&
       (is.null(names(values)) || anyNA(names(values)) ||
        any(names(values) == "")))) {
    abort("`%s` must be a named list of parameter values (got %s).", arg,
          describe(values))
  }
  # Which of two entries of one name the model reads is not for us to guess.
  twice <- unique(names(values)[duplicated(names(values))])
  if (length(twice) > 0L) {
    abort("`%s` must name each parameter once (`%s` appears %d times).", arg,
          twice[1], sum(names(values) == twice[1]))
  }
  for (name in intersect(c("mu", positive), names(values))) {
    where <- sprintf("%s$%s", arg, name)
    check_scalar(values[[name]], where)
    if (name != "mu" && values[[name]] <= 0) {
      abort("`%s` must be positive (got %s).", where, format(values[[name]]))
    }
  }
  interval <- values[["interval"]]
  if (!is.null(interval)) {
    check_vector(interval, paste0(arg, "$interval"), n_points, sprintf(
      "must have one value per point (it has %d; `t` has %d).",
      length(interval), n_points))
  }
  values
}

# Starting values on the data's scale for the collapsed models, one list
# per chain: mu at its prior's location, alpha and rho at their priors'
# medians, spread over the chains by up to half a prior scale in mu and a
# factor of e^0.5 in alpha and rho, in a different order for each, so that
# the chains start apart without leaving the region the priors favour.
scaled_inits <- function(priors, chains) {
  offsets <- ((seq_len(chains) - 0.5) / chains - 0.5)
  spread <- function(order) offsets[(order - 1L) %% chains + 1L]
  mu_scale <- priors$mu$scale
  lapply(seq_len(chains), function(chain) {
    start <- list(mu = priors$mu$location + mu_scale * spread(chain),
                  alpha = positive_quantile(priors$alpha, 0.5) *
                    exp(spread(chains + 1L - chain)),
                  rho = positive_quantile(priors$rho, 0.5) *
                    exp(spread(chain + 1L)))
    # The sum kernel's periodic part, where the priors hold it.
    for (name in intersect(periodic_parameters, names(priors))) {
      start[[name]] <- positive_quantile(priors[[name]], 0.5) *
        exp(spread(chain + 2L))
    }
    start
  })
}
