program <- readLines(system.file("stan", "linRegGP.stan", package = "Dalvenor"))

test_that("stanmodels holds the package's library as rstan describes one", {
  expect_named(stanmodels, c("linRegGP_marginal", "linRegGP", "linRegGP_basis"))
  model <- stanmodels$linRegGP
  expect_s4_class(model, "stanmodel")
  expect_identical(model@model_name, "linRegGP")
  expect_identical(rstan::get_stancode(model), paste(program, collapse = "\n"))
  expect_identical(model@mk_cppmodule(model), module_class())

  dll <- getLoadedDLLs()[["Dalvenor"]]
  dso <- model@dso
  expect_identical(dso@modulename, "Dalvenor_namespace_mod")
  expect_identical(dso@dso_filename, "Dalvenor")
  expect_identical(dso@.CXXDSOMISC$dso_last_path, dll[["path"]])
  expect_identical(dso@system, R.version$system)
  expect_match(rstan::get_cxxflags(model), "^CXX14FLAGS *=")
  # The C++ function kept with the model is the module's boot routine.
  expect_identical(dso@.CXXDSOMISC$cxxfun(),
                   as.environment(dso@.CXXDSOMISC$module)$pointer)
})

test_that("the models table gives every model its name, program and routines", {
  table <- Dalvenor:::model_table
  expect_identical(eval(formals(fit_latent)$model), c("auto", names(table)))
  expect_identical(names(stanmodels),
                   vapply(table, `[[`, "", "stanmodel", USE.NAMES = FALSE))
  dll <- getLoadedDLLs()[["Dalvenor"]]
  registered <- names(getDLLRegisteredRoutines(dll)$.Call)
  for (entry in table) {
    expect_true(file.exists(system.file("stan", paste0(entry$stanmodel, ".stan"),
                                        package = "Dalvenor")))
    expect_identical(stanmodels[[entry$stanmodel]]@model_cpp$model_cppname,
                     entry$class)
    boots <- paste0("_rcpp_module_boot_",
                    c(entry$module, paste0("stan_fit4", entry$stanmodel, "_mod")))
    expect_true(all(boots %in% registered), info = entry$stanmodel)
  }
})

test_that("a copy of the model that went through serialize() still works", {
  # What a parallel worker receives: the native pointers are gone, and rstan
  # attaches the library again through the names the dso slot records.
  model <- stanmodels$linRegGP
  copy <- unserialize(serialize(model, NULL))
  expect_error(copy@dso@.CXXDSOMISC$cxxfun())
  mode <- rstan::optimizing(copy, data = model_data(), seed = 3)
  expect_identical(mode$par,
                   rstan::optimizing(model, data = model_data(), seed = 3)$par)
  expect_identical(copy@dso@.CXXDSOMISC$cxxfun(),
                   as.environment(model@dso@.CXXDSOMISC$module)$pointer)
})

test_that("rstan finds in the C++ text exactly the data the models read", {
  d <- model_data_of("basis")
  shared <- Dalvenor:::data_entries()
  # The collapsed models read their priors after the shared variables, the
  # basis model its domain and size after them.
  read <- list(linRegGP = shared, linRegGP_marginal = names(model_data()),
               linRegGP_basis = names(d))
  for (name in names(stanmodels)) {
    found <- with(d, rstan:::parse_data(rstan::get_cppcode(stanmodels[[name]])))
    expect_setequal(names(found), read[[name]])
    expect_identical(found[read[[name]]], d[read[[name]]])
  }

  # Each of them is one the reference model cannot do without.
  for (name in shared) {
    expect_error(new_fit(d[setdiff(names(d), name)]),
                 paste0("variable name=", name, ";"), fixed = TRUE)
  }
})

test_that("the data may come as a list or from the calling environment", {
  model <- stanmodels$linRegGP
  from_list <- rstan::optimizing(model, data = c(model_data(), z = 1),
                                 seed = 2)
  from_caller <- local({
    list2env(model_data(), environment())
    rstan::optimizing(model, seed = 2)
  })
  expect_identical(from_caller$par, from_list$par)
  expect_identical(from_list$return_code, 0L)
})

test_that("the program text puts each statement on the line errors name", {
  # The table of lines ends with the program's last, the model block's end.
  expect_identical(program[length(program)], "}")
  expect_identical(grep("^[a-z ]+\\{$", program, value = TRUE),
                   c("data {", "parameters {", "model {"))
  line_of <- function(e) {
    as.integer(sub(".* at line ([0-9]+)\\)\n$", "\\1", conditionMessage(e)))
  }
  d <- model_data()

  # A missing variable is reported at its declaration.
  data_block <- seq(which(program == "data {") + 1,
                    which(program == "}")[1] - 1)
  declared <- grep(";$", program[data_block], value = TRUE)
  for (name in Dalvenor:::data_entries()) {
    e <- error_of(new_fit(d[setdiff(names(d), name)]))
    expect_match(program[line_of(e)],
                 paste0("^  [a-z]+.* ", name, "(\\[T\\])?;$"), label = name)
  }
  expect_length(declared, length(Dalvenor:::data_entries()))

  # The statements of the model block, each made to fail.
  u <- c(0, 0, 0, 0, 0)
  fit <- new_fit()
  statements <- list(
    list("  mu ~ student_t(1, 0, 10);",
         function() fit$log_prob(replace(u, 1, NaN), TRUE, FALSE)),
    list("  rho ~ normal(1, 0.25);",
         function() fit$log_prob(replace(u, 3, NaN), TRUE, FALSE)),
    list("  alpha ~ normal(2, 0.5);",
         function() fit$log_prob(replace(u, 2, NaN), TRUE, FALSE)),
    list("  interval ~ multi_normal_cholesky(rep_vector(mu, T),",
         function() new_fit(model_data(t = c(0, 0)))$log_prob(u, TRUE, FALSE)),
    list("  y_mean ~ normal(x * interval, y_sigma);",
         function() new_fit(model_data(y_sigma = c(1, -1, 1)))$log_prob(
           u, TRUE, FALSE))
  )
  for (statement in statements) {
    expect_identical(program[line_of(error_of(statement[[2]]()))],
                     statement[[1]])
  }
})
