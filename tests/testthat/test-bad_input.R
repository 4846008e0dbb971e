# Inputs that once crashed R, hung it, read past the end of a buffer or gave
# an unreadable error. Each runs in a fresh R process, so that a crash or a
# hang fails its case instead of ending the test run.

# Evaluates `code` in a child R process with the fixtures bound: `d` (data
# for the module, T = 2), `inits` (initial values for it), `cls` (the
# module's class), `f` (an object of it), `latent` (data for fit_latent(),
# T = 8) and `latent_inits`. Returns the R error's message or the value, and
# what the child printed; `died` is set when the child crashed or timed out.
run_in_child <- function(code, timeout = 120) {
  output <- tempfile()
  on.exit(unlink(output))
  outcome <- tryCatch(
    callr::r(function(code, d, latent) {
      library(Dalvenor)
      fixtures <- new.env()
      fixtures$d <- d
      fixtures$inits <- list(mu = 0, alpha = 1, rho = 1, interval = c(0, 0))
      fixtures$cls <- Dalvenor:::fit_class(Dalvenor::stanmodels$linRegGP)
      fixtures$f <- methods::new(fixtures$cls, d, 1L, identity)
      fixtures$latent <- latent
      fixtures$latent_inits <- list(mu = 0, alpha = 1, rho = 1,
                                    interval = rep(0, 8))
      tryCatch(list(value = eval(code, fixtures)),
               error = function(e) list(error = conditionMessage(e)))
    }, args = list(code = code, d = model_data(), latent = tiny_data()),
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
  for (case in cases) {
    outcome <- run_in_child(case$code)
    if (!is.null(outcome$died)) {
      fail(sprintf("%s: the child R process died (%s)\n%s", case$name,
                   outcome$died, outcome$output))
      next
    }
    if (!is.null(case$error)) {
      got <- if (is.null(outcome$error)) "no error" else outcome$error
      expect(grepl(case$error, got, fixed = TRUE),
             sprintf("%s: got %s; expected an error containing %s",
                     case$name, got, case$error))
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
