#' Build the data list the model reads
#'
#' Checks the measurements, the weight matrix and the points, and returns the
#' named list of thirteen entries that the compiled model reads, ready for
#' [fit_latent()] or for `rstan::sampling(stanmodels$linRegGP, data = ...)`.
#' Every problem is reported here, naming the argument and the element, rather
#' than by the C++ layer. The result carries the class `"latent_data"`, so
#' that what reads it later knows it has been checked.
#'
#' The points `t` may come in any order: every output keeps their order
#' (element `j` of the latent vector belongs to `t[j]`), and plots sort them.
#' They may be numbers, dates (`Date`) or date-times (`POSIXct`). Dates and
#' date-times are converted to numbers, counting `t_unit` since 1970-01-01
#' (00:00 UTC), and the scale is kept so that summaries, predictions and plots
#' show dates again. The length-scale `rho` is measured in the same unit.
#'
#' A column of `x` that is all zero is a point that no measurement sees: the
#' model still gives its value there, from the Gaussian-process prior and the
#' points nearby, which is one way to ask for the curve at points between or
#' beyond the measured ones ([predict.latent_fit()] is another). A row that is
#' all zero would be a measurement that depends on no point, and is an error.
#'
#' @param y_mean Numeric vector of the `N` measured values.
#' @param y_sigma Numeric vector of their `N` known standard deviations, all
#'   positive.
#' @param x Numeric matrix with `N` rows and `T` columns: row `n` holds the
#'   weights with which measurement `n` combines the latent values.
#'   [window_weights()] builds it from measurement windows.
#' @param t The `T` points of the latent vector, all distinct (two equal
#'   points make the prior covariance singular), in any order: a numeric,
#'   `Date` or `POSIXct` vector. For windowed measurements, use the midpoints
#'   of the grid cells.
#' @param mu_df,mu_mean,mu_sd,rho_mean,rho_sd,alpha_mean,alpha_sd Prior
#'   settings, `NULL` (the default) where not stated. `mu_df` must be a whole
#'   number of at least 0 and the three sds at least 0. A stated setting
#'   gives its parameter the prior the models have always read from it:
#'   `mu ~ student_t(mu_df, mu_mean, mu_sd)`, `rho ~ normal(rho_mean,
#'   rho_sd)` or `alpha ~ normal(alpha_mean, alpha_sd)`, with the reference
#'   values (`mu_df` 1, `mu_mean` 0, `mu_sd` 10, `rho_mean` 1, `rho_sd` 0.25,
#'   `alpha_mean` 2, `alpha_sd` 0.5) for the other settings of the same
#'   prior. The marginal model needs a proper prior (`mu_df` and the sds
#'   positive). A parameter with no stated setting takes the default prior
#'   from the data's scale described in [latent_priors()]. The joint model's
#'   priors are fixed at the reference values, so [fit_latent()] refuses it
#'   stated settings that differ from them.
#' @param t_unit For dates or date-times `t`, the unit the model counts time
#'   in: `"days"` (the default) or `"weeks"` for dates, and also `"secs"`,
#'   `"mins"` or `"hours"` for date-times. `rho` and its prior are measured
#'   in this unit.
#'
#' @return An object of class `c("latent_data", "list")`: a named list with
#'   `N` and `T` (integers), `y_mean` and `y_sigma` (one-dimensional arrays of
#'   length `N`), `t` (a one-dimensional numeric array of length `T`, in the
#'   model's unit), `x` (a numeric `N` x `T` matrix), the seven prior
#'   settings (`mu_df` an integer), and the marginal model's priors:
#'   `mu_family`, `alpha_family` and `rho_family` (1 normal, 2 Student-t, 3
#'   inverse-gamma) and `mu_prior`, `alpha_prior` and `rho_prior` (df or
#'   shape, location, scale). The priors are also its attribute `"priors"`,
#'   a [latent_priors()] object. The vectors carry a dimension attribute
#'   because rstan passes a plain vector of length one as a scalar; with it, a
#'   single measurement or a single point still reaches the model as a
#'   vector. They behave as ordinary numeric vectors in R.
#'
#' @seealso [window_weights()] for `x` from measurement windows,
#'   [fit_latent()] to fit the model.
#' @export
#' @examples
#' # Three measurements of a latent vector over four points: the first two
#' # are single points, the third averages the last two.
#' x <- rbind(c(1, 0, 0, 0),
#'            c(0, 1, 0, 0),
#'            c(0, 0, 0.5, 0.5))
#' d <- latent_data(y_mean = c(0.3, 0.8, 1.1), y_sigma = c(0.1, 0.1, 0.2),
#'                  x = x, t = c(0.5, 1.5, 2.5, 3.5))
#' str(d)
#'
#' # Dates are counted in days (or weeks) since 1970-01-01:
#' days <- as.Date("2024-03-01") + c(0, 7, 14, 21)
#' latent_data(c(0.3, 0.8, 1.1), c(0.1, 0.1, 0.2), x, days,
#'             t_unit = "weeks")$t
#'
#' # Problems are reported by argument and element:
#' try(latent_data(c(0.3, 0.8, 1.1), c(0.1, 0, 0.2), x, c(0.5, 1.5, 2.5, 3.5)))
latent_data <- function(y_mean, y_sigma, x, t,
                        mu_df = NULL, mu_mean = NULL, mu_sd = NULL,
                        rho_mean = NULL, rho_sd = NULL,
                        alpha_mean = NULL, alpha_sd = NULL, t_unit = NULL) {
  scale <- time_scale(t, t_unit)
  given_t <- t
  t <- to_model_time(t, scale, "t")
  settings <- list(mu_df = mu_df, mu_mean = mu_mean, mu_sd = mu_sd,
                   rho_mean = rho_mean, rho_sd = rho_sd,
                   alpha_mean = alpha_mean, alpha_sd = alpha_sd)
  new_latent_data(y_mean, y_sigma, x, t, scale,
                  settings[!vapply(settings, is.null, logical(1))],
                  given_t = given_t)
}

# The values each prior setting takes when it is not stated: the reference
# model's fixed priors.
reference_settings <- list(mu_df = 1L, mu_mean = 0, mu_sd = 10,
                           rho_mean = 1, rho_sd = 0.25,
                           alpha_mean = 2, alpha_sd = 0.5)

# The checked data object, from points already in the model's unit and the
# prior settings that were stated.
new_latent_data <- function(y_mean, y_sigma, x, t, scale, stated,
                            given_t = t) {
  check_vector(y_mean, "y_mean")
  n <- length(y_mean)
  check_vector(y_sigma, "y_sigma", n, sprintf(
    "must have one element per measurement (it has %d; `y_mean` has %d).",
    length(y_sigma), n))
  check_positive(y_sigma, "y_sigma")
  check_vector(t, "t")
  check_distinct(given_t, "t")
  check_weights(x, n, length(t))

  for (name in names(stated)) {
    check_scalar(stated[[name]], name,
                 lower = if (grepl("_sd$|_df$", name)) 0 else -Inf,
                 whole = name == "mu_df")
  }
  if (!is.null(stated$mu_df) && stated$mu_df > .Machine$integer.max) {
    abort("`mu_df` must be at most %d (got %s).", .Machine$integer.max,
          format(stated$mu_df))
  }
  settings <- utils::modifyList(reference_settings, stated)
  settings$mu_df <- as.integer(settings$mu_df)
  settings[-1] <- lapply(settings[-1], as.numeric)

  y_mean <- as.numeric(y_mean)
  x <- matrix(as.numeric(x), n, length(t))
  t <- as.numeric(t)
  priors <- c(with_source(default_priors(y_mean, x, t), "data"))
  from_settings <- settings_priors(settings)
  for (name in names(setting_groups)) {
    if (any(setting_groups[[name]] %in% names(stated))) {
      priors[[name]] <- structure(from_settings[[name]], source = "user")
    }
  }
  priors <- structure(priors, class = "latent_priors")

  data <- c(list(N = n,
                 T = length(t),
                 y_mean = as.array(y_mean),
                 y_sigma = as.array(as.numeric(y_sigma)),
                 t = as.array(t),
                 x = x),
            settings,
            prior_entries(priors),
            trend_entries(NULL, NULL, length(t)))
  structure(data, class = c("latent_data", "list"), t_scale = scale,
            priors = priors, stated = names(stated))
}

# A changed data object is no longer known to be checked: it becomes a plain
# list, which fit_latent() checks again.

#' @export
`$<-.latent_data` <- function(x, name, value) {
  x <- unclass(x)
  x[[name]] <- value
  x
}

#' @export
`[[<-.latent_data` <- function(x, i, value) {
  x <- unclass(x)
  x[[i]] <- value
  x
}

#' @export
`[<-.latent_data` <- function(x, i, value) {
  x <- unclass(x)
  x[i] <- value
  x
}

# The points as the user gave them (numbers, dates or date-times).
data_points <- function(data) {
  from_model_time(as.vector(data$t), attr(data, "t_scale"))
}

check_distinct <- function(x, arg) {
  dup <- which(duplicated(x))
  if (length(dup) > 0L) {
    abort(paste("`%s` must not contain duplicates, which make the covariance",
                "singular (elements %d and %d are both %s)."),
          arg, match(x[dup[1]], x), dup[1], format(x[dup[1]]))
  }
  invisible(x)
}

check_weights <- function(x, n, n_points) {
  if (!is.matrix(x) || !is.numeric(x)) {
    abort(paste("`x` must be a numeric matrix with one row per measurement",
                "and one column per point (got %s)."), describe(x))
  }
  if (nrow(x) != n) {
    abort(paste("`x` must have one row per element of `y_mean`",
                "(it has %d; `y_mean` has %d)."), nrow(x), n)
  }
  if (ncol(x) != n_points) {
    abort(paste("`x` must have one column per element of `t`",
                "(it has %d; `t` has %d)."), ncol(x), n_points)
  }
  bad <- which(!is.finite(x))
  if (length(bad) > 0L) {
    where <- arrayInd(bad[1], dim(x))
    abort("`x` must be finite (row %d, column %d is %s).",
          where[1], where[2], x[bad[1]])
  }
  blind <- which(rowSums(x != 0) == 0)
  if (length(blind) > 0L) {
    abort(paste("`x` must not have a row of zeros, a measurement of no point",
                "(row %d is all zero)."), blind[1])
  }
  invisible(x)
}

# The entries every data object holds: the shared data block of the models.
data_entries <- function() {
  c("N", "T", "y_mean", "y_sigma", "x", "t", names(reference_settings))
}

# The checked data object. Every data object is checked again, even one of
# class "latent_data": its names and values may have been edited since it
# was made, and the checks cost far less than a fit. Its prior settings
# count as stated when they were stated when it was made or differ from the
# reference values; the unit of `t` is kept.
as_latent_data <- function(data) {
  check_not_fit(data)
  if (!is.list(data) || is.data.frame(data)) {
    abort("`data` must be the list made by latent_data() (got %s).",
          describe(data))
  }
  missing <- setdiff(data_entries(), names(data))
  if (length(missing) > 0L) {
    abort("`data` lacks %s; build it with latent_data().",
          paste0("`", missing, "`", collapse = ", "))
  }
  entries <- unclass(data)
  settings <- entries[names(reference_settings)]
  changed <- names(settings)[!mapply(identical_setting, settings,
                                     reference_settings)]
  # A list made by hand states all its settings.
  stated <- attr(data, "stated")
  stated <- if (is.null(stated)) names(settings) else
    union(intersect(stated, names(settings)), changed)
  scale <- attr(data, "t_scale")
  if (is.null(scale)) scale <- list(kind = "numeric")
  t <- entries$t
  rebuilt <- new_latent_data(entries$y_mean, entries$y_sigma, entries$x,
                             if (is.numeric(t)) as.vector(t) else t, scale,
                             settings[stated])
  for (size in c("N", "T")) {
    given <- data[[size]]
    if (!is.numeric(given) || length(given) != 1L ||
        !isTRUE(given == rebuilt[[size]])) {
      abort("`data$%s` must be %d, the length of `%s` (got %s).", size,
            rebuilt[[size]], if (size == "N") "y_mean" else "t",
            if (is.numeric(given) && length(given) == 1L) format(given)
            else describe(given))
    }
  }
  rebuilt
}

identical_setting <- function(value, reference) {
  is.numeric(value) && length(value) == 1L && isTRUE(value == reference)
}
