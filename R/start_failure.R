# A run that cannot start: rstan says only "Initialization failed." (for
# sampling with several cores or refresh = 0, not even the chains' reasons).
# The reasons are found again by evaluating the model where the chains
# start, and said in the model's terms.

# Starting points evaluated for a random start: enough that a cause that
# stopped all of rstan's 100 attempts per chain shows at most of them.
start_points_tried <- 20L

#' Run rstan, explaining a failure to start
#'
#' @param run The call of rstan, evaluated here.
#' @param model `"marginal"` or `"joint"`.
#' @param data The checked data object.
#' @param args The checked run arguments.
#' @return What `run` returns; a failure to start becomes an error that names
#'   its cause.
#' @noRd
with_start_cause <- function(run, model, data, args) {
  tryCatch(run, error = function(e) {
    message <- conditionMessage(e)
    if (!startsWith(message, "Initialization failed") &&
        !startsWith(message, "rstan returned no draws")) {
      stop(e)
    }
    failures <- start_failures(model, data, args)
    if (is.null(failures)) stop(e)
    abort(start_failure_message(model, data, failures, message))
  })
}

# The chains' starting points on the unconstrained scale, one per row, and
# the model's error at each (NA where it evaluates); NULL when every point
# evaluates.
start_failures <- function(model, data, args) {
  fit <- methods::new(fit_class(model_object(model)), unclass(data), 1L,
                      identity)
  points <- start_points(fit, args)
  errors <- apply(points, 1, function(u) {
    tryCatch({
      value <- fit$log_prob(u, TRUE, TRUE)
      if (is.finite(value) && all(is.finite(attr(value, "gradient")))) {
        NA_character_
      } else {
        "the log density or its gradient is not finite"
      }
    }, error = function(e) conditionMessage(e))
  })
  if (all(is.na(errors))) return(NULL)
  names <- fit$unconstrained_param_names(FALSE, FALSE)
  rho <- exp(points[, match("rho", names)])
  list(errors = errors[!is.na(errors)], tried = length(errors),
       rho = range(rho[!is.na(errors)]))
}

start_points <- function(fit, args) {
  n <- fit$num_pars_unconstrained()
  init <- args$init
  if (is.list(init)) {
    # One list per chain for sampling, a single one otherwise; a list that
    # leaves parameters out cannot be replayed, and its chain is skipped.
    lists <- if (all(vapply(init, is.list, logical(1)))) init else list(init)
    rows <- lapply(lists, function(values) {
      tryCatch(fit$unconstrain_pars(values), error = function(e) NULL)
    })
    rows <- Filter(Negate(is.null), rows)
    if (length(rows) > 0L) return(do.call(rbind, rows))
  }
  if (identical(init, 0) || identical(init, "0")) return(matrix(0, 1L, n))
  radius <- if (is.numeric(init) && init > 0) init else
    if (is.null(args$init_r)) 2 else args$init_r
  # The user's random stream is left as it was.
  if (exists(".Random.seed", globalenv())) {
    seed <- get(".Random.seed", globalenv())
    on.exit(assign(".Random.seed", seed, globalenv()))
  }
  matrix(stats::runif(start_points_tried * n, -radius, radius),
         start_points_tried, n)
}

# A singular prior covariance is said in the model's terms; other causes
# follow rstan's own message.
start_failure_message <- function(model, data, failures, rstan_message) {
  counts <- sort(table(failures$errors), decreasing = TRUE)
  # The model's message without rstan's prefix and doubled spaces.
  reasons <- gsub(" +", " ", trimws(sub("^Exception: ", "", names(counts))))
  shown <- function(x) format(signif(x, 2))
  where <- if (failures$tried == 1L) {
    sprintf("at its starting point (rho = %s)", shown(failures$rho[1]))
  } else {
    sprintf("at %s %d starting points tried like the chains' (rho from %s to %s)",
            if (counts[[1]] == failures$tried) "all" else
              sprintf("%d of the", counts[[1]]),
            failures$tried, shown(failures$rho[1]), shown(failures$rho[2]))
  }
  singular <- grepl("cholesky_decompose", reasons[1], fixed = TRUE) &&
    grepl("not positive definite", reasons[1], fixed = TRUE)
  if (model == "joint" && singular) {
    t <- sort(as.vector(data$t))
    spacing <- if (length(t) > 1L) stats::median(diff(t)) else NA
    return(paste(
      sprintf(paste("The joint model cannot start: %s, its prior covariance",
                    "of `interval` at the points `t` is singular in double",
                    "precision (%s)."), where, reasons[1]),
      sprintf(paste("The points are close together compared with the",
                    "length-scale: their median spacing is %s in the units",
                    "of `t`, where rho's prior expects about 1."),
              format(signif(spacing, 3))),
      paste("The marginal model handles this: fit_latent(data, model =",
            "\"marginal\").")))
  }
  if (failures$tried > 1L) {
    reasons <- sprintf("%s (at %d)", reasons, as.integer(counts))
  }
  sprintf("%s The %s model cannot be evaluated %s: %s.", rstan_message,
          model, where, paste(reasons, collapse = "; "))
}
