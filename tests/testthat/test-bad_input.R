# Inputs that once crashed R, hung it, read past the end of a buffer or gave
# an unreadable error. Each runs in a fresh R process, so that a crash or a
# hang fails its case instead of ending the test run.

# Evaluates `code` in a child R process with the fixtures bound: `d` (data
# for the module, T = 2), `inits` (initial values for it), `cls` (the
# module's class), `f` (an object of it), `latent` (data for fit_latent(),
# T = 8), `latent_inits`, `hourly` (48 hourly cells counted in days, far
# closer together than the prior's length-scale) and `sources` (the
# package's R/ directory, beside its DESCRIPTION; NA where the tests run
# without it). Returns the R
# error's message or the value, and what the child printed; `died` is set
# when the child crashed or timed out.
run_in_child <- function(code, timeout = 120) {
  output <- tempfile()
  on.exit(unlink(output))
  sources <- normalizePath(test_path("..", "..", "R"), mustWork = FALSE)
  outcome <- tryCatch(
    callr::r(function(code, d, latent, hourly, sources) {
      library(Dalvenor)
      fixtures <- new.env()
      fixtures$d <- d
      fixtures$inits <- list(mu = 0, alpha = 1, rho = 1, interval = c(0, 0))
      fixtures$cls <- Dalvenor:::fit_class(Dalvenor::stanmodels$linRegGP)
      fixtures$f <- methods::new(fixtures$cls, d, 1L, identity)
      fixtures$latent <- latent
      fixtures$latent_inits <- list(mu = 0, alpha = 1, rho = 1,
                                    interval = rep(0, 8))
      fixtures$hourly <- hourly
      fixtures$sources <- sources
      tryCatch(list(value = eval(code, fixtures)),
               error = function(e) list(error = conditionMessage(e)))
    }, args = list(code = code, d = model_data(), latent = tiny_data(),
                   hourly = hourly_data(),
                   sources = if (dir.exists(sources)) sources else NA),
    stdout = output, stderr = "2>&1", timeout = timeout),
    error = function(e) list(died = conditionMessage(e)))
  printed <- readLines(output, warn = FALSE)
  # R's report of a crash ends in a traceback of the child's own frames.
  cut <- match("Traceback:", printed, nomatch = length(printed) + 1L)
  outcome$output <- paste(printed[seq_len(cut - 1L)], collapse = "\n")
  outcome
}

test_that("no malformed input crashes R, hangs or passes unreported", {
  skip_if_not_installed("callr")
  cases <- list(
    # Run arguments of fit_latent(), refused before rstan is called.
    list(name = "infinite init_r", code = quote(fit_latent(latent, init_r = Inf)),
         error = "`init_r` must be a finite number > 0 (got Inf)."),
    list(name = "missing init_r", code = quote(fit_latent(latent, init_r = NA)),
         error = "`init_r` must be a finite number > 0 (got NA)."),
    list(name = "missing init_r for vb",
         code = quote(fit_latent(latent, method = "vb", init_r = NA)),
         error = "`init_r` must be a finite number > 0 (got NA)."),
    list(name = "fractional thin", code = quote(fit_latent(latent, thin = 1.5)),
         error = "`thin` must be a whole number (got 1.5)."),
    list(name = "numeric pars", code = quote(fit_latent(latent, pars = 1)),
         error = "`pars` must be names of parameters (got a numeric vector of length 1)."),
    list(name = "missing cores", code = quote(fit_latent(latent, cores = NA)),
         error = "`cores` must be a single finite number (got NA)."),
    list(name = "missing hessian",
         code = quote(fit_latent(latent, method = "optimizing", hessian = NA)),
         error = "`hessian` must be TRUE or FALSE (got NA)."),
    list(name = "draws beyond memory", code = quote(fit_latent(latent, iter = 2e8)),
         error = "The draws would take 115.2 GB (4 chains x 200,000,000 draws x 18 columns x 8 bytes)"),
    list(name = "chains beyond memory", code = quote(fit_latent(latent, chains = 1e9)),
         error = "(1,000,000,000 chains x 2,000 draws x 18 columns x 8 bytes)"),
    list(name = "init function naming mu twice",
         code = quote(fit_latent(latent, init = function() {
           c(list(mu = integer(0)), latent_inits)
         })),
         error = "`init()` must name each parameter once (`mu` appears 2 times)."),
    list(name = "init function with a short interval",
         code = quote(fit_latent(latent, method = "vb", init = function() {
           replace(latent_inits, "interval", list(1L))
         })),
         error = "`init()$interval` must have one value per point (it has 1; `t` has 8)."),

    # The model's readers of data and initial values.
    list(name = "data naming mu_mean twice, empty first",
         code = quote(methods::new(cls, c(list(mu_mean = integer(0)), d), 1L, identity)),
         error = "; variable name=mu_mean;"),
    list(name = "too few values of x",
         code = quote(methods::new(cls, c(list(x = 1L), d), 1L, identity)),
         error = "; variable name=x;"),
    list(name = "no values of x",
         code = quote(methods::new(cls, c(list(x = integer(0)), d), 1L, identity)),
         error = "; variable name=x;"),
    list(name = "inits naming mu twice, empty first",
         code = quote(f$unconstrain_pars(c(list(mu = integer(0)), inits))),
         error = "; variable name=mu;"),
    list(name = "too few values of interval",
         code = quote(f$unconstrain_pars(c(list(interval = 1L), inits))),
         error = "; variable name=interval;"),
    list(name = "sampling from inits naming mu twice",
         code = quote(rstan::sampling(stanmodels$linRegGP, data = d, chains = 1,
                                      iter = 20, refresh = 0,
                                      init = list(c(list(mu = integer(0)), inits)))@mode),
         value = 2L, output = "; variable name=mu;"),
    list(name = "optimizing from inits naming mu twice",
         code = quote(rstan::optimizing(stanmodels$linRegGP, data = d,
                                        init = c(list(mu = integer(0)), inits))),
         error = "; variable name=mu;"),

    # Run settings that give no fit, or a fit that reads them wrongly.
    list(name = "unconstrained draws of the joint model's mode",
         code = quote(fit_latent(latent, model = "joint", method = "optimizing",
                                 draws = 200, constrained = FALSE)),
         error = paste("`constrained = FALSE` does not apply to fit_latent():",
                       "rstan would give the draws on the unconstrained scale",
                       "(log alpha, log rho) under the names `alpha` and `rho`")),
    list(name = "unconstrained mode of the marginal model",
         code = quote(fit_latent(latent, method = "optimizing",
                                 constrained = FALSE)),
         error = "`constrained = FALSE` does not apply to fit_latent():"),
    list(name = "the marginal model's mode as a list",
         code = quote(fit_latent(latent, method = "optimizing",
                                 as_vector = FALSE)),
         error = paste("`as_vector = FALSE` does not apply to fit_latent():",
                       "the fit's methods read the mode as rstan's named",
                       "vector.")),
    list(name = "gradient test instead of sampling",
         code = quote(fit_latent(latent, test_grad = TRUE, chains = 1,
                                 iter = 200)),
         error = paste("`test_grad = TRUE` does not apply to fit_latent():",
                       "rstan then compares the model's gradients with finite",
                       "differences instead of sampling, and returns no draws",
                       "to fit.")),
    list(name = "one variational draw",
         code = quote(fit_latent(latent, method = "vb", output_samples = 1)),
         error = "`output_samples` must be >= 2 (got 1)."),

    # Runs that could not finish are refused before they start, with their
    # cost (its time, measured here, is left out of the match).
    list(name = "a billion variational iterations",
         code = quote(fit_latent(latent, method = "vb", iter = 1e9)),
         error = paste("`iter` must be at most 1,000,000 for method = \"vb\"",
                       "(got 1e+09): each iteration takes `grad_samples` +",
                       "`elbo_samples` / `eval_elbo` gradient evaluations, so",
                       "this run could take 2,000,000,000 gradient evaluations",
                       "(1,000,000,000 iterations x 2 per iteration), about"),
         timeout = 60),
    list(name = "a billion entries of optimiser history",
         code = quote(fit_latent(latent, method = "optimizing",
                                 history_size = 1e9)),
         error = paste("`history_size` must be at most `iter` (2,000) and fit",
                       "in memory (got 1e+09): the optimiser keeps one entry",
                       "per iteration, and reserves 40 bytes for each before",
                       "its first, here 40 GB;"),
         timeout = 60),
    list(name = "a tiny step with trees 30 deep",
         code = quote(fit_latent(latent, control = list(stepsize = 1e-300,
                                                        max_treedepth = 30))),
         error = paste("`control$max_treedepth` must be at most 15 (got 30): a",
                       "transition can take 2^max_treedepth leapfrog steps, so",
                       "this run could take 8,589,934,592,000 gradient",
                       "evaluations (4 chains x 2,000 iterations x",
                       "1,073,741,824 leapfrog steps), about"),
         timeout = 60),
    list(name = "a tiny adapted step",
         code = quote(fit_latent(latent, control = list(stepsize = 1e-300))),
         error = paste("`control$stepsize` must be at least 9.8e-06 with",
                       "max_treedepth = 10 (got 1e-300):"),
         timeout = 60),
    list(name = "a tiny fixed step",
         code = quote(fit_latent(latent, control = list(stepsize = 1e-7,
                                                        adapt_engaged = FALSE))),
         error = paste("`control$stepsize` must be at least 9.8e-06 with",
                       "max_treedepth = 10 (got 1e-07): with a smaller step",
                       "even a full tree of 1,024 leapfrog steps spans less",
                       "than 0.01 of the unconstrained parameters, so every",
                       "transition would take all of them while the chain",
                       "barely moves: 8,192,000 gradient evaluations (4 chains",
                       "x 2,000 iterations x 1,024 leapfrog steps), about"),
         timeout = 60),

    # A run that cannot start says why, in the model's terms, whether the
    # chains ran in parallel (where rstan prints none of their reasons) or
    # the optimiser started from 0.
    list(name = "joint model on hourly cells in days, two cores",
         code = quote(fit_latent(hourly, model = "joint", chains = 2,
                                 cores = 2, iter = 200, refresh = 0)),
         error = c(paste("The joint model cannot start: at all 20 starting",
                         "points tried like the chains' (rho from"),
                   paste("its prior covariance of `interval` at the points",
                         "`t` is singular in double precision",
                         "(cholesky_decompose: Matrix m is not positive",
                         "definite"),
                   paste("their median spacing is 0.0417 in the units of",
                         "`t`, where rho's prior expects about 1. The",
                         "marginal model handles this: fit_latent(data,",
                         "model = \"marginal\")."))),
    list(name = "joint model's mode on hourly cells in days",
         code = quote(fit_latent(hourly, model = "joint",
                                 method = "optimizing", refresh = 0)),
         error = c(paste("The joint model cannot start: at its starting point",
                         "(rho = 1), its prior covariance of `interval`"),
                   "The marginal model handles this")),
    list(name = "joint model's mode from an overflowing alpha",
         code = quote(fit_latent(latent, model = "joint", method = "optimizing",
                                 init = replace(latent_inits, "alpha", 1e300),
                                 refresh = 0)),
         error = paste("Initialization failed. The joint model cannot be",
                       "evaluated at its starting point (rho = 1):",
                       "cholesky_decompose: A is not symmetric.")),
    list(name = "marginal model's mode on hourly cells in days",
         code = quote(fit_latent(hourly, method = "optimizing",
                                 refresh = 0)$stanfit$return_code),
         value = 0L),

    # Calls that looked valid and failed after the run, or with R's message.
    list(name = "sampling only the latent curve",
         code = quote({
           fit <- suppressWarnings(fit_latent(latent, pars = "interval",
                                              chains = 1, iter = 100,
                                              refresh = 0, seed = 1))
           printed <- capture.output(print(fit))
           colnames(as.matrix(fit))
         }),
         value = c(sprintf("interval[%d]", 1:8), "lp__")),
    list(name = "loo with independent draws",
         code = quote({
           fit <- fit_latent(latent, method = "optimizing", draws = 200,
                             seed = 1, refresh = 0)
           suppressWarnings(identical(
             loo(fit, r_eff = NA)$estimates,
             loo::loo(log_lik(fit), r_eff = NA)$estimates))
         }),
         value = TRUE),
    list(name = "points of an unknown class",
         code = quote(predict(fit_latent(latent, method = "optimizing",
                                         refresh = 0),
                              newt = structure(1, class = "foo"))),
         error = paste("`newt` must be of the same kind as the fitted `t`",
                       "(numbers; got a foo vector of length 1).")),
    list(name = "a fit passed as data",
         code = quote(fit_latent(fit_latent(latent, method = "optimizing",
                                            refresh = 0))),
         error = paste("`data` must be a data object from latent_data(), not",
                       "a fit from fit_latent() (its data are `fit$data`).")),
    list(name = "a one-chain R-hat",
         code = quote({
           said <- NULL
           withCallingHandlers(
             fit_latent(latent, chains = 1, iter = 100, seed = 3,
                        refresh = 0),
             warning = function(w) {
               said <<- conditionMessage(w)
               invokeRestart("muffleWarning")
             })
           line <- grep("largest R-hat", strsplit(said, "\n")[[1]], value = TRUE)
           sub(".*\\): ", "", line)
         }),
         value = "the two halves of the chain disagree."),

    # Plots: the file's extension chooses the format; data objects plot and
    # print as themselves.
    list(name = "plot files by extension",
         code = quote({
           fit <- fit_latent(latent, method = "optimizing", refresh = 0)
           vapply(c("png", "pdf", "svg"), function(type) {
             file <- tempfile(fileext = paste0(".", type))
             plot(fit, file = file)
             rawToChar(readBin(file, "raw", 4L)[2:4])
           }, "")
         }),
         value = c(png = "PNG", pdf = "PDF", svg = "?xm")),
    list(name = "plot file of another format",
         code = quote(plot(fit_latent(latent, method = "optimizing",
                                      refresh = 0),
                           file = tempfile(fileext = ".jpg"))),
         error = c(paste("`file` must end in .png, .pdf or .svg, which",
                         "chooses the format (got \""), ".jpg\").")),
    list(name = "plot of a data object",
         code = quote({
           file <- tempfile(fileext = ".png")
           identical(plot(latent, file = file), latent) &&
             file.size(file) > 0
         }),
         value = TRUE),
    list(name = "print of a data object",
         code = quote({
           print(latent)
           NULL
         }),
         value = NULL,
         output = paste0("Latent-curve data:\n13 measurements of a curve over",
                         " 8 points, t from 0.5 to 7.5\n")),

    # Help pages as rendered: a word that occurs nowhere in the sources was
    # run together by the renderer (as a roxygen line beginning with `>`
    # once did), and a code quote inside a word is misplaced.
    list(name = "help pages as rendered",
         code = quote({
           files <- c(list.files(sources, full.names = TRUE),
                      file.path(dirname(sources), "DESCRIPTION"))
           text <- paste(unlist(lapply(files, readLines)), collapse = " ")
           made <- c("Description", "Usage", "Arguments", "Details", "Value",
                     "Also", "Examples", "Format", "Author", "Maintainer",
                     "class", "mailto", "Objects", "imported", "packages.",
                     "Follow", "links", "documentation.")
           options(useFancyQuotes = FALSE)
           pages <- tools::Rd_db("Dalvenor")
           unlist(lapply(names(pages), function(page) {
             rendered <- capture.output(tools::Rd2txt(
               pages[[page]], options = list(underline_titles = FALSE)))
             words <- unique(unlist(strsplit(rendered, "[^A-Za-z0-9_.-]+")))
             words <- setdiff(words[nchar(words) > 3], made)
             stray <- words[!vapply(words, grepl, logical(1), x = text,
                                    fixed = TRUE)]
             glued <- unlist(regmatches(rendered, gregexpr(
               "'[A-Za-z0-9_.()$]+'[A-Za-z]", rendered)))
             if (length(c(stray, glued)) > 0L) {
               sprintf("%s: %s", page, paste(c(stray, glued), collapse = " "))
             }
           }))
         }),
         value = NULL, needs_sources = TRUE),

    # Data objects: settings that do not fit, and edits after latent_data().
    list(name = "mu_df beyond an integer",
         code = quote(latent_data(latent$y_mean, latent$y_sigma, latent$x,
                                  as.vector(latent$t), mu_df = 3e9)),
         error = "`mu_df` must be at most 2147483647 (got 3e+09)."),
    list(name = "swapped entries of a data object",
         code = quote({
           below <- latent_data(latent$y_mean - 2, latent$y_sigma, latent$x,
                                as.vector(latent$t))
           names(below)[3:4] <- c("y_sigma", "y_mean")
           fit_latent(below, method = "optimizing", refresh = 0)
         }),
         error = "`y_sigma` must be positive (element 1 is -"),
    list(name = "a renamed entry of a data object, joint mode",
         code = quote({
           renamed <- latent
           names(renamed)[3] <- "ymean"
           fit_latent(renamed, model = "joint", method = "optimizing",
                      refresh = 0)
         }),
         error = "`data` lacks `y_mean`; build it with latent_data()."),
    list(name = "one integer NA as N",
         code = quote(methods::new(cls, replace(d, "N", list(NA_integer_)),
                                   1L, identity)),
         error = paste("Found negative dimension size in variable",
                       "declaration; variable=y_mean; dimension size",
                       "expression=N; expression value=-2147483648")),
    list(name = "joint draws at 2,000 points of a 4,000-draw fit",
         code = quote({
           fit <- suppressWarnings(fit_latent(latent, seed = 1, refresh = 0,
                                              cores = 1))
           posterior_curve(fit, newt = seq(0, 40, length.out = 2000))
         }),
         error = c("Joint draws of the curve (4,000 draws x 2,000 points)",
                   "would take about")),
    list(name = "tiny noise with N >= T, predicted",
         code = quote({
           precise <- latent_data(latent$y_mean, rep(1e-8, 13), latent$x,
                                  as.vector(latent$t))
           mode <- fit_latent(precise, method = "optimizing", seed = 1,
                              refresh = 0)
           all(is.finite(predict(mode, newt = c(1, 2.5))$mean))
         }),
         value = TRUE),
    list(name = "a batch given `data`",
         code = quote(fit_latent_many(list(a = latent), data = latent)),
         error = "`data` cannot be passed on"),
    list(name = "a variational batch given chains",
         code = quote(fit_latent_many(list(a = latent), method = "vb",
                                      chains = 2)),
         error = paste("`chains`, `cores` and `control` apply only to",
                       "method = \"sampling\".")),

    # A second load of the module's class.
    list(name = "module loaded again",
         code = quote({
           module <- Rcpp::Module("stan_fit4linRegGP_mod", PACKAGE = "Dalvenor")
           again <- methods::new(module$model_linRegGP, d, 1L, identity)
           identical(again$log_prob(rep(0, 5), TRUE, FALSE),
                     f$log_prob(rep(0, 5), TRUE, FALSE))
         }),
         value = TRUE)
  )
  has_sources <- dir.exists(test_path("..", "..", "R"))
  for (case in cases) {
    if (isTRUE(case$needs_sources) && !has_sources) next
    outcome <- run_in_child(case$code,
                            timeout = if (is.null(case$timeout)) 120
                                      else case$timeout)
    if (!is.null(outcome$died)) {
      fail(sprintf("%s: the child R process died (%s)\n%s", case$name,
                   outcome$died, outcome$output))
      next
    }
    if (!is.null(case$error)) {
      # Each fragment of `error` must appear in the message.
      got <- if (is.null(outcome$error)) "no error" else outcome$error
      for (fragment in case$error) {
        expect(grepl(fragment, got, fixed = TRUE),
               sprintf("%s: got %s; expected an error containing %s",
                       case$name, got, fragment))
      }
    } else {
      expect_null(outcome$error, label = paste(case$name, "error"))
      expect_identical(outcome$value, case$value, label = case$name)
    }
    if (!is.null(case$output)) {
      expect_match(outcome$output, case$output, fixed = TRUE,
                   label = paste(case$name, "output"))
    }
  }
})
