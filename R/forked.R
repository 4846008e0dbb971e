# Work spread over forked R processes where the platform has them: the
# chains of a sampling run, and the convergence table of its columns.

# Whether forked workers serve here: on Unix, and (as rstan decides for its
# own chains) not in a GUI console, whose output forks would lose.
can_fork <- function() {
  .Platform$OS.type == "unix" && (!interactive() || isatty(stdout()))
}

# lapply() over `X` in up to `cores` forked processes, in order; an error in
# a worker is an error here.
fork_lapply <- function(X, FUN, cores) {
  if (cores <= 1L || length(X) <= 1L || !can_fork()) return(lapply(X, FUN))
  # The workers draw no random numbers, so this session's stream stays
  # where it was.
  out <- parallel::mclapply(X, FUN, mc.cores = min(cores, length(X)),
                            mc.preschedule = TRUE, mc.set.seed = FALSE)
  failed <- vapply(out, inherits, logical(1), what = "try-error")
  if (any(failed)) stop(attr(out[[which(failed)[1]]], "condition"))
  out
}

# rstan::sampling() with each chain in its own fork, merged as rstan merges
# them. rstan forks its chains too, but then also builds the model once
# more in this process (for a long series the dense weights alone take
# seconds) and computes R-hat and ESS of every column for warnings that
# report_fit() replaces: for 10,000 columns that doubled the run. NULL
# where rstan's own route is taken instead (one chain or core, no forks, or
# per-chain files and ids, which rstan names itself).
sample_forked <- function(object, data, args) {
  chains <- args$chains
  cores <- args$cores
  own_route <- chains <= 1L || cores <= 1L || !can_fork() ||
    !is.null(args$chain_id) || !is.null(args$sample_file) ||
    !is.null(args$diagnostic_file)
  if (own_route) return(NULL)
  # One seed for all, which rstan offsets by chain_id.
  if (is.null(args$seed)) args$seed <- sample.int(.Machine$integer.max, 1L)
  one_chain <- function(chain) {
    chain_args <- utils::modifyList(args, list(
      chains = 1L, cores = 0L, chain_id = chain, open_progress = FALSE))
    if (is.list(args$init)) chain_args$init <- args$init[chain]
    stanfit_without_model(
      do.call(rstan::sampling, c(list(object, data = data), chain_args)))
  }
  fits <- parallel::mclapply(seq_len(chains), one_chain,
                             mc.preschedule = FALSE,
                             mc.cores = min(chains, cores))
  valid <- vapply(fits, function(f) {
    methods::is(f, "stanfit") && f@mode == 0L
  }, logical(1))
  if (!any(valid)) return(list(no_draws = TRUE))
  if (!all(valid)) {
    failed <- which(!valid)
    warning(sprintf("%s %s failed (see the messages above) and %s left out.",
                    if (length(failed) > 1L) "Chains" else "Chain",
                    paste(failed, collapse = ", "),
                    if (length(failed) > 1L) "are" else "is"), call. = FALSE)
  }
  fit <- rstan::sflist2stanfit(lapply(fits[valid], stanfit_with_model))
  fit@.MISC <- lazy_instance(object, data, as.integer(args$seed))
  fit
}

# rstan's functions that evaluate the model of a fit (log_prob(),
# grad_log_prob(), ...) find it in the fit's environment; it is built when
# one of them first asks. The promise holds only what it needs, so that a
# saved fit holds no copy of the chains.
lazy_instance <- function(object, data, seed) {
  misc <- new.env(parent = emptyenv())
  delayedAssign("stan_fit_instance",
                methods::new(fit_class(object), data, seed, identity),
                assign.env = misc)
  misc
}

# A stanfit that crosses to another process goes without its model and
# sampler instance: their compiled module serialises to megabytes, and the
# receiving process has the model itself (an instance does not survive the
# trip anyway). Anything else passes unchanged.
stanfit_without_model <- function(stanfit) {
  if (!methods::is(stanfit, "stanfit")) return(stanfit)
  methods::slot(stanfit, "stanmodel", check = FALSE) <- NULL
  stanfit@.MISC <- new.env(parent = emptyenv())
  stanfit
}

stanfit_with_model <- function(stanfit) {
  if (!methods::is(stanfit, "stanfit")) return(stanfit)
  methods::slot(stanfit, "stanmodel") <- stanmodels[[stanfit@model_name]]
  stanfit
}
