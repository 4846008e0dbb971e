# The covariance kernels of the collapsed models: the one table of their
# names, data codes and parameters, the checks of `kernel` and `period`, the
# periodic part's default priors, and the covariance itself, which R takes
# from the models' C++ (src/include/kernel*.hpp).

# By the name a fit gives each kernel: its code in the models' data, its
# label in print(), whether it repeats with `period`, and the parameters it
# adds to mu, alpha and rho.
kernel_table <- list(
  se = list(code = 1L, label = "se", periodic = FALSE, adds = NULL),
  matern32 = list(code = 2L, label = "matern32", periodic = FALSE,
                  adds = NULL),
  matern52 = list(code = 3L, label = "matern52", periodic = FALSE,
                  adds = NULL),
  periodic = list(code = 4L, label = "periodic", periodic = TRUE,
                  adds = NULL),
  "se+periodic" = list(code = 5L, label = "se + periodic", periodic = TRUE,
                       adds = c("alpha_periodic", "rho_periodic"))
)

# The parameters that only the sum kernel has.
periodic_parameters <- kernel_table[["se+periodic"]]$adds

# A fit's kernel: its name in kernel_table and its period (NULL for kernels
# that do not repeat).
new_kernel <- function(name = "se", period = NULL) {
  structure(list(name = name, period = period), class = "latent_kernel")
}

# The kernel of a fit; fits made before kernels existed ran the se kernel.
kernel_of <- function(fit) {
  if (is.null(fit$kernel)) new_kernel() else fit$kernel
}

kernel_entry <- function(kernel) kernel_table[[kernel$name]]

# mu, alpha, rho and the parameters the kernel adds.
kernel_parameters <- function(kernel) {
  c(hyperparameters, kernel_entry(kernel)$adds)
}

# "se", or "se + periodic (period 365.25)".
#' @export
format.latent_kernel <- function(x, ...) {
  entry <- kernel_entry(x)
  if (!entry$periodic) return(entry$label)
  sprintf("%s (period %s)", entry$label, format(x$period))
}

# `kernel` and `period` of fit_latent(), for `model` (the model asked for).
check_kernel <- function(kernel, period, model) {
  accepted <- paste("\"se\", \"matern32\", \"matern52\", \"periodic\" or",
                    "c(\"se\", \"periodic\")")
  if (!is.character(kernel) || !length(kernel) %in% 1:2 || anyNA(kernel)) {
    abort("`kernel` must be one of %s (got %s).", accepted, describe(kernel))
  }
  name <- paste(kernel, collapse = "+")
  if (is.null(kernel_table[[name]])) {
    abort("`kernel` must be one of %s (got %s).", accepted,
          paste0("\"", kernel, "\"", collapse = ", "))
  }
  entry <- kernel_table[[name]]
  if (name != "se" && model == "joint") {
    abort(paste("The joint model has its own squared-exponential kernel, so",
                "`kernel` must be \"se\" with it (got %s); use model =",
                "\"marginal\" for other kernels."), format_kernel_arg(kernel))
  }
  if (!entry$periodic) {
    if (!is.null(period)) {
      abort(paste("`period` applies only to a periodic kernel (\"periodic\"",
                  "or c(\"se\", \"periodic\")), not to kernel = %s."),
            format_kernel_arg(kernel))
    }
    return(new_kernel(name))
  }
  if (is.null(period)) {
    abort(paste("kernel = %s needs `period`, the length of one cycle in the",
                "units of `t` (for dates, in the unit `t_unit`, e.g. period",
                "= 365.25 for a yearly cycle in days)."),
          format_kernel_arg(kernel))
  }
  check_scalar(period, "period")
  check_positive(period, "period")
  new_kernel(name, as.numeric(period))
}

format_kernel_arg <- function(kernel) {
  if (length(kernel) == 1L) return(sprintf("\"%s\"", kernel))
  sprintf("c(%s)", paste0("\"", kernel, "\"", collapse = ", "))
}

# What the collapsed models read of the kernel: its code, the period (0
# where unused) and the periodic part's priors, which they read always and
# use with the sum kernel only.
kernel_entries <- function(kernel, priors) {
  unused <- list(alpha_periodic = normal(0, 1), rho_periodic = normal(0, 1))
  periodic <- priors[periodic_parameters]
  names(periodic) <- periodic_parameters
  periodic[vapply(periodic, is.null, logical(1))] <- NULL
  periodic <- utils::modifyList(unused, periodic)
  c(list(kernel = kernel_entry(kernel)$code, period = kernel_period(kernel)),
    prior_entries(periodic))
}

# The roughness of a periodic kernel, rho of
# exp(-2 sin^2(pi d / period) / rho^2), is a ratio, not a length: 1 % below
# 0.5 (a few wiggles a cycle; rougher seasons are rare, and the series
# needs 13 harmonics there against 20 at 0.3) and 1 % above 3 (nearly a
# sinusoid).
periodic_rho_prior <- function() inv_gamma_spanning(0.5, 3)

# The smooth part of a sum takes what the cycle and the trend leave. The
# default length-scale prior's long tail (shape below 1, no mean) let its
# rho wander far beyond the span when the cycle explains the data, where
# mu and the trend absorb it anyway; 1 % below a fiftieth of the span (at
# least the finest resolved scale) and 1 % above the span give a shape
# near 2, a prior with a mean, and its central half where a basis of
# modest size represents it.
sum_smooth_rho_prior <- function(t) {
  bounds <- length_scale_bounds(t)
  inv_gamma_spanning(max(bounds[["finest"]], bounds[["span"]] / 50),
                     bounds[["span"]])
}

# The priors of a fit with `kernel`: for "periodic" alone a rho prior on
# its own scale in place of the data object's length-scale prior, and for
# the sum the smooth part's length-scale and the periodic part's, the
# magnitude on the data's scale as alpha's.
kernel_priors <- function(priors, data, kernel, prior) {
  is_sum <- !is.null(kernel_entry(kernel)$adds)
  stated <- intersect(names(prior), periodic_parameters)
  if (length(stated) > 0L && !is_sum) {
    abort(paste("`prior` sets `%s`, which only kernel = c(\"se\",",
                "\"periodic\") has."), stated[1])
  }
  # latent_data()'s rho settings are a length in the units of t, which a
  # periodic kernel's unitless roughness is not: only `prior` sets it.
  if (kernel$name == "periodic" && is.null(prior$rho)) {
    priors$rho <- structure(periodic_rho_prior(), source = "data")
  }
  if (is_sum) {
    if (attr(priors$rho, "source") == "data") {
      priors$rho <- structure(sum_smooth_rho_prior(as.vector(data$t)),
                              source = "data")
    }
    defaults <- list(
      alpha_periodic = default_priors(data$y_mean, data$x, data$t)$alpha,
      rho_periodic = periodic_rho_prior())
    for (name in periodic_parameters) {
      if (is.null(priors[[name]])) {
        priors[[name]] <- structure(defaults[[name]], source = "data")
      }
    }
  }
  # In the order of the parameters, as prior_summary() lists them.
  structure(priors[intersect(kernel_parameters(kernel), names(priors))],
            class = "latent_priors")
}

# K(a_i, b_j) for the kernel's parameters theta (alpha, rho and those it
# adds), by the models' C++.
kernel_covariance <- function(kernel, theta, a, b) {
  .Call("dalvenor_kernel_covariance", kernel_entry(kernel)$code,
        kernel_period(kernel), as.numeric(theta), as.numeric(a),
        as.numeric(b), PACKAGE = "Dalvenor")
}

# Whether the kernel has a smooth part (se or Matern), which the basis
# expands in sines on a bounded domain; the periodic part's series needs
# none.
kernel_has_smooth_part <- function(kernel) kernel$name != "periodic"

# The basis rule's reaches for the kernel's smooth part, from the C++:
# `frequency` (and `frequency_large` from N = 1000) for M and `boundary`
# for c.
basis_reach <- function(kernel) {
  reach <- .Call("dalvenor_basis_reach", kernel_entry(kernel)$code,
                 PACKAGE = "Dalvenor")
  list(frequency = reach[1], frequency_large = reach[2], boundary = reach[3])
}

# The harmonics of the periodic part's series for the 1 % quantile of its
# rho prior (rho_periodic for the sum, rho for "periodic") with N
# measurements, by the models' rule; 0 without a periodic part,
# periodic_harmonics_limit() when the series would need more than the
# basis takes.
periodic_harmonics <- function(kernel, priors, N) {
  if (!kernel_entry(kernel)$periodic) return(0L)
  prior <- if (is.null(kernel_entry(kernel)$adds)) priors$rho else
    priors$rho_periodic
  .Call("dalvenor_periodic_harmonics", positive_quantile(prior, 0.01),
        as.integer(N), PACKAGE = "Dalvenor")
}

periodic_harmonics_limit <- function() {
  .Call("dalvenor_periodic_harmonics", 0, 1L, PACKAGE = "Dalvenor")
}

# A basis plan as the C++ reads it: the centre, L, the harmonics and M.
basis_layout <- function(plan) {
  as.numeric(c(plan$t_centre, plan$c * plan$t_half_width,
               if (is.null(plan$harmonics)) 0 else plan$harmonics, plan$M))
}

# The plan's basis functions at `points`, points x functions.
basis_functions_at <- function(plan, kernel, points) {
  .Call("dalvenor_basis_functions", kernel_entry(kernel)$code,
        kernel_period(kernel), basis_layout(plan), as.numeric(points),
        PACKAGE = "Dalvenor")
}

# log S of each basis function at the kernel's parameters theta.
basis_log_variances <- function(plan, kernel, theta) {
  .Call("dalvenor_basis_log_variances", kernel_entry(kernel)$code,
        kernel_period(kernel), basis_layout(plan), as.numeric(theta),
        PACKAGE = "Dalvenor")
}

kernel_period <- function(kernel) {
  if (is.null(kernel$period)) 0 else as.numeric(kernel$period)
}
