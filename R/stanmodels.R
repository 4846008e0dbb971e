#' The package's compiled model, as an rstan model
#'
#' `stanmodels$linRegGP` is the model of this package as an object of
#' rstan's class `stanmodel`, so that rstan's functions take it as they take
#' a model that rstan compiled itself: [rstan::sampling()] (NUTS or static
#' HMC with any metric, or `algorithm = "Fixed_param"`; several chains and
#' cores), [rstan::optimizing()] (L-BFGS, BFGS, Newton) and [rstan::vb()]
#' (mean-field or full-rank), then on a fit `print()`, `summary()`,
#' [rstan::extract()], [rstan::log_prob()], [rstan::grad_log_prob()],
#' [rstan::unconstrain_pars()], [rstan::constrain_pars()] and
#' [rstan::get_num_upars()]. [fit_latent()] fits the same model after checking
#' its data.
#'
#' The data are a named list (or variables of those names in the calling
#' environment) of the thirteen variables that the model program declares;
#' `rstan::get_stancode(stanmodels$linRegGP)` shows it. The seven prior
#' settings (`mu_df` to `alpha_sd`) are checked against their bounds but do
#' not enter the model: its priors are fixed. The model's C++ class is
#' written by hand on the Stan libraries; it is not compiled from that
#' program.
#'
#' The fit class can also be had directly, as from a model that rstan
#' compiled: `Rcpp::Module("stan_fit4linRegGP_mod", PACKAGE = "Dalvenor")`
#' holds the class `model_linRegGP`, whose objects are constructed from a
#' data list, a seed and a function, e.g. `new(m$model_linRegGP, d, 1L,
#' identity)`. The package itself uses a module of its own, so that loading
#' this one, once or more, defines no class twice.
#'
#' @format A named list of one [rstan::stanmodel-class] object, `linRegGP`.
#' @examples
#' model <- stanmodels$linRegGP
#' d <- list(N = 3L, T = 2L, y_mean = c(1, 2, 1.5), y_sigma = rep(0.5, 3),
#'           t = c(0, 1), x = matrix(c(1, 0, 0.5, 0, 1, 0.5), 3, 2),
#'           mu_df = 1L, mu_mean = 0, mu_sd = 10, rho_mean = 1, rho_sd = 0.25,
#'           alpha_mean = 2, alpha_sd = 0.5)
#' mode <- rstan::optimizing(model, data = d, seed = 1)
#' mode$par
#' \donttest{
#' fit <- rstan::sampling(model, data = d, chains = 1, iter = 500, seed = 1,
#'                        refresh = 0)
#' print(fit)
#' }
#' @importClassesFrom rstan stanmodel
#' @export
stanmodels <- list()

# The library holds two modules of the same fit class. Rcpp's Module()
# defines an R class named after the C++ class and gives it no module pointer
# when a class of that name exists elsewhere, after which its constructor
# aborts R; the namespace therefore holds the class of a module of its own,
# and users may still load "stan_fit4linRegGP_mod" with its model_linRegGP.
module_name <- "Dalvenor_namespace_mod"
fit_class_name <- "model_linRegGP_namespace"

.onLoad <- function(libname, pkgname) {
  ns <- topenv(environment())
  # Puts the module's one class into the namespace.
  module <- Rcpp::loadModule(module_name, what = TRUE, loadNow = TRUE,
                             env = ns)
  program <- readLines(file.path(libname, pkgname, "stan", "linRegGP.stan"))
  cppcode <- paste(data_listing(program), collapse = "\n")
  stanmodels$linRegGP <<- methods::new(
    "stanmodel",
    model_name = "linRegGP",
    model_code = paste(program, collapse = "\n"),
    model_cpp = list(model_cppname = "model_linRegGP",
                     model_cppcode = cppcode),
    mk_cppmodule = fit_class,
    dso = library_dso(module, getLoadedDLLs()[[pkgname]], cppcode)
  )
}

# rstan's samplers construct their fit object from the class this returns.
fit_class <- function(object) {
  get(fit_class_name, envir = topenv(environment()), inherits = FALSE)
}

# rstan takes the names of a model's data from its C++ text, even when the
# data come as a list: the declarations between the lines "private:" and
# "public:" whose names are also read from the data context. The model's
# hand-written C++ reads its data through helpers, so the data block of the
# program text is listed here in that layout instead.
data_listing <- function(program) {
  first <- grep("^data \\{", program) + 1L
  last <- first + match("}", program[-seq_len(first - 1L)]) - 2L
  declarations <- grep(";$", program[first:last], value = TRUE)
  names <- sub("^(.*[^A-Za-z0-9_])?([A-Za-z_][A-Za-z0-9_]*)(\\[.*\\])?;$",
               "\\2", declarations)
  reader <- ifelse(grepl("^ *int\\b", declarations), "vals_i", "vals_r")
  c("// model_linRegGP_namespace::model_linRegGP is hand-written C++ on the",
    "// Stan libraries, not compiled from the program text. The data block",
    "// of that text, and the data context read of each variable:",
    "private:",
    declarations,
    "public:",
    sprintf('  %s = context__.%s("%s");', names, reader, names))
}

# The library as rstan describes a compiled model's library. Its one routine
# is the module's boot routine, which also serves as the C++ function rstan
# keeps with a model; the library stays in the installed package
# (`dso_saved`), where rstan finds it again by name after a model has been
# sent to another R process.
library_dso <- function(module, dll, cppcode) {
  boot <- paste0("_rcpp_module_boot_", module_name)
  cxxfun <- function() NULL
  body(cxxfun) <- call(".Call", getNativeSymbolInfo(boot, dll)$address)
  # inline's getDynLib() looks the library up by the name `f`.
  environment(cxxfun) <- list2env(list(f = dll[["name"]]),
                                  parent = topenv(environment()))

  sig <- list(character(0))
  names(sig) <- boot
  misc <- new.env(parent = emptyenv())
  # Neither class is exported (CFunc is inline's, cxxdso rstan's), but rstan
  # loads both and makes and reads objects of them.
  misc$cxxfun <- methods::new("CFunc", cxxfun, code = cppcode)
  misc$dso_last_path <- dll[["path"]]
  misc$dso_bin <- raw(0)
  misc$module <- module
  methods::new("cxxdso", sig = sig, dso_saved = TRUE,
               dso_filename = dll[["name"]], modulename = module_name,
               system = R.version$system, cxxflags = configured_cxxflags(),
               .CXXDSOMISC = misc)
}

# R CMD INSTALL compiles the library with R's configured C++14 flags.
configured_cxxflags <- function() {
  makeconf <- file.path(R.home("etc"), Sys.getenv("R_ARCH"), "Makeconf")
  flags <- if (file.exists(makeconf)) {
    grep("^CXX14FLAGS *=", readLines(makeconf, warn = FALSE), value = TRUE)
  }
  if (length(flags) > 0L) flags[[1]] else NA_character_
}
