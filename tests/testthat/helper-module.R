# Fixtures for the tests of the module, the stanmodel and the inference
# services. Data lists are written out in full: these tests need inputs that
# latent_data() would refuse.

# Three measurements of a latent vector at two points; `...` replaces
# elements (NULL drops one).
model_data <- function(...) {
  d <- list(N = 3L, T = 2L, y_mean = c(1, 2, 1.5), y_sigma = rep(0.5, 3),
            t = c(0, 1), x = matrix(c(1, 0, 0.5, 0, 1, 0.5), 3, 2),
            mu_df = 1L, mu_mean = 0, mu_sd = 10, rho_mean = 1, rho_sd = 0.25,
            alpha_mean = 2, alpha_sd = 0.5,
            # The collapsed model's priors: the same as the settings'.
            mu_family = 2L, mu_prior = c(1, 0, 10), alpha_family = 1L,
            alpha_prior = c(0, 2, 0.5), rho_family = 1L,
            rho_prior = c(0, 1, 0.25),
            # The squared-exponential kernel; the periodic part's priors
            # are read always.
            kernel = 1L, period = 0, alpha_periodic_family = 1L,
            alpha_periodic_prior = c(0, 0, 1), rho_periodic_family = 1L,
            rho_periodic_prior = c(0, 0, 1),
            # No trend: no covariates over the two points.
            P = 0L, H = matrix(0, 2, 0), beta_mean = numeric(0),
            beta_sd = numeric(0))
  utils::modifyList(d, list(...))
}

# The same shape of problem with T latent points and N = T + 1 windows.
sized_data <- function(T) {
  t <- seq(0, by = 0.7, length.out = T)
  x <- rbind(diag(T), 0) / 2 + rbind(0, diag(T)) / 2
  model_data(N = as.integer(T + 1), T = as.integer(T), t = t, x = x,
             y_mean = drop(x %*% (1 + sin(t))), y_sigma = rep(0.3, T + 1),
             H = matrix(0, T, 0))
}

# What the module tests read of each model, by fit_latent()'s name for it:
# the stanmodel, the namespace's class, the boot routine of its module, and
# the line of a statement of its program (the first line holding `text`).
module_model <- function(model = "joint") {
  entry <- Dalvenor:::model_table[[model]]
  name <- entry$stanmodel
  program <- system.file("stan", paste0(name, ".stan"), package = "Dalvenor")
  list(name = model, stanmodel = name, class = entry$class,
       boot = paste0("_rcpp_module_boot_", entry$module),
       line = function(text) grep(text, readLines(program), fixed = TRUE)[1])
}

module_class <- function(model = "joint") {
  get(paste0(module_model(model)$class, "_namespace"),
      asNamespace("Dalvenor"))
}

# `data` with what `model` reads after the shared data and the priors
# (the basis model's domain and size), where a named list lacks it.
model_data_of <- function(model, data = model_data()) {
  more <- Dalvenor:::model_table[[model]]$more_data
  if (is.null(more) || is.null(names(data)) ||
      all(names(more(data)) %in% names(data))) {
    return(data)
  }
  c(data, more(data))
}

new_fit <- function(data = model_data(), seed = 1L, model = "joint") {
  methods::new(module_class(model), model_data_of(model, data), seed,
               identity)
}

# Calls a method through the module's own dispatch with the arguments given.
# R's wrappers of methods without arguments take none, so they cannot show
# what the dispatch does with extra ones.
dispatch <- function(fit, method, ...) {
  wrapper <- do.call("$", list(fit, method))
  external <- body(wrapper)[[3]]
  eval(as.call(c(as.list(external), list(...))), environment(wrapper))
}

# The error a call raises, for tests that read its class and text.
error_of <- function(expr) {
  tryCatch({
    expr
    NULL
  }, error = identity)
}

# The routine names of the `.Call("name", ...)` calls in an expression.
dot_call_targets <- function(expr) {
  if (missing(expr) || !is.call(expr)) return(character())
  here <- if (identical(expr[[1]], as.name(".Call")) && is.character(expr[[2]]))
    expr[[2]]
  c(here, unlist(lapply(as.list(expr)[-1], dot_call_targets)))
}
