# Tables of bad calls. A case is bad(message, arg = value, ...): the call
# with those arguments in place of the good ones stops with exactly
# `message`.
bad <- function(message, ...) list(args = list(...), message = message)

expect_errors <- function(fun, good, cases) {
  for (name in names(cases)) {
    args <- good
    args[names(cases[[name]]$args)] <- cases[[name]]$args
    expect_error(do.call(fun, args), cases[[name]]$message, fixed = TRUE,
                 info = name)
  }
}
