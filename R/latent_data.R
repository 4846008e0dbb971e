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
#'   settings (`mu_df` a whole number >= 0, and `mu_sd`, `rho_sd` and
#'   `alpha_sd` >= 0). The marginal model of [fit_latent()] uses them:
#'   `mu ~ student_t(mu_df, mu_mean, mu_sd)`, `rho ~ normal(rho_mean, rho_sd)`
#'   and `alpha ~ normal(alpha_mean, alpha_sd)`, with `alpha` and `rho`
#'   non-negative; it needs proper priors (`mu_df` and the three sds
#'   positive). The joint model reads and checks them but its priors are
#'   fixed at the defaults here, `mu ~ cauchy(0, 10)` (Student-t with 1
#'   degree of freedom), `rho ~ normal(1, 0.25)` and `alpha ~ normal(2, 0.5)`,
#'   so [fit_latent()] refuses other values for it. `rho` is measured in the
#'   units of `t`.
#' @param t_unit For dates or date-times `t`, the unit the model counts time
#'   in: `"days"` (the default) or `"weeks"` for dates, and also `"secs"`,
#'   `"mins"` or `"hours"` for date-times. Choose one in which the curve's
#'   length-scale is about 1, or set the prior on `rho` in that unit.
#'
#' @return An object of class `c("latent_data", "list")`: a named list with
#'   `N` and `T` (integers), `y_mean` and `y_sigma` (one-dimensional arrays of
#'   length `N`), `t` (a one-dimensional numeric array of length `T`, in the
#'   model's unit), `x` (a numeric `N` x `T` matrix) and the seven prior
#'   settings (`mu_df` an integer). The vectors carry a dimension attribute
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
                        mu_df = 1, mu_mean = 0, mu_sd = 10,
                        rho_mean = 1, rho_sd = 0.25,
                        alpha_mean = 2, alpha_sd = 0.5, t_unit = NULL) {
  check_vector(y_mean, "y_mean")
  n <- length(y_mean)
  check_vector(y_sigma, "y_sigma", n, sprintf(
    "must have one element per measurement (it has %d; `y_mean` has %d).",
    length(y_sigma), n))
  check_positive(y_sigma, "y_sigma")
  scale <- time_scale(t, t_unit)
  given_t <- t
  t <- check_vector(to_model_time(t, scale, "t"), "t")
  check_distinct(given_t, "t")
  check_weights(x, n, length(t))

  priors <- list(mu_df = mu_df, mu_mean = mu_mean, mu_sd = mu_sd,
                 rho_mean = rho_mean, rho_sd = rho_sd,
                 alpha_mean = alpha_mean, alpha_sd = alpha_sd)
  for (name in names(priors)) {
    check_scalar(priors[[name]], name,
                 lower = if (grepl("_sd$|_df$", name)) 0 else -Inf,
                 whole = name == "mu_df")
  }
  priors$mu_df <- as.integer(priors$mu_df)
  priors[-1] <- lapply(priors[-1], as.numeric)

  data <- c(list(N = n,
                 T = length(t),
                 y_mean = as.array(as.numeric(y_mean)),
                 y_sigma = as.array(as.numeric(y_sigma)),
                 t = as.array(as.numeric(t)),
                 x = matrix(as.numeric(x), n, length(t))),
            priors)
  structure(data, class = c("latent_data", "list"), t_scale = scale)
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

# The arguments of latent_data() that a data object holds as entries (the
# unit of `t` is an attribute), and all its entries.
data_inputs <- function() setdiff(names(formals(latent_data)), "t_unit")
data_entries <- function() c("N", "T", data_inputs())

# The checked data object: a "latent_data" as it is; a list made by hand is
# rebuilt through latent_data(), so that it is checked as thoroughly.
as_latent_data <- function(data) {
  if (inherits(data, "latent_data")) return(data)
  if (!is.list(data) || is.data.frame(data)) {
    abort("`data` must be the list made by latent_data() (got %s).",
          describe(data))
  }
  missing <- setdiff(data_entries(), names(data))
  if (length(missing) > 0L) {
    abort("`data` lacks %s; build it with latent_data().",
          paste0("`", missing, "`", collapse = ", "))
  }
  rebuilt <- do.call(latent_data, unclass(data)[data_inputs()])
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
