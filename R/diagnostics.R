# What went wrong in a run, gathered into one warning that names this
# model's likely causes. rstan's own warnings after sampling cover the same
# checks one at a time and with generic advice, so they are muffled.

# Thresholds of Vehtari et al. (2021), "Rank-normalization, folding, and
# localization: an improved R-hat", and rstan's E-BFMI limit.
rhat_limit <- 1.01
ess_per_chain <- 100
bfmi_limit <- 0.2

sampler_warning_starts <- c(
  "There were ", "Examine the pairs() plot", "The largest R-hat is",
  "Bulk Effective Samples Size", "Tail Effective Samples Size")

is_sampler_warning <- function(message) {
  any(startsWith(message, sampler_warning_starts))
}

report_fit <- function(fit) {
  message <- c(run_message(fit), prior_conflict_message(fit),
               basis_check_message(fit))
  if (!is.null(message)) warning(paste(message, collapse = "\n"), call. = FALSE)
  invisible(message)
}

# What went wrong in the run, by kind of fit; NULL for nothing.
run_message <- function(fit) UseMethod("run_message")
run_message.latent_variational <- function(fit) NULL
run_message.latent_sampling <- function(fit) sampling_message(fit)

# A mode fitted with `draws` but without them: rstan could not factor the
# Hessian there, so it made no normal approximation.
run_message.latent_mode <- function(fit) {
  if (!isTRUE(attr(fit, "draws_asked") > 0) || has_draws(fit)) return(NULL)
  paste("The Hessian of the log density at the optimum is not negative",
        "definite, so rstan made no approximate draws and the fit holds the",
        "optimum alone. The optimiser may have stopped short of the mode",
        sprintf("(its return code is %d), or the mode is a saddle point or",
                fit$stanfit$return_code),
        "lies on a flat ridge; for draws, fit with method = \"sampling\".")
}

# The checks after sampling, by name; NULL for a run without problems or a
# run of a sampler without them (Fixed_param). `cores`: forked workers for
# the convergence table.
sampling_diagnostics <- function(stanfit, cores = 1L) {
  params <- rstan::get_sampler_params(stanfit, inc_warmup = FALSE)
  if (!all(vapply(params, function(p) "divergent__" %in% colnames(p),
                  logical(1)))) {
    return(NULL)
  }
  control <- stanfit@stan_args[[1]]$control
  max_depth <- if (is.null(control$max_treedepth)) 10 else
    control$max_treedepth
  sims <- as.array(stanfit)
  variables <- setdiff(dimnames(sims)[[3]], "lp__")
  energy <- vapply(params, function(p) {
    e <- p[, "energy__"]
    if (length(e) > 1L) mean(diff(e)^2) / stats::var(e) else NA_real_
  }, numeric(1))
  watched <- intersect(c(hyperparameters, periodic_parameters), variables)
  if (length(watched) == 0L) watched <- variables
  chain_moved <- apply(sims[, , watched, drop = FALSE], 2,
                       function(draws) any(apply(draws, 2, stats::var) > 0))
  list(transitions = sum(vapply(params, nrow, integer(1))),
       divergent = sum(vapply(params, function(p) sum(p[, "divergent__"]),
                              numeric(1))),
       adapt_delta = if (is.null(control$adapt_delta)) 0.8 else
         control$adapt_delta,
       max_depth = max_depth,
       at_max_depth = sum(vapply(params, function(p) {
         sum(p[, "treedepth__"] >= max_depth)
       }, numeric(1))),
       low_bfmi = which(energy < bfmi_limit),
       convergence = convergence_table(sims, variables, cores),
       stuck = which(!chain_moved),
       watched = watched,
       chains = dim(sims)[2])
}

# R-hat and effective sample sizes of each variable of an iterations x
# chains x variables array. A curve of thousands of cells takes most of a
# minute on one core, so the variables are shared among `cores` forked
# workers where there are enough of them to pay for the forks.
convergence_table <- function(sims, variables, cores = 1L) {
  if (dim(sims)[1] < 2L) {
    na <- rep(NA_real_, length(variables))
    return(data.frame(variable = variables, rhat = na, ess_bulk = na,
                      ess_tail = na))
  }
  # A single chain comes as a vector; rstan's functions take a matrix.
  measures <- list(rhat = rstan::Rhat, ess_bulk = rstan::ess_bulk,
                   ess_tail = rstan::ess_tail)
  of_variables <- function(names) {
    vapply(names, function(v) {
      draws <- as.matrix(sims[, , v, drop = TRUE])
      vapply(measures, function(f) f(draws), numeric(1))
    }, numeric(length(measures)))
  }
  workers <- if (length(variables) >= min_variables_per_worker * 2L) {
    min(cores, length(variables) %/% min_variables_per_worker)
  } else 1L
  shares <- split(variables,
                  ((seq_along(variables) - 1L) * workers) %/% length(variables))
  values <- do.call(cbind, fork_lapply(unname(shares), of_variables, workers))
  data.frame(variable = variables,
             rhat = unname(values["rhat", ]),
             ess_bulk = unname(values["ess_bulk", ]),
             ess_tail = unname(values["ess_tail", ]),
             row.names = NULL, stringsAsFactors = FALSE)
}

# Below this many variables a worker's fork costs more than it saves.
min_variables_per_worker <- 8L

# The cores a fit was run on, for the work done on its draws.
fit_cores <- function(fit) {
  cores <- attr(fit, "cores")
  if (is.numeric(cores) && length(cores) == 1L && cores >= 1) cores else 1L
}

# The problems found, each on its own line, then the likely causes.
sampling_message <- function(fit) {
  found <- sampling_diagnostics(fit$stanfit, fit_cores(fit))
  if (is.null(found)) return(NULL)
  problems <- diagnostic_problems(found)
  if (length(problems) == 0L) return(NULL)
  paste(c("Sampling problems:", paste0("* ", problems),
          "Likely causes in this model, and what to do:",
          paste0("* ", diagnostic_causes(fit, found, names(problems)))),
        collapse = "\n")
}

diagnostic_problems <- function(found) {
  table <- found$convergence
  worst <- function(column, largest) {
    values <- table[[column]]
    at <- if (largest) which.max(values) else which.min(values)
    if (length(at) == 0L) return(list(value = NA, variable = NA))
    list(value = values[at], variable = table$variable[at])
  }
  rhat <- worst("rhat", TRUE)
  bulk <- worst("ess_bulk", FALSE)
  tail <- worst("ess_tail", FALSE)
  ess_limit <- ess_per_chain * found$chains
  c(divergent = if (found$divergent > 0) {
      sprintf(paste("%d of %d transitions after warm-up were divergent",
                    "(adapt_delta = %s), so the draws may be biased."),
              found$divergent, found$transitions, format(found$adapt_delta))
    },
    depth = if (found$at_max_depth > 0) {
      sprintf("%d of %d transitions stopped at the maximum tree depth (%d).",
              found$at_max_depth, found$transitions, found$max_depth)
    },
    stuck = if (length(found$stuck) > 0L) {
      sprintf("%s never moved: all its draws of %s are equal.",
              chain_list(found$stuck), paste(found$watched, collapse = ", "))
    },
    bfmi = if (length(found$low_bfmi) > 0L) {
      sprintf("%s %s an E-BFMI below %s: the sampler explored the energy poorly.",
              chain_list(found$low_bfmi),
              if (length(found$low_bfmi) == 1L) "has" else "have",
              bfmi_limit)
    },
    rhat = if (isTRUE(rhat$value > rhat_limit)) {
      # R-hat compares the halves of each chain, so one chain has some.
      sprintf("The largest R-hat is %s (%s): %s.",
              format(signif(rhat$value, 4)), rhat$variable,
              if (found$chains == 1L) "the two halves of the chain disagree"
              else "the chains disagree")
    },
    ess = if (isTRUE(bulk$value < ess_limit) ||
              isTRUE(tail$value < ess_limit)) {
      sprintf(paste("The smallest bulk ESS is %s (%s) and the smallest tail",
                    "ESS %s (%s), where %d (%d per chain) are needed."),
              format(round(bulk$value)), bulk$variable,
              format(round(tail$value)), tail$variable, ess_limit,
              ess_per_chain)
    })
}

chain_list <- function(chains) {
  if (length(chains) == 1L) return(sprintf("Chain %d", chains))
  sprintf("Chains %s and %d", paste(chains[-length(chains)], collapse = ", "),
          chains[length(chains)])
}

diagnostic_causes <- function(fit, found, problems) {
  data <- fit$data
  # A fit whose `pars` leave rho out says nothing about the length-scale.
  rho <- if ("rho" %in% fit$stanfit@sim$pars_oi) {
    stats::median(as.matrix(fit$stanfit, pars = "rho"))
  }
  t <- sort(as.vector(data$t))
  spacing <- if (length(t) > 1L) stats::median(diff(t))
  span <- diff(range(t))
  joint <- fit$model == "joint"
  y_sd <- if (data$N > 1L) stats::sd(data$y_mean)
  c(if (joint) {
      paste("The joint model samples the latent vector together with mu,",
            "alpha and rho, a funnel-shaped posterior where NUTS diverges",
            "and stalls. The marginal model integrates the latent vector",
            "out exactly: fit_latent(data, model = \"marginal\").")
    },
    if (joint && !is.null(rho) && !is.null(spacing) && rho > 3 * spacing) {
      sprintf(paste("The length-scale rho (median %s) spans %s spacings of",
                    "t (median spacing %s): the joint model's prior",
                    "covariance is then singular in double precision, where",
                    "chains stall."),
              format(signif(rho, 3)), format(signif(rho / spacing, 2)),
              format(signif(spacing, 3)))
    },
    if (!is.null(rho) && !is.null(spacing) && rho < spacing / 2) {
      sprintf(paste("The length-scale rho (median %s) is under half the",
                    "spacing of t (median %s), so neighbouring points are",
                    "nearly independent and the data barely tell the curve",
                    "between them: use a finer grid, or set the prior of",
                    "rho in the units of t (fit_latent()'s `prior`)."),
              format(signif(rho, 3)), format(signif(spacing, 3)))
    },
    if (!is.null(rho) && span > 0 && rho > span) {
      sprintf(paste("The length-scale rho (median %s) exceeds the span of t",
                    "(%s): the curve is nearly flat there and mu and alpha",
                    "trade off. If it should vary within the span, set the",
                    "prior of rho in the units of t (fit_latent()'s",
                    "`prior`)."),
              format(signif(rho, 3)), format(signif(span, 3)))
    },
    if (!is.null(y_sd) && data$alpha_mean > 0 &&
        (y_sd > 5 * data$alpha_mean || y_sd < data$alpha_mean / 5)) {
      sprintf(paste("The measurements vary with sd %s, against a prior of",
                    "alpha normal(%s, %s): rescale y_mean and y_sigma, or",
                    "set alpha_mean and alpha_sd."),
              format(signif(y_sd, 3)), format(data$alpha_mean),
              format(data$alpha_sd))
    },
    if ("divergent" %in% problems) {
      sprintf(paste("Divergences: refit with a higher adapt_delta, e.g.",
                    "control = list(adapt_delta = %s)."),
              format(1 - (1 - found$adapt_delta) / 2))
    },
    if ("stuck" %in% problems) {
      paste("A chain that never moved started where the sampler cannot",
            "leave: give `init` values, or a smaller `init_r`.")
    },
    if (any(c("rhat", "ess") %in% problems)) {
      paste("Low ESS or a high R-hat that remain once the above is",
            "resolved call for more iterations (`iter`).")
    })
}
