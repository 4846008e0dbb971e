# Every model's module, the default (marginal) first.
models <- fitted_models()
u0 <- c(0, 0, 0, 0, 0)
# Zeros of each model's unconstrained length for model_data()'s two points.
zeros <- function(model) {
  rep(0, new_fit(model = model)$num_pars_unconstrained())
}

# Each case: a call, the C++ kind of its error, where the error is located
# (given to `located`) and its text (the whole message when it begins
# "Exception: ", else a part of it). Between the cases, the density of `fit`
# at `u` must stay as it was.
expect_located_errors <- function(cases, located, fit, u) {
  before <- fit$log_prob(u, TRUE, FALSE)
  for (case in cases) {
    e <- error_of(case[[1]]())
    expect_identical(class(e), c(case[[2]], "C++Error", "error", "condition"))
    message <- conditionMessage(e)
    expect_true(startsWith(message, "Exception: "), label = message)
    expect_true(endsWith(message, located(case[[3]])), label = message)
    if (startsWith(case[[4]], "Exception: ")) {
      expect_identical(message, case[[4]])
    } else {
      expect_match(message, case[[4]], fixed = TRUE)
    }
    expect_identical(fit$log_prob(u, TRUE, FALSE), before)
  }
}

test_that("each class has one three-argument constructor and fifteen methods", {
  for (model in models) {
    cls <- module_class(model)
    # Argument count and const-ness are what select Rcpp's wrapper kind:
    # const_CppMethod0 for the five const queries, CppMethodN otherwise.
    methods <- data.frame(
      name = c("call_sampler", "param_names", "param_names_oi",
               "param_fnames_oi", "param_dims", "param_dims_oi",
               "update_param_oi", "param_oi_tidx", "grad_log_prob", "log_prob",
               "unconstrain_pars", "constrain_pars", "num_pars_unconstrained",
               "unconstrained_param_names", "constrained_param_names"),
      nargs = c(1L, 0L, 0L, 0L, 0L, 0L, 1L, 1L, 2L, 3L, 1L, 1L, 0L, 2L, 2L),
      const = c(FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, rep(FALSE, 9))
    )
    expect_setequal(names(cls@methods), methods$name)
    for (i in seq_len(nrow(methods))) {
      method <- cls@methods[[methods$name[i]]]
      expect_identical(list(method$nargs, method$const),
                       list(methods$nargs[i], methods$const[i]),
                       label = paste(model, methods$name[i]))
    }
    expect_length(cls@constructors, 1)
    expect_identical(cls@constructors[[1]]$nargs, 3L)
  }
})

test_that("argument counts are checked by the module's dispatch", {
  for (model in models) {
    fit <- new_fit(model = model)
    u <- zeros(model)
    calls <- list(
      function() fit$log_prob(u),
      function() fit$grad_log_prob(u, TRUE, FALSE),
      function() fit$call_sampler(),
      function() fit$update_param_oi("mu", "rho"),
      function() fit$constrained_param_names(TRUE)
    )
    for (call in calls) {
      expect_error(call(), "could not find valid method", fixed = TRUE)
    }
    for (args in list(list(model_data_of(model), 1L),
                      list(model_data_of(model), 1L, identity, 2))) {
      expect_error(do.call(methods::new, c(list(module_class(model)), args)),
                   "no valid constructor available for the argument list",
                   fixed = TRUE)
    }
  }
})

test_that("the seed and the function argument of the constructor are checked", {
  for (model in models) {
    expect_error(methods::new(module_class(model), model_data_of(model), 1L,
                              3),
                 "Cannot convert object to a function: [type=double;",
                 fixed = TRUE)
    expect_error(methods::new(module_class(model), model_data_of(model), 1:2,
                              identity),
                 "Expecting a single value: [extent=2]", fixed = TRUE)
  }
})

test_that("methods without arguments ignore extra arguments", {
  for (model in models) {
    fit <- new_fit(model = model)
    for (method in c("param_names", "param_dims", "num_pars_unconstrained")) {
      expect_identical(dispatch(fit, method, 1, "extra"),
                       do.call("$", list(fit, method))(),
                       label = paste(model, method))
    }
  }
})

test_that("log_prob and grad_log_prob evaluate the proportional density", {
  # With these data and values only the squared term of alpha's prior is
  # left of the proportional density: -((1 - 2) / 0.5)^2 / 2. (One-element
  # vectors need a dim attribute, else they are read as scalars.)
  fit <- new_fit(model_data(N = 1L, T = 1L, t = array(0, 1), x = matrix(1),
                            y_mean = array(0, 1), y_sigma = array(1, 1)))
  u <- c(0, 0, 0, 0)
  expect_identical(fit$log_prob(u, TRUE, FALSE), -2)
  expect_identical(fit$log_prob(u, FALSE, FALSE), -2)

  # In every model the Jacobian adds log(alpha) + log(rho); the gradient
  # agrees with differences of the density.
  for (model in models) {
    fit <- new_fit(model = model)
    u <- c(0.3, 0.4, -0.2, 1, 2)[seq_len(fit$num_pars_unconstrained())]
    expect_equal(fit$log_prob(u, TRUE, FALSE) - fit$log_prob(u, FALSE, FALSE),
                 0.4 - 0.2, label = model)
    plain <- fit$log_prob(u, TRUE, FALSE)
    expect_null(attributes(plain))
    with_gradient <- fit$log_prob(u, TRUE, TRUE)
    gradient <- fit$grad_log_prob(u, TRUE)
    expect_identical(attr(with_gradient, "gradient"), as.vector(gradient))
    expect_equal(attr(gradient, "log_prob"), plain)
    expect_equal(as.vector(with_gradient), plain)
    h <- 1e-6
    numeric_gradient <- vapply(seq_along(u), function(i) {
      e <- replace(numeric(length(u)), i, h)
      (fit$log_prob(u + e, TRUE, FALSE) - fit$log_prob(u - e, TRUE, FALSE)) /
        (2 * h)
    }, numeric(1))
    expect_equal(as.vector(gradient), numeric_gradient, tolerance = 1e-6,
                 label = model)
  }
})

test_that("a parameter vector of the wrong length is refused", {
  for (model in models) {
    fit <- new_fit(sized_data(5), model = model)
    calls <- list(
      function() fit$log_prob(c(0, 0), TRUE, FALSE),
      function() fit$grad_log_prob(c(0, 0), TRUE),
      function() fit$constrain_pars(c(0, 0))
    )
    for (call in calls) {
      expect_error(call(), sprintf(paste(
        "Number of unconstrained parameters does not match that of the model",
        "(2 vs %d)."), fit$num_pars_unconstrained()), fixed = TRUE)
    }
    }
    expect_identical(vapply(models, function(model) {
      new_fit(sized_data(5), model = model)$num_pars_unconstrained()
    }, integer(1)), c(marginal = 3L, joint = 8L, basis = 3L)[models])
  })

  test_that("names, dimensions and transforms come from the model", {
    fit <- new_fit(sized_data(5))
    expect_identical(fit$param_names(),
                     c("mu", "alpha", "rho", "interval", "lp__"))
    expect_equal(fit$param_dims(), list(mu = numeric(0), alpha = numeric(0),
                                        rho = numeric(0), interval = 5,
                                        lp__ = numeric(0)))
    expect_identical(fit$num_pars_unconstrained(), 8L)
    flat <- c("mu", "alpha", "rho", paste0("interval.", 1:5))
    for (flags in list(c(TRUE, TRUE), c(FALSE, TRUE), c(TRUE, FALSE),
                       c(FALSE, FALSE))) {
      expect_identical(fit$constrained_param_names(flags[1], flags[2]), flat)
      expect_identical(fit$unconstrained_param_names(flags[1], flags[2]), flat)
    }

    values <- list(mu = -0.5, alpha = 2, rho = 0.5, interval = c(1, 2, 3, 4, 5))
    u <- fit$unconstrain_pars(values)
    expect_equal(u, c(-0.5, log(2), log(0.5), 1:5))
    expect_equal(fit$constrain_pars(u), unlist(values, use.names = FALSE))
  })

  test_that("the marginal model's curve is generated, not a parameter", {
    fit <- new_fit(sized_data(5), model = "marginal")
    expect_identical(fit$param_names(),
                     c("mu", "alpha", "rho", "interval", "lp__"))
    expect_equal(fit$param_dims()$interval, 5)
    flat <- c("mu", "alpha", "rho", paste0("interval.", 1:5))
    for (tparams in c(TRUE, FALSE)) {
      expect_identical(fit$constrained_param_names(tparams, TRUE), flat)
      expect_identical(fit$constrained_param_names(tparams, FALSE), flat[1:3])
      for (gqs in c(TRUE, FALSE)) {
        expect_identical(fit$unconstrained_param_names(tparams, gqs), flat[1:3])
      }
    }
    values <- list(mu = -0.5, alpha = 2, rho = 0.5, interval = 1:5)
    u <- fit$unconstrain_pars(values)
    expect_equal(u, c(-0.5, log(2), log(0.5)))
    # The curve is a draw given the three, so only they come back as given.
    constrained <- fit$constrain_pars(u)
    expect_length(constrained, 8)
    expect_equal(constrained[1:3], c(-0.5, 2, 0.5))
    expect_true(all(is.finite(constrained)))
  })

  test_that("parameters of interest always keep lp__", {
    for (model in models) {
    fit <- new_fit(model = model)
    expect_true(fit$update_param_oi(c("mu", "interval")))
    expect_identical(fit$param_names_oi(), c("mu", "interval", "lp__"))
    expect_identical(fit$param_fnames_oi(),
                     c("mu", "interval[1]", "interval[2]", "lp__"))
    expect_equal(fit$param_dims_oi(),
                 list(mu = numeric(0), interval = 2, lp__ = numeric(0)))
    # Positions among the values of interest; names that match nothing (or
    # that are no longer of interest) are left out.
    expect_equal(fit$param_oi_tidx(c("interval", "rho", "nothing",
                                     "interval[2]", "interval[7]", "lp__")),
                 list(interval = c(1, 2), `interval[2]` = 2, lp__ = 3))
  }
})

test_that("model errors reach R located and with their C++ kind", {
  joint <- module_model("joint")
  located <- function(text) {
    sprintf("  (in 'model_linRegGP' at line %d)\n", joint$line(text))
  }
  bound <- function(name, value, bound, text) {
    paste0("Exception: model_linRegGP_namespace::model_linRegGP: ", name,
           " is ", value, ", but must be greater than or equal to ", bound,
           located(text))
  }
  no_measurements <- model_data(N = 0L, y_mean = numeric(0),
                                y_sigma = numeric(0), x = matrix(0, 0, 2))
  fit <- new_fit()
  cases <- list(
    list(function() new_fit(no_measurements), "std::domain_error",
         "int<lower=1> N;", bound("N", 0, 1, "int<lower=1> N;")),
    list(function() new_fit(model_data(mu_sd = -1)), "std::domain_error",
         "real<lower=0> mu_sd;", bound("mu_sd", -1, 0, "real<lower=0> mu_sd;")),
    list(function() new_fit(model_data(alpha_sd = NULL)),
         "std::runtime_error", "real<lower=0> alpha_sd;",
         "variable name=alpha_sd"),
    list(function() new_fit(model_data(N = -1L)), "std::invalid_argument",
         "vector[N] y_mean;", "variable=y_mean"),
    # R holds a missing integer as INT_MIN; one NA is one value, not an int
    # and a real that disagree.
    list(function() new_fit(model_data(N = NA_integer_)),
         "std::invalid_argument", "vector[N] y_mean;",
         paste0("Exception: Found negative dimension size in variable ",
                "declaration; variable=y_mean; dimension size expression=N; ",
                "expression value=-2147483648", located("vector[N] y_mean;"))),
    list(function() new_fit(model_data(mu_df = NA_integer_)),
         "std::domain_error", "int<lower=0> mu_df;",
         bound("mu_df", -2147483648, 0, "int<lower=0> mu_df;")),
    list(function() new_fit(model_data(rho_sd = NA_integer_)),
         "std::domain_error", "real<lower=0> rho_sd;",
         bound("rho_sd", "nan", 0, "real<lower=0> rho_sd;")),
    list(function() new_fit(c(list(N = 3.5), model_data(N = NA_integer_))),
         "std::runtime_error", "int<lower=1> N;",
         "given as int and as real values"),
    list(function() fit$log_prob(c(NaN, 0, 0, 0, 0), TRUE, FALSE),
         "std::domain_error", "mu ~ student_t", "student_t_lpdf"),
    list(function() new_fit(model_data(t = c(0, 0)))$log_prob(u0, TRUE, FALSE),
         "std::domain_error", "interval ~ multi_normal_cholesky",
         "not positive definite"),
    list(function() new_fit(model_data(y_sigma = c(1, 0, 1)))$grad_log_prob(
      u0, TRUE), "std::domain_error", "y_mean ~ normal", "Scale parameter")
  )
  expect_located_errors(cases, located, fit, u0)
})

test_that("the marginal model's errors reach R located at its lines", {
  marginal <- module_model("marginal")
  located <- function(text) {
    sprintf("  (in 'model_linRegGP_marginal' at line %d)\n",
            marginal$line(text))
  }
  no_measurements <- model_data(N = 0L, y_mean = numeric(0),
                                y_sigma = numeric(0), x = matrix(0, 0, 2))
  fit <- new_fit(model = "marginal")
  cases <- list(
    list(function() new_fit(no_measurements, model = "marginal"),
         "std::domain_error", "int<lower=1> N;", paste0(
           "Exception: model_linRegGP_marginal_namespace::",
           "model_linRegGP_marginal: N is 0, but must be greater than or ",
           "equal to 1", located("int<lower=1> N;"))),
    list(function() new_fit(model_data(alpha_sd = NULL), model = "marginal"),
         "std::runtime_error", "real<lower=0> alpha_sd;",
         "variable name=alpha_sd"),
    list(function() new_fit(model_data(N = -1L), model = "marginal"),
         "std::invalid_argument", "vector[N] y_mean;", "variable=y_mean"),
    list(function() fit$log_prob(c(NaN, 0, 0), TRUE, FALSE),
         "std::domain_error", "mu ~ student_t", "student_t_lpdf"),
    list(function() new_fit(model_data(y_sigma = c(1, 0, 1)),
                            model = "marginal")$grad_log_prob(c(0, 0, 0),
                                                             TRUE),
         "std::domain_error", "y_mean ~ multi_normal", "y_sigma[2] is 0")
  )
  expect_located_errors(cases, located, fit, c(0, 0, 0))
})

test_that("bad input from R is an R error and leaves the fit usable", {
  for (model in models) {
    fit <- new_fit(model = model)
    u0 <- zeros(model)
    before <- fit$log_prob(u0, TRUE, TRUE)
    calls <- list(
      list(function() fit$log_prob(letters[seq_along(u0)], TRUE, FALSE),
           "Not compatible with requested type"),
      list(function() fit$grad_log_prob(as.list(u0), TRUE),
           "Not compatible with requested type"),
      list(function() fit$constrain_pars(NULL),
           "Not compatible with requested type"),
      list(function() fit$log_prob(u0, logical(0), FALSE),
           "Expecting a single value"),
      list(function() fit$unconstrained_param_names("yes", TRUE),
           "Not compatible with requested type"),
      list(function() fit$unconstrain_pars(list(0, 1, 1, c(0, 0))),
           "Expecting a string vector"),
      list(function() fit$unconstrain_pars(list(mu = 0, alpha = NA_real_,
                                                rho = 1,
                                                interval = c(0, 0))),
           "Error transforming variable alpha: "),
      list(function() fit$update_param_oi(1:3), "Expecting a string vector"),
      list(function() fit$call_sampler(list(iter = "many")),
           "Not compatible with requested type"),
      list(function() fit$call_sampler(list(algorithm = "Gibbs")),
           "Invalid value for parameter algorithm"),
      list(function() new_fit(model_data(y_mean = list(1, 2, 1.5)),
                              model = model),
           "variable name=y_mean"),
      list(function() new_fit(unname(model_data()), model = model),
           "Expecting a string vector")
    )
    for (call in calls) {
      expect_error(call[[1]](), call[[2]], fixed = TRUE, label = model)
      expect_identical(fit$log_prob(u0, TRUE, TRUE), before)
      expect_identical(fit$param_names_oi(), fit$param_names())
    }
  }
})

test_that("the library registers the boot routines of every model's modules", {
  dll <- getLoadedDLLs()[["Dalvenor"]]
  expect_true(dll[["dynamicLookup"]])
  routines <- getDLLRegisteredRoutines(dll)
  expect_true(all(lengths(routines[c(".C", ".Fortran", ".External")]) == 0L))
  boots <- unlist(lapply(Dalvenor:::model_table, function(entry) {
    paste0("_rcpp_module_boot_",
           c(entry$module, paste0("stan_fit4", entry$stanmodel, "_mod")))
  }), use.names = FALSE)
  # Every routine R's own code calls by name, with its argument count.
  called <- unlist(lapply(as.list(asNamespace("Dalvenor")), function(f) {
    if (is.function(f)) dot_call_targets(body(f))
  }), use.names = FALSE)
  expect_gt(length(called), 0L)
  expect_setequal(names(routines$.Call), c(boots, unique(called)))
  counts <- vapply(routines$.Call, `[[`, 0L, "numParameters")
  expect_true(all(counts[boots] == 0L))
  expect_true(all(counts[called] > 0L))
  expect_true(is.loaded("R_init_Dalvenor", PACKAGE = "Dalvenor"))
  for (model in models) {
    boot_routine <- module_model(model)$boot
    expect_true(is.loaded(boot_routine, PACKAGE = "Dalvenor"), label = model)
    expect_s3_class(getNativeSymbolInfo(boot_routine, dll),
                    "NativeSymbolInfo")
  }
})

test_that("booting a module again keeps the module and a working class", {
  for (model in models) {
    described <- module_model(model)
    boot_routine <- described$boot
    u0 <- zeros(model)
    old_fit <- new_fit(model = model)
    before <- old_fit$grad_log_prob(u0, TRUE)
    module <- stanmodels[[described$stanmodel]]@dso@.CXXDSOMISC$module
    # Rcpp's own reading of the module's class entries.
    entries <- function() {
      info <- .Call("Module__classes_info", as.environment(module)$pointer,
                    PACKAGE = "Rcpp")[[paste0(described$class, "_namespace")]]
      c(length(info@constructors), info@methods$log_prob$size)
    }
    count <- entries()

    handle <- .Call(getNativeSymbolInfo(boot_routine, "Dalvenor"))
    expect_identical(handle, as.environment(module)$pointer)
    # The class is filled on the first boot only.
    expect_identical(entries(), count)

    expect_identical(old_fit$grad_log_prob(u0, TRUE), before)
    fresh <- new_fit(model = model)
    expect_identical(fresh$grad_log_prob(u0, TRUE), before)
    expect_error(fresh$log_prob(u0), "could not find valid method")
  }
})
