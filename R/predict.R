# The latent curve at any points, from its exact Gaussian conditional given
# (mu, alpha, rho) and the data: new points are extra latent points that no
# measurement sees (zero columns of x). The prior covariance K is never
# inverted, so points much closer together than the length-scale are as
# sound as any.

# Mean and variances (or the covariance) of the curve at `points`. As in the
# collapsed model's C++, the smaller space is solved in: with N < T the
# N x N C = x K x' + diag(y_sigma^2), else (or where C is not positive
# definite to working precision, as with tiny y_sigma) the T-space form
# below, which cannot fail. Either gives the covariance as
# K(points, points) - E'E + F'F with the mean mu + `shift`. The kernel is
# the fit's, with `periodic` the parameters it adds (alpha_periodic,
# rho_periodic for the sum). A `trend` (trend_given()) is integrated out as
# trend_share() says, from the same parts solved for its columns too; its
# coefficients' conditional mean and covariance come with the result.
latent_conditional <- function(data, mu, alpha, rho, points,
                               covariance = FALSE, trend = NULL,
                               kernel = new_kernel(), periodic = NULL) {
  theta <- c(alpha, rho, periodic)
  prior_variance <- alpha^2 + if (is.null(periodic)) 0 else periodic[1]^2
  k <- function(a, b) kernel_covariance(kernel, theta, a, b)
  residual <- as.vector(data$y_mean) - mu * rowSums(data$x)
  if (!is.null(trend)) {
    x_h <- data$x %*% trend$H
    residual <- cbind(residual - drop(x_h %*% trend$mean), x_h)
  }
  parts <- if (data$N < data$T) {
    n_space_parts(data, k, residual, points)
  }
  if (is.null(parts)) parts <- t_space_parts(data, k, residual, points)
  shift <- as.matrix(parts$shift)
  mean <- mu + shift[, 1]
  share <- list(spread = matrix(0, length(points), 0))
  if (!is.null(trend)) {
    share <- trend_share(shift, parts$gram, trend)
    mean <- mean + share$mean
  }
  out <- if (covariance) {
    list(mean = mean, covariance = k(points, points) -
           crossprod(parts$e) + crossprod(parts$f) + tcrossprod(share$spread))
  } else {
    list(mean = mean, variance = pmax(prior_variance - colSums(parts$e^2), 0) +
           colSums(parts$f^2) + rowSums(share$spread^2))
  }
  if (is.null(trend)) out else
    c(out, share[c("beta_mean", "beta_covariance")])
}

# With C = R'R: E = R'^-1 x K(t, points), so that E'E = K x' C^-1 x K; NULL
# where C cannot be factored. The residual may have several columns; `gram`
# is their C^-1 inner products.
n_space_parts <- function(data, kernel, residual, points) {
  t <- as.vector(data$t)
  x <- data$x
  factor <- tryCatch(chol(x %*% kernel(t, t) %*% t(x) +
                            diag(as.vector(data$y_sigma)^2, data$N)),
                     error = function(e) NULL)
  if (is.null(factor)) return(NULL)
  e <- backsolve(factor, x %*% kernel(t, points), transpose = TRUE)
  w <- backsolve(factor, residual, transpose = TRUE)
  list(shift = crossprod(e, w), e = e, f = matrix(0, 0, length(points)),
       gram = crossprod(w))
}

# The curve as mu + B z + r with K(t, t) = B B' from the pivoted Cholesky
# factor (stopped at the numerical rank, so a singular K gives fewer
# columns), B extended to any point through the pivots kept, and r the
# prior remainder given the curve at those pivots, which no measurement
# sees. Given the data, z is normal with precision M = I + H' S^-1 H,
# H = x B: M has eigenvalues >= 1, so its factor cannot fail however small
# y_sigma is, and nothing of the size of S^-1 is ever subtracted.
t_space_parts <- function(data, kernel, residual, points) {
  t <- as.vector(data$t)
  pivoted <- suppressWarnings(chol(kernel(t, t), pivot = TRUE))
  kept <- seq_len(attr(pivoted, "rank"))
  pivots <- t[attr(pivoted, "pivot")[kept]]
  sigma <- as.vector(data$y_sigma)
  residual <- as.matrix(residual)
  # K of rank 0 (alpha^2 underflows): the curve is mu.
  if (length(kept) == 0L) {
    none <- matrix(0, 0, length(points))
    return(list(shift = matrix(0, length(points), ncol(residual)), e = none,
                f = none, gram = crossprod(residual / sigma)))
  }
  leading <- pivoted[kept, kept, drop = FALSE]
  # B' at the given points, rank x points.
  basis <- function(at) backsolve(leading, kernel(pivots, at), transpose = TRUE)
  # At t itself B' is the factor's leading rows, back in the order of t.
  h <- data$x %*% t(pivoted[kept, order(attr(pivoted, "pivot")),
                            drop = FALSE])
  # R'R = M from the QR factors of [S^-1/2 H; I], without forming H' S^-1 H,
  # whose rounding at tiny y_sigma would swallow the I of the directions
  # that no measurement sees. No pivoting (tol = 0): the columns are
  # independent, through I.
  decomposition <- qr(rbind(h / sigma, diag(1, length(kept))), tol = 0)
  factor <- qr.R(decomposition)
  # The residuals of the stacked least squares give u' C^-1 v as sums of
  # positive terms, without differences.
  stacked <- rbind(residual / sigma, matrix(0, length(kept), ncol(residual)))
  z_mean <- qr.coef(decomposition, stacked)
  e <- basis(points)
  list(shift = crossprod(e, z_mean), e = e,
       f = backsolve(factor, e, transpose = TRUE),
       gram = crossprod(qr.resid(decomposition, stacked)))
}

# A factor F with F'F = S for a positive semi-definite S. The pivoted
# Cholesky factorisation (LAPACK dpstrf) stops at the numerical rank, where
# the largest remaining pivot falls below n * eps * max(diag(S)); the rows
# past it are that rounding-level remainder and are dropped. The conditional
# covariance at points closer than the length-scale is singular to working
# precision, where the plain Cholesky factorisation fails.
psd_factor <- function(s) {
  factor <- suppressWarnings(chol(s, pivot = TRUE))
  rank <- attr(factor, "rank")
  if (rank < nrow(s)) factor[(rank + 1L):nrow(s), ] <- 0
  factor[, order(attr(factor, "pivot")), drop = FALSE]
}

# Each model's conditional of the curve given one draw of its parameters, by
# the name fit_latent() gives the model: a function(fit) of the fit giving
# the parameters it reads from the draws and a function(data, theta,
# points, covariance, trend) that returns list(mean, variance), or
# list(mean, covariance) when asked (with a trend, from trend_given(), also
# beta_mean and beta_covariance, the coefficients' conditional), and `cost`, a function(data) giving the
# floating-point operations of one draw (`factor` once, `per_point` for
# each point), and `joint_cost`, a function(data, n_points) of those a joint
# draw adds; optionally `draws`, a function(hyper, points) giving joint
# draws x points directly (a function(hyper, points, trend)). Models
# without an entry have the exact
# Gaussian-process conditional.
curve_conditionals <- list(basis = function(fit) basis_conditional(fit))

gp_conditional <- function(kernel) list(
  parameters = kernel_parameters(kernel),
  conditional = function(data, theta, points, covariance, trend = NULL) {
    periodic <- if (all(periodic_parameters %in% names(theta))) {
      unname(theta[periodic_parameters])
    }
    latent_conditional(data, theta[["mu"]], theta[["alpha"]], theta[["rho"]],
                       points, covariance = covariance, trend = trend,
                       kernel = kernel, periodic = periodic)
  },
  cost = function(data) {
    n <- data$N
    t <- data$T
    if (n < t) {
      return(c(factor = n * t^2 + n^2 * t + n^3 / 3,
               per_point = n * t + n^2 + exp_flops * t))
    }
    c(factor = t^3 / 3 + exp_flops * t^2 + n * t^2 + 2 * (n + t) * t^2,
      per_point = 2 * t^2 + exp_flops * t)
  },
  # Beyond the pointwise work: the covariance and its factor.
  joint_cost = function(data, n_points) {
    n_points^3 / 3 + n_points^2 * (exp_flops + 2 * data$T)
  })

# An exp() costs about as much as this many multiply-adds.
exp_flops <- 20

# The basis holds only inside its domain: points beyond it take the exact
# conditional, whose refusal then says how to keep to the basis.
conditional_of <- function(fit, points = NULL) {
  entry <- curve_conditionals[[fit$model]]
  exact <- gp_conditional(kernel_of(fit))
  if (is.null(entry)) return(exact)
  plan <- fit$choice$basis
  # A basis the model's rule sized (one point) is not known here.
  if (plan$c == 0 && kernel_has_smooth_part(kernel_of(fit))) return(exact)
  inside <- inside_basis(plan, points, kernel_of(fit))
  if (!all(inside)) {
    outside <- points[!inside][1]
    return(c(exact, list(note = sprintf(paste(
      "; %s lies outside the basis domain %s, so the exact conditional is",
      "used: give such points to fit_latent(..., basis = list(newt =))",
      "to keep to the basis"),
      format(from_model_time(outside, attr(fit$data, "t_scale"))),
      format_range(plan$t_centre + c(-1, 1) * plan$t_half_width)))))
  }
  entry(fit)
}

# Points to predict at, in the model's unit; NULL for the fitted ones.
prediction_points <- function(fit, newt) {
  if (is.null(newt)) return(NULL)
  scale <- attr(fit$data, "t_scale")
  check_vector(to_model_time(newt, scale, "newt"), "newt")
}

# Draws x points: the fit's own draws of `interval` at the fitted points
# (`points` NULL), or, per draw of the model's parameters, either one joint
# draw of the curve at all points or (for pointwise summaries, without a
# points x points factorisation) independent draws at each point from its
# marginal, the trend (its covariates `trend_at` the points) included.
# Nothing is computed before check_prediction() has accepted the cost.
#
# With `summarise` (a function(draws, cores) of draws x points giving a
# table with a row per point), its table instead: for a model whose draws
# come from coefficients, shares of the points are drawn and summarised in
# forked workers on the fit's cores, never all at once.
curve_draws <- function(fit, points, ndraws, joint, what, trend_at = NULL,
                        summarise = NULL) {
  cores <- fit_cores(fit)
  summarised <- summarise
  if (is.null(summarise)) summarised <- function(draws, cores) draws
  trend <- trend_given(fit, points, trend_at)
  if (is.null(points)) {
    draws <- fit_draws(fit, interval_names(fit$data$T))
    rows <- draw_rows(nrow(draws), ndraws)
    check_prediction(what, length(rows), fit$data$T, 0)
    return(summarised(draws[rows, , drop = FALSE], cores))
  }
  model <- conditional_of(fit, points)
  if (!is.null(model$note)) what$remedy <- paste0(what$remedy, model$note)
  hyper <- fit_draws(fit, model$parameters)
  hyper <- hyper[draw_rows(nrow(hyper), ndraws), , drop = FALSE]
  cost <- model$cost(fit$data)
  n <- length(points)
  check_prediction(what, nrow(hyper), n,
                   cost[["factor"]] + n * cost[["per_point"]] +
                     if (joint) model$joint_cost(fit$data, n) else 0,
                   if (joint) 3 * n^2 * 8 else 0)
  if (!is.null(model$coefficients) && !is.null(summarise) && n > 0L) {
    coefficients <- model$coefficients(hyper)
    workers <- max(1L, min(cores, n %/% min_columns_per_worker))
    shares <- split(seq_len(n), ((seq_len(n) - 1L) * workers) %/% max(1L, n))
    parts <- fork_lapply(unname(shares), function(share) {
      summarise(model$evaluate(coefficients, points[share],
                               trend_rows(trend, share)), 1L)
    }, workers)
    return(do.call(rbind, parts))
  }
  if (!is.null(model$draws)) {
    return(summarised(model$draws(hyper, points, trend), cores))
  }
  out <- matrix(NA_real_, nrow(hyper), n)
  for (s in seq_len(nrow(hyper))) {
    given <- model$conditional(fit$data, hyper[s, ], points, joint, trend)
    noise <- stats::rnorm(n)
    out[s, ] <- given$mean + if (joint) {
      drop(crossprod(psd_factor(given$covariance), noise))
    } else {
      sqrt(given$variance) * noise
    }
  }
  summarised(out, cores)
}

# The stated limits of a prediction: its result and working memory within
# the machine's memory, and its work within `Dalvenor.prediction_seconds`
# (default 60) at this machine's speed.
prediction_seconds <- function() {
  limit <- getOption("Dalvenor.prediction_seconds", 60)
  check_scalar(limit, "options(Dalvenor.prediction_seconds)")
  check_positive(limit, "options(Dalvenor.prediction_seconds)")
  limit
}

# Refuses, before any allocation, a prediction of `draws` x `columns` whose
# draws each take `flops` operations and `working` bytes.
check_prediction <- function(what, draws, columns, flops, working = 0,
                             memory = physical_memory()) {
  bytes <- draws * columns * 8 + working
  work <- draws * flops
  seconds <- prediction_seconds()
  # Below this the work is fast on any machine, so it is not measured.
  slowest <- 1e8
  too_long <- work > seconds * slowest && work > seconds * flop_rate()
  too_big <- !is.na(memory) && bytes > memory
  if (!too_long && !too_big) return(invisible(work))
  size <- paste(format(c(draws, columns), big.mark = ",", trim = TRUE,
                       scientific = FALSE), c("draws", what$columns),
                collapse = " x ")
  abort(paste("%s (%s) would take about %s and %s of memory here, beyond",
              "the %s: %s of work (options(Dalvenor.prediction_seconds))%s.",
              "%s."),
        what$name, size, format_seconds(work / flop_rate()),
        format_bytes(bytes), if (is.na(memory)) "limit" else "limits",
        format_seconds(seconds),
        if (!is.na(memory)) {
          sprintf(" and the %s of memory", format_bytes(memory))
        } else "", what$remedy)
}

# Floating-point operations per second of a dense factorisation here,
# measured once per session on a fixed matrix.
machine <- new.env(parent = emptyenv())

flop_rate <- function() {
  if (is.null(machine$flop_rate)) {
    n <- 400
    s <- exp(-outer(seq_len(n), seq_len(n), "-")^2 / 50) + diag(1, n)
    rounds <- 0
    started <- proc.time()[["elapsed"]]
    repeat {
      chol(s)
      rounds <- rounds + 1
      elapsed <- proc.time()[["elapsed"]] - started
      if (elapsed >= 0.05) break
    }
    machine$flop_rate <- rounds * n^3 / 3 / elapsed
  }
  machine$flop_rate
}

format_seconds <- function(seconds) {
  if (seconds < 120) return(sprintf("%s s", format(signif(seconds, 2))))
  if (seconds < 7200) return(sprintf("%s min", format(round(seconds / 60))))
  sprintf("%s h", format(signif(seconds / 3600, 2)))
}

# What each kind of prediction is called in its refusal, and what to do.
prediction_kinds <- list(
  pointwise = list(name = "Pointwise draws of the curve", columns = "points",
                   remedy = "Use fewer points or draws (`ndraws`)"),
  joint = list(name = "Joint draws of the curve", columns = "points",
               remedy = paste("Use fewer points or draws (`ndraws`), or",
                              "predict() for pointwise summaries")),
  measurements = list(name = "Expected measurements",
                      columns = "measurements",
                      remedy = paste("Use fewer rows of `newdata` or draws",
                                     "(`ndraws`)"))
)

#' The latent curve at new points
#'
#' `predict()` summarises the posterior of the latent curve at the points
#' `newt`, which may lie between, beyond or on the fitted points `t` and be
#' as close together as needed. For every posterior draw of `mu`, `alpha` and
#' `rho`, the curve at `newt` has an exact Gaussian conditional given the
#' data (the new points are treated as extra latent points that no
#' measurement sees), and it is drawn from that: the result is the curve's
#' posterior at `newt`, whichever model was fitted. Far from the data the
#' curve reverts to `mu`, with variance `alpha^2`. The summary needs only the
#' conditional mean and variance at each point, so its cost grows linearly
#' with the number of points.
#'
#' `posterior_curve()` returns the draws themselves, jointly over `newt`
#' (each row one curve), for computing any function of the curve; as
#' [posterior_epred()][posterior_epred.latent_fit()] gives the expected
#' measurements, it gives the latent term. Without `newt`, both use the
#' fit's own draws of `interval` at `t`. A joint draw at `P` points
#' factorises a `P` x `P` covariance, about `P^3 / 3` operations for each
#' posterior draw.
#'
#' For a posterior mode without draws, `predict()` gives the conditional
#' distribution at the mode (normal quantiles).
#'
#' For a fit with a trend ([fit_latent()]'s `trend`), the curve includes
#' it, with its coefficients integrated out given each draw: a polynomial
#' trend is computed at `newt`, covariates must be given there as
#' `trend_at`.
#'
#' Draws use R's random-number generator: call [set.seed()] first to repeat
#' them.
#'
#' @section Limits: Before any computation, a prediction whose draws would
#'   not fit in the machine's memory, or whose work would take more than
#'   `getOption("Dalvenor.prediction_seconds", 60)` seconds (at the speed of
#'   a dense factorisation measured once per session), is refused with the
#'   memory and time it would take; lower `ndraws` or the number of points,
#'   or raise the option.
#'
#' @param object A `latent_fit` from [fit_latent()].
#' @param newt Points to give the curve at, of the same kind as the fitted
#'   `t` (numbers, or dates or date-times for a `t` of those); `NULL` for the
#'   fitted points.
#' @param probs Probabilities of the quantiles to report; see
#'   [default_probs()].
#' @param ndraws Number of posterior draws to use, evenly spaced over the
#'   chains; `NULL` for all.
#' @param trend_at For a fit whose trend has covariates and a `newt`: the
#'   covariates at `newt`, a numeric matrix with one row per point and the
#'   trend's columns.
#' @param ... Unused; an argument given here is an error.
#'
#' @return `predict()`: a data frame with one row per point in the order of
#'   `newt`: `t`, `mean`, `sd` and one column per quantile (`q5`, `q50`,
#'   `q95` for the defaults). `posterior_curve()`: a matrix of draws x
#'   points.
#' @seealso [plot.latent_fit()] draws the curve on a fine grid.
#' @export
#' @examples
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' mode <- fit_latent(d, method = "optimizing", seed = 1, refresh = 0)
#' predict(mode, newt = c(10, 10.01, 45))
#' \donttest{
#' fit <- fit_latent(d, chains = 2, iter = 400, seed = 1, refresh = 0)
#' set.seed(1)
#' predict(fit, newt = c(10, 10.01, 45), ndraws = 200)
#' curves <- posterior_curve(fit, newt = seq(0, 40, by = 0.5), ndraws = 100)
#' dim(curves)
#' }
predict.latent_fit <- function(object, newt = NULL, probs = default_probs(),
                               ndraws = NULL, trend_at = NULL, ...) {
  check_no_dots(list(...), "predict()")
  check_probs(probs, "probs")
  points <- prediction_points(object, newt)
  trend <- trend_given(object, points, trend_at)
  data <- object$data
  at <- if (is.null(points)) as.vector(data$t) else points
  if (!has_draws(object)) {
    if (!is.null(ndraws)) {
      abort("`ndraws` applies only to a fit with draws.")
    }
    model <- conditional_of(object, at)
    mode <- object$stanfit$par
    given <- model$conditional(data, mode[model$parameters], at, FALSE,
                               trend)
    table <- normal_summary(given$mean, sqrt(given$variance), probs)
  } else {
    table <- curve_draws(object, points, ndraws, joint = FALSE,
                         prediction_kinds$pointwise, trend_at,
                         function(draws, cores) {
                           draws_summary(draws, probs, cores)
                         })
  }
  data.frame(t = from_model_time(at, attr(data, "t_scale")), table,
             row.names = NULL, check.names = FALSE)
}

#' @rdname predict.latent_fit
#' @export
posterior_curve <- function(object, ...) UseMethod("posterior_curve")

#' @rdname predict.latent_fit
#' @export
posterior_curve.latent_fit <- function(object, newt = NULL, ndraws = NULL,
                                       trend_at = NULL, ...) {
  check_no_dots(list(...), "posterior_curve()")
  need_draws(object, "posterior_curve()")
  unname(curve_draws(object, prediction_points(object, newt), ndraws,
                     joint = TRUE, prediction_kinds$joint, trend_at))
}
