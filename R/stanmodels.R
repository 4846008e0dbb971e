#' The package's compiled models, as rstan models
#'
#' `stanmodels` holds the package's three models as objects of rstan's class
#' `stanmodel`, so that rstan's functions take them as they take a model that
#' rstan compiled itself: [rstan::sampling()] (NUTS or static HMC with any
#' metric, or `algorithm = "Fixed_param"`; several chains and cores),
#' [rstan::optimizing()] (L-BFGS, BFGS, Newton) and [rstan::vb()] (mean-field
#' or full-rank), then on a fit `print()`, `summary()`, [rstan::extract()],
#' [rstan::log_prob()], [rstan::grad_log_prob()], [rstan::unconstrain_pars()],
#' [rstan::constrain_pars()] and [rstan::get_num_upars()]. [fit_latent()]
#' fits them after checking their data.
#'
#' * `linRegGP`, the reference model, samples the latent vector `interval`
#'   jointly with `mu`, `alpha` and `rho`. Its priors are fixed; the seven
#'   prior settings (`mu_df` to `alpha_sd`) are checked against their bounds
#'   but do not enter it.
#' * `linRegGP_marginal`, the collapsed model, integrates `interval` out
#'   exactly, so that the sampler sees only `mu`, `alpha` and `rho`, whose
#'   priors it reads after the thirteen shared variables: for each parameter
#'   `<name>_family` (1 normal, 2 Student-t, 3 inverse-gamma, for `alpha`
#'   and `rho` only) and `<name>_prior`, three numbers (df or shape,
#'   location, scale; normal leaves the first unused, the inverse-gamma the
#'   second), which must make a proper prior. [latent_data()] adds them,
#'   from the data's scale or the stated settings (see [latent_priors()]).
#'   Then its kernel: `kernel` (1 squared exponential, 2 Matern 3/2, 3
#'   Matern 5/2, 4 periodic, 5 squared exponential plus periodic), `period`
#'   (positive for kernels 4 and 5) and the periodic part's priors
#'   `alpha_periodic_family`, `alpha_periodic_prior`, `rho_periodic_family`
#'   and `rho_periodic_prior`, read always and used by kernel 5, which adds
#'   the parameters `alpha_periodic` and `rho_periodic`; [fit_latent()]
#'   writes them from its `kernel` and `period`.
#'   `interval` is a generated quantity: for each draw an exact draw from
#'   its conditional given the three parameters and the data. With the
#'   reference model's priors stated this way, its draws follow the same
#'   posterior as the reference model's.
#'   Under optimisation the `interval` it reports is such a draw at the mode.
#' * `linRegGP_basis`, the reduced-rank collapsed model, integrates
#'   `interval` out under a basis expansion of its Gaussian process: `M` sine
#'   functions on \[`t_centre` - L, `t_centre` + L\], L = `c` *
#'   `t_half_width`, so that each evaluation costs about M^3 whatever N and
#'   T. It reads the thirteen variables, then for each of `mu`, `alpha` and
#'   `rho` a family `<p>_family` (1 normal, 2 student_t, 3 inv_gamma) and
#'   `<p>_prior` = (df or shape, location, scale), the kernel's entries as
#'   the collapsed model reads them, then `t_centre`,
#'   `t_half_width` (every point of `t`, and every point where the curve will
#'   be wanted, must lie within it of `t_centre`), `c` and `M`. `c = 0` takes
#'   L = max(1.2, 1 + 2.75 rho_hi / `t_half_width`) * `t_half_width`, and
#'   `M = 0` takes M = ceil(3.5 L / rho_lo) (4 in place of 3.5 from N =
#'   1000), with rho_lo and rho_hi the 1 % and 99 % quantiles of the `rho`
#'   prior; M may not exceed 2000. Those are the se kernel's reaches; the
#'   Matern kernels' are larger (see [choose_model()]), and a periodic part
#'   adds its series of harmonics (as many as the 1 % quantile of its rho
#'   prior needs, see [choose_model()]), for which kernel 4 needs no
#'   domain, c or M. Its
#'   `interval` is an exact draw from the
#'   conditional under the basis expansion. The seven prior settings of the
#'   thirteen are checked but not used.
#'
#' Each fit class can also be had directly, as from a model that rstan
#' compiled: `Rcpp::Module("stan_fit4linRegGP_mod", PACKAGE = "Dalvenor")`
#' holds the class `model_linRegGP` (and `"stan_fit4linRegGP_marginal_mod"`
#' the class `model_linRegGP_marginal`, and `"stan_fit4linRegGP_basis_mod"`
#' the class `model_linRegGP_basis`), whose objects are constructed from a
#' data list, a seed and a function, e.g. `new(m$model_linRegGP, d, 1L,
#' identity)`. The package itself uses modules of its own, so that loading
#' these, once or more, defines no class twice.
#'
#' All read the same data first: a named list (or variables of those names in
#' the calling environment) of the thirteen variables that the model programs
#' declare, after which the collapsed models read their priors and the basis
#' model its basis; `rstan::get_stancode()` shows each program. The models'
#' C++ classes are written by hand on the Stan libraries; they are not
#' compiled from those programs.
#'
#' @format A named list of three [rstan::stanmodel-class] objects,
#'   `linRegGP_marginal`, `linRegGP` and `linRegGP_basis`.
#' @examples
#' d <- list(N = 3L, T = 2L, y_mean = c(1, 2, 1.5), y_sigma = rep(0.5, 3),
#'           t = c(0, 1), x = matrix(c(1, 0, 0.5, 0, 1, 0.5), 3, 2),
#'           mu_df = 1L, mu_mean = 0, mu_sd = 10, rho_mean = 1, rho_sd = 0.25,
#'           alpha_mean = 2, alpha_sd = 0.5,
#'           # The collapsed model's priors: here the reference model's.
#'           mu_family = 2L, mu_prior = c(1, 0, 10), alpha_family = 1L,
#'           alpha_prior = c(0, 2, 0.5), rho_family = 1L,
#'           rho_prior = c(0, 1, 0.25),
#'           # The squared-exponential kernel.
#'           kernel = 1L, period = 0, alpha_periodic_family = 1L,
#'           alpha_periodic_prior = c(0, 0, 1), rho_periodic_family = 1L,
#'           rho_periodic_prior = c(0, 0, 1))
#' mode <- rstan::optimizing(stanmodels$linRegGP, data = d, seed = 1)
#' mode$par
#' \donttest{
#' fit <- rstan::sampling(stanmodels$linRegGP_marginal, data = d, chains = 1,
#'                        iter = 500, seed = 1, refresh = 0)
#' print(fit)
#' }
#' @importClassesFrom rstan stanmodel
#' @export
stanmodels <- list()

# The package's models, by the name fit_latent() gives each, read from the
# package's table (inst/models.txt, which the C++ builds read too) when the
# namespace loads: its name in `stanmodels` (its program text is
# inst/stan/<stanmodel>.stan), its C++ class, the Rcpp module the namespace
# takes its fit class from, and `collapsed`, whether the curve is integrated
# out (and drawn from its conditional), not sampled. R's own facts of a model
# complete its entry (model_extras): its `priors`, absent where the fit
# chooses them (from the data or the user), otherwise the model's fixed
# priors; and `more_data`, where the model reads more after the priors, the
# function of the data object that gives it.
#
# The library holds two modules of each fit class. Rcpp's Module() defines an
# R class named after the C++ class and gives it no module pointer when a
# class of that name exists elsewhere, after which its constructor aborts R;
# the namespace therefore holds the class of a module of its own (class
# "<class>_namespace"), and users may still load "stan_fit4<stanmodel>_mod".
model_table <- list()

model_extras <- list(
  joint = list(priors = settings_priors(reference_settings)),
  basis = list(more_data = basis_entries)
)

read_model_table <- function(path) {
  rows <- utils::read.table(path, header = TRUE, comment.char = "#",
                            colClasses = "character")
  entries <- lapply(seq_len(nrow(rows)), function(i) {
    program <- rows$program[i]
    entry <- list(stanmodel = program,
                  # rstan's name for the class of a model it compiled.
                  class = paste0("model_", program),
                  module = rows$module[i],
                  collapsed = rows$collapsed[i] == "yes")
    utils::modifyList(entry, as.list(model_extras[[rows$name[i]]]))
  })
  stats::setNames(entries, rows$name)
}

.onLoad <- function(libname, pkgname) {
  ns <- topenv(environment())
  dll <- getLoadedDLLs()[[pkgname]]
  model_table <<- read_model_table(file.path(libname, pkgname, "models.txt"))
  for (entry in model_table) {
    name <- entry$stanmodel
    # Puts the module's one class into the namespace.
    module <- Rcpp::loadModule(entry$module, what = TRUE, loadNow = TRUE,
                               env = ns)
    program <- readLines(file.path(libname, pkgname, "stan",
                                   paste0(name, ".stan")))
    cppcode <- paste(data_listing(program, entry$class), collapse = "\n")
    stanmodels[[name]] <<- methods::new(
      "stanmodel",
      model_name = name,
      model_code = paste(program, collapse = "\n"),
      model_cpp = list(model_cppname = entry$class, model_cppcode = cppcode),
      mk_cppmodule = fit_class,
      dso = library_dso(module, entry$module, dll, cppcode)
    )
  }
}

# rstan's samplers construct their fit object from the class this returns.
fit_class <- function(object) {
  get(paste0(object@model_cpp$model_cppname, "_namespace"),
      envir = topenv(environment()), inherits = FALSE)
}

# rstan takes the names of a model's data from its C++ text, even when the
# data come as a list: the declarations between the lines "private:" and
# "public:" whose names are also read from the data context. The model's
# hand-written C++ reads its data through helpers, so the data block of the
# program text is listed here in that layout instead.
data_listing <- function(program, class) {
  first <- grep("^data \\{", program) + 1L
  last <- first + match("}", program[-seq_len(first - 1L)]) - 2L
  declarations <- grep(";$", program[first:last], value = TRUE)
  names <- sub("^(.*[^A-Za-z0-9_])?([A-Za-z_][A-Za-z0-9_]*)(\\[.*\\])?;$",
               "\\2", declarations)
  reader <- ifelse(grepl("^ *int\\b", declarations), "vals_i", "vals_r")
  c(sprintf("// %s_namespace::%s is hand-written C++ on the", class, class),
    "// Stan libraries, not compiled from the program text. The data block",
    "// of that text, and the data context read of each variable:",
    "private:",
    declarations,
    "public:",
    sprintf('  %s = context__.%s("%s");', names, reader, names))
}

# The library as rstan describes a compiled model's library. Its routine is
# the boot routine of the model's module, which also serves as the C++
# function rstan keeps with a model; the library stays in the installed package
# (`dso_saved`), where rstan finds it again by name after a model has been
# sent to another R process.
library_dso <- function(module, module_name, dll, cppcode) {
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
