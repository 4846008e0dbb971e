# The basis-function model from R: which model a fit runs, the basis it
# builds (domain, boundary factor c and number of functions M), and the
# checks of a basis fit.

# The model's rule for c and M (src/include/basis_layout.hpp), which R
# applies itself so that it can choose before any fit: L >= 1.2 S and
# L >= S + b rho_hi; omega_M rho_lo >= k pi / 2, k = 3.5 (4 from N =
# 1000) and b = 2.75 for the se kernel (the Matern kernels' reaches come
# from the C++, basis_reach()); at most 2000 functions.
basis_rule <- list(min_boundary = 1.2, boundary_reach = 2.75,
                   frequency_reach = 3.5, frequency_reach_large = 4,
                   large_N = 1000, max_M = 2000L)

# The rho prior's quantiles whose range the basis must represent, the
# wider ones that bound a pilot's range, and its central half, which the
# basis represents when the pilot finds the data do without the smooth
# part.
basis_quantiles <- c(0.01, 0.99)
pilot_bounds <- c(0.001, 0.999)
prior_central <- c(0.25, 0.75)

# A pilot's alpha below a tenth of its prior's median leaves rho
# unidentified.
negligible_magnitude <- 0.1

# At or below this many measurements or cells the exact model is cheap
# enough (under a millisecond per gradient) that the basis gains little,
# and the choice stays free of a pilot. At T = N = 200 the exact gradient
# already costs about 0.8 ms against 0.1 ms for the basis it needs.
exact_size_limit <- 100L

# Few measurements over many cells still cost the exact model its T x T
# kernel matrices each gradient: 0.3 ms at T = 200 (N = 34) but 3.6 ms at
# T = 730 (N = 60), where a basis takes about 0.05 ms.
exact_cells_limit <- 200L

# A pilot that fixes the rho range runs the basis model with at most this
# many functions, on a domain at most this many half-widths wide.
pilot_max_M <- 256L
pilot_max_c <- 3

# The basis model's own data: the domain of the points (and of the
# prediction points given to the fit), c and M. Without a plan, c = 0 and
# M = 0 leave both to the model's rule.
basis_entries <- function(data, choice = NULL) {
  if (!is.null(choice)) return(choice$basis)
  domain <- basis_domain(data)
  c(domain, list(c = 0, M = 0L))
}

# The centre and half-width S over the points and the prediction points.
basis_domain <- function(data, newt = NULL) {
  t <- range(c(as.vector(data$t), newt))
  list(t_centre = mean(t), t_half_width = diff(t) / 2)
}

# c and M for length-scales in `rho_range` on a domain of half-width S; a
# given c keeps the rule's frequency reach on that domain. `reach` is the
# smooth kernel's (basis_reach()).
basis_size <- function(half_width, rho_range, n, c = NULL,
                       reach = basis_reach(new_kernel())) {
  rule <- basis_rule
  if (is.null(c)) {
    c <- max(rule$min_boundary, 1 + reach$boundary * rho_range[2] /
               half_width)
  }
  k <- if (n >= rule$large_N) reach$frequency_large else reach$frequency
  # A product that lands on an integer up to rounding needs no extra column.
  list(c = c, M = ceiling(k * c * half_width / rho_range[1] * (1 - 1e-12)))
}

# Whether a basis of `M` functions is worth running instead of the exact
# model on `data`.
basis_pays <- function(M, data) M <= basis_rule$max_M && M <= data$T / 2

#' Which model a fit runs
#'
#' `choose_model()` is the rule [fit_latent()] follows for `model = "auto"`:
#' the exact marginal model where it is cheap and accurate, the basis model
#' where the data are large and a basis of modest size represents the
#' length-scales the prior (or a pilot fit) allows.
#'
#' * With at most 100 cells, or at most 100 measurements over at most 200
#'   cells, the exact model: its cost per gradient is below a millisecond
#'   there, and the basis would gain little. More cells cost it T x T
#'   matrices at every gradient however few the measurements.
#' * Otherwise c and M come from the 1 % and 99 % quantiles rho_lo and
#'   rho_hi of the `rho` prior: c = max(1.2, 1 + 2.75 rho_hi / S) and M =
#'   ceiling(3.5 c S / rho_lo) (4 in place of 3.5 from N = 1000), where S is
#'   the half-width of the points and of the prediction points
#'   `basis$newt`. The basis model runs when M is at most T / 2 and at most
#'   2000.
#' * When the prior is too wide for such an M, a pilot (L-BFGS of the basis
#'   model with at most 256 functions) gives the mode of `rho` and the
#'   Laplace sd s of log `rho`; rho_lo and rho_hi become the mode times
#'   exp(-3 s) and exp(3 s), kept within the prior's 0.1 % and 99.9 %
#'   quantiles. Where that range reaches below what the pilot's basis
#'   resolves, a second pilot on the basis the range asks for (a quarter
#'   more functions) gives it again. The pilot fits the fit's trend and
#'   kernel. When its mode of `alpha` is below a tenth of the prior's median,
#'   the data do without the smooth part (as when a periodic part and the
#'   trend explain them) and leave its `rho` to the prior, whose long and
#'   short tails then matter little; rho_lo and rho_hi become the prior's
#'   25 % and 75 % quantiles. If M is still too large, or the pilots fail,
#'   the exact model runs.
#'
#' A forced `model = "basis"` takes c and M from the prior's quantiles (or
#' from `basis$c` and `basis$M`) and is an error when they need more than
#' 2000 functions.
#'
#' @param data An object from [latent_data()].
#' @param priors The priors of the fit, a [latent_priors()] object: the
#'   data object's by default, completed with the kernel's and the trend's
#'   defaults as [fit_latent()] completes them. Other priors are taken as
#'   the `prior` of [fit_latent()].
#' @param model `"auto"`, or the model to run: `"marginal"`, `"joint"` or
#'   `"basis"`.
#' @param basis A list of the basis model's settings, all optional: `newt`,
#'   the points where the curve will be predicted (in the units of `t`),
#'   which widen the domain before the basis is built; `M`, the number of
#'   basis functions; `c`, the boundary factor (above 1).
#' @param seed Seed of the pilot fit.
#' @param kernel,period The fit's kernel and its period, as [fit_latent()]
#'   takes them (the squared exponential by default). The Matern kernels take the same rule
#'   with their own reaches (about 48 and 18 in place of 3.5 for M), and a
#'   periodic part adds 1 + 2 J functions, its J harmonics being those the
#'   1 % quantile of its `rho` prior needs for the series to leave out no
#'   more of the prior variance than the sines of a squared-exponential
#'   part do at the short end of their range (4e-8, or 3e-10 from 1000
#'   measurements); a periodic kernel alone needs no domain.
#' @param trend The fit's trend, as [fit_latent()] takes it (`0`, `1`, `2`
#'   or a matrix of covariates), which the pilot fits with the curve.
#' @return An object of class `latent_model_choice`: a list with `model`,
#'   `reason` (one line, which `print()` of the fit shows), `rho_range` (the
#'   length-scales the basis represents, or `NULL`), `source` (`"prior"`,
#'   `"pilot"` or `"user"`; `"rule"` for a single point, where the model's
#'   own rule sets the domain) and, for the basis model, `basis`, the model's
#'   entries `t_centre`, `t_half_width`, `c` and `M`.
#' @export
#' @examples
#' m <- latent_example$measurements
#' x <- window_weights(m$start, m$end, latent_example$edges)
#' d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)
#' choose_model(d)$reason
choose_model <- function(data, priors = attr(data, "priors"),
                         model = c("auto", "marginal", "joint", "basis"),
                         basis = list(), seed = 1L, kernel = "se",
                         period = NULL, trend = 0) {
  model <- match_choice(model, "model")
  data <- as_latent_data(data)
  basis <- check_basis_settings(basis, data)
  # fit_latent() passes the trend and the kernel it built (NULL for no
  # trend) and its priors. A kernel by name takes the priors fit_latent()
  # would, with `priors` as its `prior` unless they are the data's own.
  if (!is.null(trend) && !inherits(trend, "latent_trend")) {
    trend <- latent_trend(trend, data)
  }
  stated <- NULL
  if (!inherits(kernel, "latent_kernel")) {
    kernel <- check_kernel(kernel, period, model)
    if (!identical(priors, attr(data, "priors"))) stated <- priors
    priors <- fit_priors(data, "marginal", stated, kernel, arg = "priors")
  }
  priors <- with_trend_priors(priors, data, trend, stated)
  choice <- function(model, reason, plan = NULL, range = NULL,
                     source = NULL) {
    structure(list(model = model, reason = reason, rho_range = range,
                   source = source, basis = plan),
              class = "latent_model_choice")
  }
  if (model %in% c("marginal", "joint")) {
    return(choice(model, sprintf("%s model: as asked (model = \"%s\")",
                                 model, model)))
  }
  domain <- basis_domain(data, basis$newt)
  small <- data$T <= exact_size_limit ||
    (data$N <= exact_size_limit && data$T <= exact_cells_limit)
  if (model == "auto" && small) {
    return(choice("marginal", sprintf(
      "marginal model: %s is small enough for the exact model",
      size_label(data))))
  }
  harmonics <- periodic_harmonics(kernel, priors, data$N)
  if (harmonics >= periodic_harmonics_limit()) {
    if (model == "basis") {
      abort(paste("The basis model cannot represent the periodic part's rho",
                  "prior: its 1 %% quantile needs more than %d harmonics.",
                  "Use model = \"auto\" (the exact model) or a prior with",
                  "less mass near 0."), periodic_harmonics_limit())
    }
    return(choice("marginal", paste(
      "marginal model: the periodic part's rho prior would need more",
      "harmonics than the basis takes")))
  }
  if (!kernel_has_smooth_part(kernel)) {
    plan <- c(domain, list(c = 0, M = 0L, harmonics = harmonics))
    if (model == "basis" || basis_pays(basis_columns(plan, kernel), data)) {
      return(choice("basis", basis_reason(data, plan, kernel,
                                          if (model == "basis") "as asked"),
                    plan, source = "prior"))
    }
    return(choice("marginal", sprintf(paste(
      "marginal model: the periodic series would need %d functions for %s,",
      "where the exact model is cheaper"), basis_columns(plan, kernel),
      size_label(data))))
  }
  if (model == "basis" && !(domain$t_half_width > 0)) {
    # One point: no c scales a domain of width 0, so the model's own rule
    # sets its half-width L and M.
    return(choice("basis",
                  "basis model: one point, c and M by the model's rule",
                  c(basis_entries(data), list(harmonics = harmonics)),
                  source = "rule"))
  }
  range <- positive_quantile(priors$rho, basis_quantiles)
  plan <- basis_plan(domain, range, data, basis, kernel, harmonics)
  source <- if (is.null(basis$M) && is.null(basis$c)) "prior" else "user"
  if (model == "basis") {
    if (basis_columns(plan, kernel) > basis_rule$max_M) {
      abort(paste("The basis model cannot represent the rho prior's range",
                  "%s on this domain%s: it would need M = %s basis",
                  "functions, more than the %d it takes. Use model =",
                  "\"auto\" (the exact model, or a range from a pilot",
                  "fit), a narrower prior for rho, or `basis = list(M =",
                  ")`."),
            format_range(range),
            if (kernel$name == "se") "" else
              sprintf(" with the %s kernel", format(kernel)),
            format(basis_columns(plan, kernel), big.mark = ","),
            basis_rule$max_M)
    }
    return(choice("basis", basis_reason(data, plan, kernel, "as asked"),
                  plan, range, source))
  }
  if (!basis_pays(basis_columns(plan, kernel), data) && source == "prior") {
    pilot <- pilot_range(data, priors, domain, range, seed, kernel, trend)
    if (!is.null(pilot)) {
      range <- pilot
      plan <- basis_plan(domain, range, data, basis, kernel, harmonics)
      source <- "pilot"
    }
  }
  if (!basis_pays(basis_columns(plan, kernel), data)) {
    return(choice("marginal", sprintf(paste(
      "marginal model: the basis would need M = %s functions for %s",
      "(more than T / 2 or %d), where the exact model is cheaper"),
      format(basis_columns(plan, kernel), big.mark = ","), size_label(data),
      basis_rule$max_M)))
  }
  choice("basis", basis_reason(data, plan, kernel, if (source == "pilot") {
    if (isTRUE(attr(range, "unidentified"))) {
      "a pilot fit does without the smooth part: its rho prior's central half"
    } else {
      "rho range from a pilot fit"
    }
  }), plan, as.vector(range), source)
}

# The model's entries for a basis over `domain` for length-scales in
# `range`, with the user's c and M in place of the rule's, and the periodic
# part's harmonics, which the model finds by the same rule.
basis_plan <- function(domain, range, data, settings, kernel = new_kernel(),
                       harmonics = 0L) {
  size <- basis_size(domain$t_half_width, range, data$N, settings$c,
                     basis_reach(kernel))
  if (!is.null(settings$M)) size$M <- settings$M
  c(domain, list(c = size$c,
                 M = as.integer(min(size$M, .Machine$integer.max)),
                 harmonics = harmonics))
}

# The plan's number of basis functions: the periodic series' and the sines.
basis_columns <- function(plan, kernel) {
  periodic <- if (kernel_entry(kernel)$periodic) 1L + 2L * plan$harmonics else
    0L
  periodic + plan$M
}

basis_reason <- function(data, plan, kernel = new_kernel(), why = NULL) {
  size <- if (plan$M > 0) {
    sprintf("M = %d basis functions, c = %s", plan$M,
            format(signif(plan$c, 3)))
  }
  if (kernel_entry(kernel)$periodic) {
    size <- paste(c(size, sprintf("%d harmonics", plan$harmonics)),
                  collapse = " and ")
  }
  sprintf("basis model: T = %s cells, %s%s",
          format(data$T, big.mark = ","), size,
          if (is.null(why)) "" else sprintf(" (%s)", why))
}

size_label <- function(data) {
  if (data$N < data$T) {
    sprintf("N = %s measurements", format(data$N, big.mark = ","))
  } else {
    sprintf("T = %s", format(data$T, big.mark = ","))
  }
}

format_range <- function(range) {
  sprintf("[%s, %s]", format(signif(range[1], 3)), format(signif(range[2], 3)))
}

# The length-scales a pilot finds the data to allow: its mode of rho
# times exp(-/+ 3 s), s the Laplace sd of log rho, within the prior's 0.1 %
# and 99.9 % quantiles. NULL when the pilot fails or cannot resolve its own
# range.
pilot_range <- function(data, priors, domain, range, seed,
                        kernel = new_kernel(), trend = NULL) {
  reach <- basis_reach(kernel)
  size <- basis_size(domain$t_half_width, range, data$N, reach = reach)
  pilot <- list(c = min(size$c, pilot_max_c),
                M = as.integer(min(size$M, pilot_max_M,
                                   max(1, data$T %/% 2))))
  found <- pilot_mode_range(data, priors, domain, pilot, seed, kernel, trend)
  if (is.null(found) || pilot_resolves(pilot, domain, found, reach)) {
    return(found)
  }
  # The first pilot's wide domain may blur the short end of the range it
  # finds; a second pilot on the basis that range asks for (with a quarter
  # more functions) decides it.
  size <- basis_size(domain$t_half_width, found, data$N, reach = reach)
  pilot <- list(c = size$c, M = as.integer(ceiling(1.25 * size$M)))
  if (pilot$M > min(pilot_max_M, data$T %/% 2)) return(NULL)
  found <- pilot_mode_range(data, priors, domain, pilot, seed, kernel, trend)
  if (is.null(found) || !pilot_resolves(pilot, domain, found, reach)) {
    return(NULL)
  }
  found
}

# The pilot's basis resolves length-scales down to 3.5 c S / M only (the
# kernel's frequency reach).
pilot_resolves <- function(pilot, domain, found, reach) {
  found[1] >= reach$frequency * pilot$c * domain$t_half_width / pilot$M
}

# The range of rho an L-BFGS fit of the basis model with `pilot` (c and M)
# finds, within the prior's bounds, or the prior's central half when the
# mode does without the smooth part; NULL when it fails.
pilot_mode_range <- function(data, priors, domain, pilot, seed, kernel,
                             trend = NULL) {
  entries <- c(model_data(data, priors, trend = trend, kernel = kernel),
               domain, pilot)
  start <- scaled_inits(priors, 1L)[[1]]
  mode <- tryCatch(suppressWarnings(rstan::optimizing(
    model_object("basis"), data = entries, init = start, hessian = TRUE,
    seed = seed, as_vector = FALSE, refresh = 0)),
    error = function(e) NULL)
  if (is.null(mode) || mode$return_code != 0L) return(NULL)
  # With alpha near 0 the likelihood is flat in rho, and the Laplace range
  # would be only the prior's curvature at its mode: on a seasonal series
  # it asked for more functions than T / 2 and sent T = 730 to the exact
  # model, a fit of minutes.
  if (mode$par$alpha < negligible_magnitude *
      positive_quantile(priors$alpha, 0.5)) {
    return(structure(positive_quantile(priors$rho, prior_central),
                     unidentified = TRUE))
  }
  names <- colnames(mode$hessian)
  if (is.null(names)) names <- c("mu", "alpha", "rho")
  covariance <- tryCatch(solve(-mode$hessian), error = function(e) NULL)
  if (is.null(covariance)) return(NULL)
  s <- sqrt(covariance[match("rho", names), match("rho", names)])
  rho <- mode$par$rho
  if (!is.finite(s) || !(s > 0)) return(NULL)
  bounds <- positive_quantile(priors$rho, pilot_bounds)
  c(max(rho * exp(-3 * s), bounds[1]), min(rho * exp(3 * s), bounds[2]))
}

# `basis` of fit_latent(): a named list of newt, M and c.
check_basis_settings <- function(basis, data) {
  check_named_list(basis, "basis", "list(newt = seq(0, 10, by = 0.1))")
  unknown <- setdiff(names(basis), c("newt", "M", "c"))
  if (length(unknown) > 0L) {
    abort("`basis` takes `newt`, `M` and `c`, not `%s`.", unknown[1])
  }
  if (!is.null(basis$newt)) {
    basis$newt <- check_vector(to_model_time(basis$newt,
                                             attr(data, "t_scale"),
                                             "basis$newt"), "basis$newt")
  }
  if (!is.null(basis$M)) {
    check_count(basis$M, "basis$M")
    if (basis$M > basis_rule$max_M) {
      abort("`basis$M` must be at most %d (got %s).", basis_rule$max_M,
            format(basis$M))
    }
    basis$M <- as.integer(basis$M)
  }
  if (!is.null(basis$c)) {
    check_scalar(basis$c, "basis$c")
    if (!(basis$c > 1)) {
      abort(paste("`basis$c` must be above 1, so that the domain reaches",
                  "past the points (got %s)."), format(basis$c))
    }
  }
  basis
}

#' @export
print.latent_model_choice <- function(x, ...) {
  cat(x$reason, "\n", sep = "")
  invisible(x)
}

# Whether `points` lie in [t_c - S, t_c + S], where the basis holds; the
# periodic series alone holds everywhere.
inside_basis <- function(plan, points, kernel = new_kernel()) {
  if (!kernel_has_smooth_part(kernel)) return(rep(TRUE, length(points)))
  abs(points - plan$t_centre) <= plan$t_half_width * (1 + 1e-9)
}

# The curve's conditional under a fit's basis: the M-space algebra once
# (B = x Phi through the non-zero weights, A = B' S^-1 B, and the two
# projections of y and the row sums), then per draw the scaled factor
# I + diag(d) A diag(d) = R'R with d = sqrt(S_m), the mean w and draws
# w + R^-1 e of beta, and f = mu + Phi_* (d * beta). A trend's columns H
# lead Phi, with d their prior sds and y less x H beta_mean, as in the
# model.
basis_conditional <- function(fit) {
  data <- fit$data
  plan <- fit$choice$basis
  kernel <- kernel_of(fit)
  parameters <- kernel_parameters(kernel)
  trend <- trend_given(fit)
  # Row and column of each non-zero weight, without which()'s arr.ind
  # (seconds for a long series' dense x).
  nonzero <- which(data$x != 0)
  weights <- cbind((nonzero - 1L) %% data$N + 1L, (nonzero - 1L) %/% data$N + 1L)
  phi <- cbind(trend$H, basis_functions_at(plan, kernel, as.vector(data$t)))
  b <- rowsum(data$x[weights] * phi[weights[, 2], , drop = FALSE],
              weights[, 1], reorder = TRUE)
  sigma <- as.vector(data$y_sigma)
  y <- as.vector(data$y_mean)
  if (!is.null(trend)) y <- y - drop(data$x %*% (trend$H %*% trend$mean))
  a <- crossprod(b / sigma)
  b0 <- drop(crossprod(b, y / sigma^2))
  b1 <- drop(crossprod(b, rowSums(data$x) / sigma^2))
  m <- ncol(phi)
  n_trend <- length(trend$mean)
  # The columns at `points` and the trend's prior mean there.
  columns_at <- function(points, trend) {
    cbind(trend$at, basis_functions_at(plan, kernel, points))
  }
  offset <- function(trend) {
    if (is.null(trend)) 0 else drop(trend$at %*% trend$mean)
  }
  # d, the factor R and the mean w of beta given one draw.
  given <- function(theta) {
    d <- c(trend$sd,
           exp(basis_log_variances(plan, kernel, theta[parameters[-1]]) / 2))
    factor <- chol(diag(1, m) + d * t(d * a))
    r <- d * (b0 - theta[["mu"]] * b1)
    w <- backsolve(factor, forwardsolve(t(factor), r))
    list(d = d, factor = factor, w = w)
  }
  # Each draw's coefficients of the basis functions, d * beta, draws x M;
  # they take all the random numbers, so the curve at any share of the
  # points is the same draw.
  coefficients <- function(hyper) {
    gamma <- vapply(seq_len(nrow(hyper)), function(s) {
      g <- given(hyper[s, ])
      g$d * (g$w + backsolve(g$factor, stats::rnorm(m)))
    }, numeric(m))
    list(mu = hyper[, "mu"], gamma = t(matrix(gamma, m)))
  }
  # Draws x points directly: the transpose of a long grid's product would
  # cost as much as the product.
  evaluate <- function(coefficients, points, trend = NULL) {
    at <- columns_at(points, trend)
    shift <- coefficients$mu
    if (!is.null(trend)) shift <- outer(shift, offset(trend), "+")
    shift + tcrossprod(coefficients$gamma, at)
  }
  list(
    parameters = parameters,
    conditional = function(data, theta, points, covariance, trend = NULL) {
      g <- given(theta)
      at <- columns_at(points, trend)
      spread <- g$d * backsolve(g$factor, diag(1, m))
      f <- at %*% spread
      mean <- theta[["mu"]] + offset(trend) + drop(at %*% (g$d * g$w))
      out <- if (covariance) list(mean = mean, covariance = tcrossprod(f))
        else list(mean = mean, variance = rowSums(f^2))
      if (n_trend == 0L) return(out)
      lead <- seq_len(n_trend)
      c(out, list(beta_mean = trend$mean + (g$d * g$w)[lead],
                  beta_covariance = tcrossprod(spread[lead, , drop = FALSE])))
    },
    # Joint draws at all points at once: per draw M^3 / 3 for the factor,
    # and M per point for one column of the product.
    cost = function(data) c(factor = m^3 / 3 + 2 * m^2, per_point = 2 * m),
    joint_cost = function(data, n_points) 0,
    draws = function(hyper, points, trend = NULL) {
      evaluate(coefficients(hyper), points, trend)
    },
    coefficients = coefficients,
    evaluate = evaluate)
}

# The log likelihood of each draw's (mu, alpha, rho) under the fit's basis
# and under a wider one (c' = c + 1, M' = 1.5 M c' / c: 1.5 times the
# frequency reach and a boundary S further out), at the `each` draws of
# smallest and of largest rho. Their largest difference estimates the basis
# error. The priors are the same in both, so log densities are compared.
basis_self_check <- function(fit, each = 5L) {
  plan <- fit$choice$basis
  wider <- plan
  wider$c <- plan$c + 1
  wider$M <- as.integer(min(basis_rule$max_M,
                            ceiling(1.5 * plan$M * wider$c / plan$c)))
  parameters <- kernel_parameters(kernel_of(fit))
  draws <- fit_draws(fit, parameters)
  order <- order(draws[, "rho"])
  picked <- unique(c(utils::head(order, each), utils::tail(order, each)))
  entries <- model_data(fit$data, fit$priors, trend = fit$trend,
                        kernel = kernel_of(fit))
  density <- function(basis) {
    model <- methods::new(fit_class(model_object("basis")),
                          c(entries, basis), 1L, identity)
    vapply(picked, function(i) {
      u <- c(draws[i, "mu"], log(draws[i, parameters[-1]]))
      model$log_prob(unname(u), FALSE, FALSE)
    }, numeric(1))
  }
  list(error = max(abs(density(plan) - density(wider))), M = wider$M,
       c = wider$c, rho = range(draws[picked, "rho"]))
}

# The two checks after a basis fit with draws: the posterior rho range
# against the length-scales the basis represents, [3.5 c S / M,
# (c - 1) S / 2.75], and, where it leaves them (the range check is
# conservative), the self-check, which warns above 0.1.
basis_self_check_limit <- 0.1

basis_check_message <- function(fit) {
  if (fit$model != "basis" || fit$choice$basis$c == 0 ||
      !has_draws(fit) || !"rho" %in% fit_variables(fit)) {
    return(NULL)
  }
  plan <- fit$choice$basis
  reach <- basis_reach(kernel_of(fit))
  represented <- c(reach$frequency * plan$c * plan$t_half_width / plan$M,
                   (plan$c - 1) * plan$t_half_width / reach$boundary)
  rho <- fit_draws(fit, "rho")[, 1]
  tails <- stats::quantile(rho, basis_quantiles, names = FALSE)
  if (tails[1] >= represented[1] && tails[2] <= represented[2]) return(NULL)
  check <- basis_self_check(fit)
  if (check$error <= basis_self_check_limit) return(NULL)
  wider <- stats::quantile(rho, c(0.005, 0.995), names = FALSE) *
    c(0.8, 1.25)
  refit <- basis_size(plan$t_half_width, wider, fit$data$N,
                      reach = reach)
  paste(c(
    "Basis approximation:",
    sprintf(paste("* The posterior of `rho` (1 %% and 99 %% quantiles %s",
                  "and %s) reaches outside %s, the length-scales that M = %d",
                  "basis functions with c = %s represent."),
            format(signif(tails[1], 3)), format(signif(tails[2], 3)),
            format_range(represented), plan$M, format(signif(plan$c, 3))),
    sprintf(paste("* At the draws of smallest and largest rho the log",
                  "likelihood under a wider basis (M = %d, c = %s) differs",
                  "by up to %s, above %s: the basis distorts the posterior."),
            check$M, format(signif(check$c, 3)),
            format(signif(check$error, 2)), format(basis_self_check_limit)),
    sprintf(paste("* Refit with fit_latent(..., basis = list(M = %s, c = %s))",
                  "(length-scales %s), or with model = \"marginal\"."),
            format(refit$M), format(signif(refit$c, 3)),
            format_range(wider))),
    collapse = "\n")
}
