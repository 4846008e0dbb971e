# Priors of the hyperparameters: the families, their defaults from the
# data's scale, and what the collapsed models read.

# The families: their code in the model's data, the names of their three
# numbers (NA where unused) and their quantile function.
prior_families <- list(
  normal = list(code = 1L, numbers = c(NA, "location", "scale"),
                quantile = function(p, prior) {
                  stats::qnorm(p, prior$location, prior$scale)
                },
                cdf = function(q, prior) {
                  stats::pnorm(q, prior$location, prior$scale)
                }),
  student_t = list(code = 2L, numbers = c("df", "location", "scale"),
                   quantile = function(p, prior) {
                     prior$location + prior$scale * stats::qt(p, prior$df)
                   },
                   cdf = function(q, prior) {
                     stats::pt((q - prior$location) / prior$scale, prior$df)
                   }),
  inv_gamma = list(code = 3L, numbers = c("shape", NA, "scale"),
                   quantile = function(p, prior) {
                     prior$scale / stats::qgamma(1 - p, prior$shape)
                   },
                   cdf = function(q, prior) {
                     stats::pgamma(prior$scale / q, prior$shape,
                                   lower.tail = FALSE)
                   })
)

# The families each parameter may take: mu is not bounded below.
parameter_families <- list(mu = c("normal", "student_t"),
                           alpha = c("normal", "student_t", "inv_gamma"),
                           rho = c("normal", "student_t", "inv_gamma"),
                           alpha_periodic = c("normal", "student_t",
                                              "inv_gamma"),
                           rho_periodic = c("normal", "student_t",
                                            "inv_gamma"))

#' Priors of the hyperparameters
#'
#' `normal()`, `student_t()` and `inv_gamma()` state one parameter's prior,
#' and `latent_priors()` collects them for [fit_latent()]'s `prior`
#' argument. A parameter left out keeps its default (see Defaults). `alpha`
#' and `rho` are positive, so `normal(0, s)` and `student_t(df, 0, s)` are
#' half-normal and half-t priors for them; `mu` may be any number and takes
#' `normal()` or `student_t()` only. Locations and scales are in the units of
#' the data: `rho` in the units of `t` (for dates, in units of `t_unit`), `mu` and
#' `alpha` in those of the curve.
#'
#' @section Defaults: For the marginal model, a prior that neither
#'   `latent_priors()` nor the prior settings of [latent_data()] state comes
#'   from the data's scale when the data object is made:
#'   * `rho ~ inv_gamma(shape, scale)` with 1 % of its mass below the finest
#'     scale the points resolve (half their smallest spacing, but at least an
#'     eighth of their mean spacing) and 1 % above the span of `t`. The
#'     inverse-gamma has a light left tail, which keeps `rho` away from
#'     lengths the design cannot resolve, where the likelihood is flat and
#'     the curve would overfit, and a heavy right tail, so that a smooth
#'     curve is not forced to wiggle.
#'   * `alpha ~ normal(0, 2 s)`, half-normal, and
#'     `mu ~ student_t(3, m, 2.5 s)`, where `m` is the median and `s` the
#'     median absolute deviation (else the standard deviation) of the
#'     measurements on the scale of the curve (each `y_mean` divided by its
#'     row sum of `x`).
#'
#'   Priors taken from `y_mean` use the data twice, a known compromise that
#'   keeps them weakly informative in any units. To avoid it, state every
#'   prior with `latent_priors()`: stated priors are used exactly.
#'   [prior_summary()][prior_summary.latent_fit()] lists the priors a fit
#'   used and where each came from. The joint model's priors are fixed
#'   (`mu ~ student_t(1, 0, 10)`, `rho ~ normal(1, 0.25)`,
#'   `alpha ~ normal(2, 0.5)`) whatever the data.
#'
#' @param location,scale,df,shape The family's numbers: a finite location,
#'   and positive, finite degrees of freedom, shape and scale.
#' @param mu,alpha,rho Priors from `normal()`, `student_t()` or
#'   `inv_gamma()`; `NULL` keeps the default.
#' @param beta For a fit with a trend ([fit_latent()]'s `trend`), the
#'   priors of its coefficients: one `normal()` for all, or a list of one
#'   `normal()` per coefficient. Normal priors let the coefficients be
#'   integrated out exactly with the curve. By default each is
#'   `normal(0, 2.5 s / sd(h))`, `s` the data's spread as for `mu` and `h`
#'   the trend's column at the points.
#' @param alpha_periodic,rho_periodic The same for the periodic part of
#'   `kernel = c("se", "periodic")` in [fit_latent()]: its magnitude
#'   (default `normal(0, 2 s)`, as `alpha`'s) and its roughness, a ratio
#'   without units (default an inverse-gamma with 1 % below 0.5, a few
#'   wiggles a cycle, and 1 % above 3, nearly a sinusoid). That is also
#'   `rho`'s default for `kernel = "periodic"`, whose roughness only
#'   `latent_priors(rho = )` sets: the rho settings of [latent_data()] are
#'   a length in the units of `t`. With `kernel = c("se", "periodic")`, the
#'   smooth part takes what the cycle and the trend leave, and its default
#'   `rho` prior has 1 % below a fiftieth of the span of `t` (at least the
#'   finest resolved scale) and 1 % above the span: a tail that falls faster
#'   than the default length-scale prior's, since a smooth part longer than
#'   the span is a trend, which `mu` and the trend already take.
#' @return `normal()`, `student_t()` and `inv_gamma()` a `latent_prior`;
#'   `latent_priors()` a named list of them, of class `latent_priors`.
#' @seealso [fit_latent()], [prior_summary.latent_fit()]
#' @export
#' @examples
#' latent_priors(rho = inv_gamma(5, 120), alpha = normal(0, 2),
#'               mu = student_t(3, 10, 5))
latent_priors <- function(mu = NULL, alpha = NULL, rho = NULL,
                          alpha_periodic = NULL, rho_periodic = NULL,
                          beta = NULL) {
  given <- list(mu = mu, alpha = alpha, rho = rho,
                alpha_periodic = alpha_periodic, rho_periodic = rho_periodic)
  given <- given[!vapply(given, is.null, logical(1))]
  if (!is.null(beta)) given$beta <- check_beta_priors(beta)
  for (name in setdiff(names(given), "beta")) {
    prior <- given[[name]]
    if (!inherits(prior, "latent_prior")) {
      abort(paste("`%s` must be a prior such as normal(0, 1), student_t(3,",
                  "0, 1) or inv_gamma(5, 5) (got %s)."), name,
            describe(prior))
    }
    if (!prior$family %in% parameter_families[[name]]) {
      abort("`%s` cannot take a %s prior: it takes %s.", name, prior$family,
            paste0(parameter_families[[name]], "()", collapse = " or "))
    }
  }
  structure(given, class = "latent_priors")
}

#' @rdname latent_priors
#' @export
normal <- function(location, scale) {
  new_prior("normal", location = location, scale = scale)
}

#' @rdname latent_priors
#' @export
student_t <- function(df, location, scale) {
  new_prior("student_t", df = df, location = location, scale = scale)
}

#' @rdname latent_priors
#' @export
inv_gamma <- function(shape, scale) {
  new_prior("inv_gamma", shape = shape, scale = scale)
}

new_prior <- function(family, ...) {
  numbers <- list(...)
  for (name in names(numbers)) {
    value <- numbers[[name]]
    if (!is.numeric(value) || !is_plain_vector(value) || length(value) != 1L ||
        !is.finite(value)) {
      abort("`%s` of %s() must be a single finite number (got %s).", name,
            family, if (length(value) == 1L && (is.numeric(value) ||
                                                 identical(value, NA)))
              format(value) else describe(value))
    }
    if (name != "location" && value <= 0) {
      abort("`%s` of %s() must be positive for a proper prior (got %s).",
            name, family, format(value))
    }
  }
  structure(c(list(family = family), lapply(numbers, as.numeric)),
            class = "latent_prior")
}

#' @export
format.latent_prior <- function(x, digits = 3, ...) {
  numbers <- unlist(x[setdiff(names(x), "family")])
  sprintf("%s(%s)", x$family, paste(vapply(numbers, function(v) {
    format(signif(v, digits))
  }, character(1)), collapse = ", "))
}

#' @export
print.latent_prior <- function(x, ...) {
  cat(format(x, ...), "\n", sep = "")
  invisible(x)
}

#' @export
print.latent_priors <- function(x, ...) {
  for (name in names(x)) {
    # latent_priors(beta = ) may hold a list, one prior per coefficient.
    prior <- x[[name]]
    shown <- if (inherits(prior, "latent_prior")) format(prior, ...) else
      paste(vapply(prior, format, character(1), ...), collapse = ", ")
    cat(name, " ~ ", shown, "\n", sep = "")
  }
  invisible(x)
}

# The priors of the settings of latent_data(), as the models have always
# read them: mu ~ student_t(mu_df, mu_mean, mu_sd), rho ~ normal(rho_mean,
# rho_sd), alpha ~ normal(alpha_mean, alpha_sd). Unchecked: the settings
# may make an improper prior, which only the marginal model refuses.
settings_priors <- function(settings) {
  list(mu = structure(list(family = "student_t", df = settings$mu_df,
                           location = settings$mu_mean,
                           scale = settings$mu_sd), class = "latent_prior"),
       alpha = structure(list(family = "normal",
                              location = settings$alpha_mean,
                              scale = settings$alpha_sd),
                         class = "latent_prior"),
       rho = structure(list(family = "normal", location = settings$rho_mean,
                            scale = settings$rho_sd),
                       class = "latent_prior"))
}

# The settings of each parameter's prior in latent_data().
setting_groups <- list(mu = c("mu_df", "mu_mean", "mu_sd"),
                       alpha = c("alpha_mean", "alpha_sd"),
                       rho = c("rho_mean", "rho_sd"))

# Defaults from the data's scale (see ?latent_priors).
default_priors <- function(y_mean, x, t) {
  scale <- curve_scale(y_mean, x)
  list(mu = student_t(3, scale$location, 2.5 * scale$spread),
       alpha = normal(0, 2 * scale$spread),
       rho = length_scale_prior(t))
}

# The median and spread (median absolute deviation, else the standard
# deviation) of the measurements on the scale of the curve: each y_mean
# divided by its row sum of x.
curve_scale <- function(y_mean, x) {
  sums <- rowSums(x)
  values <- if (any(sums > 0)) y_mean[sums > 0] / sums[sums > 0] else y_mean
  location <- stats::median(values)
  spread <- stats::mad(values)
  if (!isTRUE(spread > 0)) spread <- stats::sd(values)
  if (!isTRUE(spread > 0)) spread <- max(abs(location), 1)
  list(location = location, spread = spread)
}

# An inverse-gamma with 1 % below the finest resolved scale and 1 % above
# the span of the points.
length_scale_prior <- function(t) {
  bounds <- length_scale_bounds(t)
  inv_gamma_spanning(bounds[["finest"]], bounds[["span"]])
}

# The finest scale the points resolve and their span.
length_scale_bounds <- function(t) {
  span <- diff(range(t))
  if (length(t) < 2L) {
    finest <- 0.1
    span <- 10
  } else {
    finest <- max(min(diff(sort(t))), span / (4 * (length(t) - 1))) / 2
    finest <- min(finest, span / 3)
  }
  c(finest = finest, span = span)
}

# The inverse-gamma with 1 % below `lo` and 1 % above `hi`: 1 / rho is
# gamma, so the ratio of its 99 % and 1 % quantiles fixes the shape, and
# either quantile then the scale.
inv_gamma_spanning <- function(lo, hi) {
  ratio <- function(log_shape) {
    shape <- exp(log_shape)
    log(stats::qgamma(0.99, shape) / stats::qgamma(0.01, shape)) -
      log(hi / lo)
  }
  shape <- exp(stats::uniroot(ratio, c(log(1e-3), log(1e6)),
                              tol = 1e-10)$root)
  inv_gamma(shape, hi * stats::qgamma(0.01, shape))
}

# Quantiles of a prior of a positive parameter (alpha, rho): the family
# truncated at 0, as the models' lower bound makes it.
positive_quantile <- function(prior, p) {
  family <- prior_families[[prior$family]]
  below <- if (prior$family == "inv_gamma") 0 else family$cdf(0, prior)
  family$quantile(below + p * (1 - below), prior)
}

# What the collapsed models read of the priors: `<name>_family` and
# `<name>_prior` = (df or shape, location, scale), 0 where unused.
prior_entries <- function(priors) {
  entries <- list()
  for (name in intersect(names(parameter_families), names(priors))) {
    prior <- priors[[name]]
    family <- prior_families[[prior$family]]
    numbers <- vapply(family$numbers, function(number) {
      if (is.na(number)) 0 else as.numeric(prior[[number]])
    }, numeric(1))
    entries[[paste0(name, "_family")]] <- family$code
    entries[[paste0(name, "_prior")]] <- as.array(unname(numbers))
  }
  entries
}

# The priors a fit of `model` uses: the model's fixed priors, or the data
# object's priors with those stated in `prior` in their place. Each carries
# its source: "data", "user" or "fixed". `arg` names `prior` in errors.
fit_priors <- function(data, model, prior, kernel = new_kernel(),
                       arg = "prior") {
  fixed <- model_table[[model]]$priors
  if (!is.null(fixed)) {
    if (!is.null(prior)) {
      abort(paste("The joint model's priors are fixed, so `prior` must be",
                  "NULL; use model = \"marginal\" to set priors."))
    }
    return(with_source(fixed, "fixed"))
  }
  priors <- attr(data, "priors")
  if (is.null(prior)) return(kernel_priors(priors, data, kernel, prior))
  if (!inherits(prior, "latent_priors")) {
    abort(paste("`%s` must come from latent_priors(), e.g.",
                "latent_priors(rho = inv_gamma(5, 5)) (got %s)."), arg,
          describe(prior))
  }
  # Whole priors are replaced: a family's numbers are not another's. The
  # trend's are the trend's (trend_priors()).
  prior <- prior[setdiff(names(prior), "beta")]
  priors[names(prior)] <- with_source(prior, "user")
  kernel_priors(priors, data, kernel, prior)
}

with_source <- function(priors, source) {
  priors <- lapply(priors, function(p) structure(p, source = source))
  structure(priors, class = "latent_priors")
}

# Where each prior came from, as prior_summary() and print() say it.
source_labels <- c(data = "from the data", user = "set by the user",
                   fixed = "fixed by the model")

#' The priors a fit used
#'
#' The family and numbers of each hyperparameter's prior, in the units of
#' the data, and where each came from: `"data"` (the defaults of
#' [latent_priors()], from the data's scale), `"user"` ([latent_data()]'s
#' prior settings or [fit_latent()]'s `prior`) or `"fixed"` (the joint
#' model's priors).
#'
#' @param object A `latent_fit` from [fit_latent()].
#' @param ... Unused.
#' @return A data frame with one row per parameter: `parameter`, `family`,
#'   `df`, `shape`, `location`, `scale` (`NA` where the family has none),
#'   `source` and `prior` (the prior as text), of class
#'   `latent_prior_summary`, whose `print()` first names the kernel (its
#'   attribute `kernel`).
#' @export
#' @examples
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' mode <- fit_latent(d, method = "optimizing", seed = 1, refresh = 0)
#' prior_summary(mode)
prior_summary.latent_fit <- function(object, ...) {
  check_no_dots(list(...), "prior_summary()")
  structure(priors_table(object$priors), kernel = kernel_of(object),
            class = c("latent_prior_summary", "data.frame"))
}

#' @export
print.latent_prior_summary <- function(x, ...) {
  cat("Kernel: ", format(attr(x, "kernel")), "\n", sep = "")
  print(structure(x, kernel = NULL, class = "data.frame"), ...)
  invisible(x)
}

priors_table <- function(priors) {
  number <- function(prior, name) {
    if (is.null(prior[[name]])) NA_real_ else prior[[name]]
  }
  rows <- lapply(names(priors), function(name) {
    p <- priors[[name]]
    data.frame(parameter = name, family = p$family, df = number(p, "df"),
               shape = number(p, "shape"), location = number(p, "location"),
               scale = number(p, "scale"), source = attr(p, "source"),
               prior = format(p), stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# One line per prior, for print().
format_priors <- function(priors) {
  vapply(names(priors), function(name) {
    sprintf("%s ~ %s (%s)", name, format(priors[[name]]),
            source_labels[[attr(priors[[name]], "source")]])
  }, character(1), USE.NAMES = FALSE)
}
