# A trend in the curve's mean: polynomial columns in t or covariates given
# per point, whose coefficients `beta` the collapsed models integrate out
# exactly with the curve (normal priors add H B H' to its covariance) and
# draw jointly with it.

# The polynomial trends by degree, and what print() calls them.
trend_degrees <- c(linear = 1L, quadratic = 2L)

# The trend a fit asks for, at the fitted points: NULL for `trend = 0`,
# else a `latent_trend` holding the T x P columns H (never the constant: mu
# is the intercept), their names and, for a polynomial, the centre and
# half-span of t that make its columns u = (t - centre) / half_span and
# u^2, well conditioned whatever the units of t.
latent_trend <- function(trend, data) {
  points <- as.vector(data$t)
  if (is.numeric(trend) && is_plain_vector(trend) && length(trend) == 1L &&
      !is.na(trend) && trend %in% c(0, trend_degrees)) {
    if (trend == 0) return(NULL)
    span <- range(points)
    half <- diff(span) / 2
    if (!(half > 0)) {
      abort(paste("`trend` = %d needs at least two distinct points `t`",
                  "(there is one)."), trend)
    }
    out <- list(kind = "polynomial", degree = as.integer(trend),
                centre = mean(span), half_span = half,
                names = c("u", "u^2")[seq_len(trend)])
    out$H <- polynomial_columns(out, points)
    return(check_trend_columns(structure(out, class = "latent_trend"),
                               data))
  }
  if (!is.matrix(trend) || !is.numeric(trend)) {
    abort(paste("`trend` must be 0 (a constant mean), 1 (linear in t), 2",
                "(quadratic) or a numeric matrix of covariates with one row",
                "per point (got %s)."),
          if (is.numeric(trend) && length(trend) == 1L) format(trend) else
            describe(trend))
  }
  check_covariates(trend, data$T, "trend", "`t` has")
  names <- colnames(trend)
  if (is.null(names)) names <- sprintf("covariate %d", seq_len(ncol(trend)))
  out <- structure(list(kind = "covariates", names = names,
                        H = unname(matrix(as.numeric(trend), nrow(trend)))),
                   class = "latent_trend")
  check_trend_columns(out, data)
}

polynomial_columns <- function(trend, points) {
  u <- (points - trend$centre) / trend$half_span
  outer(u, seq_len(trend$degree), `^`)
}

# A covariate matrix: `rows` rows, at least one column, every entry finite.
check_covariates <- function(m, rows, arg, against) {
  if (ncol(m) == 0L) abort("`%s` must have at least one column.", arg)
  if (nrow(m) != rows) {
    abort("`%s` must have one row per point (it has %d; %s %d).", arg,
          nrow(m), against, rows)
  }
  bad <- which(!is.finite(m), arr.ind = TRUE)
  if (nrow(bad) > 0L) {
    abort("`%s` must be finite (row %d, column %d is %s).", arg, bad[1, 1],
          bad[1, 2], format(m[bad[1, 1], bad[1, 2]]))
  }
  invisible(m)
}

# The columns with the constant must be linearly independent: otherwise mu
# and the coefficients are not identified, only their prior separates them.
check_trend_columns <- function(trend, data) {
  design <- cbind(1, trend$H)
  scales <- apply(abs(design), 2, max)
  rank <- qr(sweep(design, 2, scales, "/"), tol = 1e-9)$rank
  if (rank < ncol(design)) {
    column <- which(vapply(seq_len(ncol(trend$H)), function(k) {
      qr(design[, seq_len(k + 1L), drop = FALSE] /
           rep(scales[seq_len(k + 1L)], each = nrow(design)),
         tol = 1e-9)$rank < k + 1L
    }, logical(1)))[1]
    abort(paste("`trend` column %d (%s) is collinear with the constant mean",
                "or the columns before it at the %d points; drop it, mu is",
                "the intercept."), column, trend$names[column], data$T)
  }
  trend
}

# The trend's columns at `points` (in the model's unit): from the stored
# centring for a polynomial, else the covariates the caller gives there.
trend_columns_at <- function(trend, points, trend_at) {
  if (trend$kind == "polynomial") {
    if (!is.null(trend_at)) {
      abort(paste("`trend_at` applies only to a trend of covariates; this",
                  "fit's %s trend is computed at any `newt`."),
            names(trend_degrees)[trend$degree])
    }
    return(polynomial_columns(trend, points))
  }
  if (is.null(trend_at)) {
    abort(paste("This fit's trend has covariates (%s), so the curve at",
                "`newt` needs them there: give `trend_at`, a matrix with one",
                "row per point of `newt` and %d columns."),
          paste(trend$names, collapse = ", "), ncol(trend$H))
  }
  if (!is.matrix(trend_at) || !is.numeric(trend_at)) {
    abort("`trend_at` must be a numeric matrix (got %s).",
          describe(trend_at))
  }
  check_covariates(trend_at, length(points), "trend_at", "`newt` has")
  if (ncol(trend_at) != ncol(trend$H)) {
    abort("`trend_at` must have %d columns, as the fit's trend (it has %d).",
          ncol(trend$H), ncol(trend_at))
  }
  unname(matrix(as.numeric(trend_at), nrow(trend_at)))
}

# What the curve's conditionals read of a fit's trend at `points`: H at the
# fitted points, `at` at `points` (NULL: the fitted ones), and the
# coefficients' prior means and sds; NULL without a trend.
trend_given <- function(fit, points = NULL, trend_at = NULL) {
  trend <- fit$trend
  if (is.null(trend)) {
    if (!is.null(trend_at)) {
      abort("`trend_at` applies only to a fit with a trend (this has none).")
    }
    return(NULL)
  }
  if (is.null(points) && !is.null(trend_at)) {
    abort(paste("`trend_at` gives the covariates at `newt`; without `newt`",
                "the fitted points' own are used."))
  }
  prior <- trend_prior_numbers(fit$priors, ncol(trend$H))
  list(H = trend$H,
       at = if (is.null(points)) trend$H else
         trend_columns_at(trend, points, trend_at),
       mean = prior$mean, sd = prior$sd)
}

# A trend's covariates at some of the points only.
trend_rows <- function(trend, rows) {
  if (is.null(trend)) return(NULL)
  trend$at <- trend$at[rows, , drop = FALSE]
  trend
}

# The names of the coefficients' draws, in output order.
trend_names <- function(n) sprintf("beta[%d]", seq_len(n))

trend_size <- function(fit) if (is.null(fit$trend)) 0L else ncol(fit$trend$H)

# Default priors of the coefficients, on the data's scale as mu's are
# (default_priors()): normal(0, 2.5 s / sd(column)), so that each column
# may move the curve by a few of the data's spreads across the points.
trend_default_priors <- function(data, trend) {
  spread <- curve_scale(data$y_mean, data$x)$spread
  priors <- lapply(seq_len(ncol(trend$H)), function(k) {
    column <- trend$H[, k]
    sd <- stats::sd(column)
    if (!isTRUE(sd > 0)) sd <- max(abs(column))
    normal(0, 2.5 * spread / sd)
  })
  stats::setNames(priors, trend_names(length(priors)))
}

# The coefficients' priors: the defaults, or `prior$beta` (one normal() for
# every coefficient, or a list of one per coefficient), each with its
# source.
trend_priors <- function(data, trend, prior) {
  given <- if (!is.null(prior)) prior$beta
  if (is.null(trend)) {
    if (!is.null(given)) {
      abort(paste("`prior` sets `beta`, the trend's coefficients, but the fit",
                  "has no trend; give `trend` as well."))
    }
    return(NULL)
  }
  n <- ncol(trend$H)
  if (is.null(given)) return(with_source(trend_default_priors(data, trend),
                                         "data"))
  if (inherits(given, "latent_prior")) given <- rep(list(given), n)
  if (length(given) != n) {
    abort(paste("`beta` must be one normal() prior for every coefficient or",
                "a list of %d (got %d)."), n, length(given))
  }
  stats::setNames(unclass(with_source(given, "user")), trend_names(n))
}

# `priors` with the trend's coefficients' priors (from `prior`, else the
# defaults) added unless they are there already.
with_trend_priors <- function(priors, data, trend, prior = NULL) {
  if (is.null(trend) && is.null(prior$beta)) return(priors)
  if (!is.null(trend) && all(trend_names(ncol(trend$H)) %in% names(priors))) {
    return(priors)
  }
  structure(c(unclass(priors), trend_priors(data, trend, prior)),
            class = "latent_priors")
}

# The coefficients' prior means and sds, from the fit's priors.
trend_prior_numbers <- function(priors, n) {
  chosen <- priors[trend_names(n)]
  list(mean = vapply(chosen, function(p) p$location, numeric(1),
                     USE.NAMES = FALSE),
       sd = vapply(chosen, function(p) p$scale, numeric(1),
                   USE.NAMES = FALSE))
}

# What the collapsed models read of the trend: P, the T x P H and the
# coefficients' prior means and sds; P = 0 without a trend.
trend_entries <- function(trend, priors, n_points) {
  if (is.null(trend)) {
    return(list(P = 0L, H = matrix(0, n_points, 0L), beta_mean = numeric(0),
                beta_sd = numeric(0)))
  }
  prior <- trend_prior_numbers(priors, ncol(trend$H))
  list(P = ncol(trend$H), H = trend$H, beta_mean = as.array(prior$mean),
       beta_sd = as.array(prior$sd))
}

# The line print() gives a trend: the terms added to mu.
format_trend <- function(trend, scale) {
  terms <- paste(sprintf("beta[%d] %s", seq_along(trend$names), trend$names),
                 collapse = " + ")
  if (trend$kind == "covariates") {
    return(sprintf("Trend: covariates in the mean, mu + %s", terms))
  }
  # A date's centre may fall between days, so it is shown as a time.
  centre <- if (scale$kind == "numeric") format(signif(trend$centre, 6)) else
    format(as.POSIXct(trend$centre * time_units[[scale$unit]],
                      origin = "1970-01-01",
                      tz = if (is.null(scale$tz)) "UTC" else scale$tz))
  sprintf("Trend: %s, mu + %s with u = (t - %s) / %s",
          names(trend_degrees)[trend$degree], terms, centre,
          paste0(format(signif(trend$half_span, 4)),
                 if (scale$kind != "numeric") paste0(" ", scale$unit)))
}

# The trend's share of the curve's conditional given one draw of (mu,
# alpha, rho), from the parts of the curve without it: `shift` holds A r0
# and A x H (points x (1 + P)), `gram` [r0, x H]' C0^-1 [r0, x H], where C0
# is the covariance of y without the trend and r0 the residual less x H
# beta_mean. Given y, beta is normal with precision B^-1 + (x H)' C0^-1 x H
# and mean beta_mean + V (x H)' C0^-1 r0, and the curve at the points is
# mu + A r0 + H_* beta_mean + L (beta - beta_mean) plus the curve's own
# conditional spread, L = H_* - A x H. Returns the mean added, the factor
# F with F F' the covariance added, and beta's conditional mean and
# covariance.
trend_share <- function(parts_shift, gram, trend) {
  n <- length(trend$mean)
  keep <- 1L + seq_len(n)
  precision <- diag(1 / trend$sd^2, n) + gram[keep, keep, drop = FALSE]
  factor <- chol(precision)
  delta <- backsolve(factor, forwardsolve(t(factor), gram[keep, 1L]))
  lift <- trend$at - parts_shift[, keep, drop = FALSE]
  list(mean = drop(trend$at %*% trend$mean + lift %*% delta),
       spread = t(backsolve(factor, t(lift), transpose = TRUE)),
       beta_mean = trend$mean + delta,
       beta_covariance = chol2inv(factor))
}

# `beta` of latent_priors(): a normal() or a list of them.
check_beta_priors <- function(beta) {
  single <- inherits(beta, "latent_prior")
  priors <- if (single) list(beta) else beta
  ok <- is.list(priors) && length(priors) > 0L &&
    all(vapply(priors, function(p) {
      inherits(p, "latent_prior") && p$family == "normal"
    }, logical(1)))
  if (!ok) {
    abort(paste("`beta` must be a normal() prior or a list of them, one per",
                "coefficient of the trend (got %s)."),
          if (inherits(beta, "latent_prior")) format(beta) else
            describe(beta))
  }
  beta
}
