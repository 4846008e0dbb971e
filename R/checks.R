# The one vocabulary of argument checks, for every entry point. Each stops
# with a message in one style, "`arg` must be ... (got ...).", that names the
# argument, says what is wrong and where, so that nothing the model would
# reject reaches the C++ layer.

abort <- function(...) stop(sprintf(...), call. = FALSE)

# What the user passed, for the "(got ...)" part of a message.
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.factor(x)) return("a factor")
  if (is.data.frame(x)) return("a data frame")
  if (is.function(x)) return("a function")
  if (isS4(x)) return(sprintf("a %s object", class(x)[1]))
  if (is.list(x)) return("a list")
  kind <- if (is.object(x)) {
    class(x)[1]
  } else if (is.numeric(x)) {
    "numeric"
  } else {
    typeof(x)
  }
  if (is.matrix(x)) return(sprintf("a %s matrix", kind))
  sprintf("a %s vector of length %d", kind, length(x))
}

# For an argument that names one of several choices: the name itself.
describe_choice <- function(x) {
  if (is.character(x) && length(x) == 1L) sprintf("\"%s\"", x) else
    describe(x)
}

is_plain_vector <- function(x) {
  is.atomic(x) && !is.factor(x) && length(dim(x)) <= 1L
}

# Numeric vector of finite values; `len` (with `len_msg`) fixes its length.
check_vector <- function(x, arg, len = NULL, len_msg = NULL) {
  if (!is.numeric(x) || !is_plain_vector(x)) {
    abort("`%s` must be a numeric vector (got %s).", arg, describe(x))
  }
  if (length(x) == 0L) abort("`%s` must have at least one element.", arg)
  if (!is.null(len) && length(x) != len) abort("`%s` %s", arg, len_msg)
  bad <- which(!is.finite(x))
  if (length(bad) > 0L) {
    abort("`%s` must be finite (element %d is %s).", arg, bad[1], x[bad[1]])
  }
  invisible(x)
}

check_positive <- function(x, arg) {
  bad <- which(x <= 0)
  if (length(bad) > 0L) {
    abort("`%s` must be positive (element %d is %s).", arg, bad[1],
          format(x[bad[1]]))
  }
  invisible(x)
}

# Single finite number, optionally whole and bounded below.
check_scalar <- function(x, arg, lower = -Inf, whole = FALSE) {
  if (!is.numeric(x) || !is_plain_vector(x) || length(x) != 1L ||
      !is.finite(x)) {
    abort("`%s` must be a single finite number (got %s).", arg,
          if (is.numeric(x) && length(x) == 1L) format(x) else describe(x))
  }
  if (whole && x != round(x)) {
    abort("`%s` must be a whole number (got %s).", arg, format(x))
  }
  if (x < lower) abort("`%s` must be >= %s (got %s).", arg, lower, format(x))
  invisible(x)
}

# A whole number >= 1 (a count of draws, chains, digits).
check_count <- function(x, arg) check_scalar(x, arg, lower = 1, whole = TRUE)

check_named_list <- function(x, arg, example) {
  if (!is.list(x) || is.data.frame(x) ||
      (length(x) > 0L && (is.null(names(x)) || any(names(x) == "")))) {
    abort("`%s` must be a named list such as %s (got %s).", arg, example,
          describe(x))
  }
  invisible(x)
}

check_probs <- function(x, arg) {
  check_vector(x, arg)
  bad <- which(x < 0 | x > 1)
  if (length(bad) > 0L) {
    abort("`%s` must lie between 0 and 1 (element %d is %s).", arg, bad[1],
          format(x[bad[1]]))
  }
  invisible(x)
}

# rstan stores run sizes in C ints, and R's integers are as wide.
max_int <- .Machine$integer.max

# For the "(got ...)" part: a single number or flag as itself, "(got NA)".
shown <- function(x) {
  if ((is.numeric(x) || is.logical(x)) && length(x) == 1L) {
    format(x)
  } else {
    describe(x)
  }
}

is_number <- function(x) {
  is.numeric(x) && is_plain_vector(x) && length(x) == 1L && is.finite(x)
}

check_whole <- function(x, arg, lower) {
  if (!is_number(x)) {
    abort("`%s` must be a single finite number (got %s).", arg, shown(x))
  }
  check_scalar(x, arg, lower = lower, whole = TRUE)
  if (x > max_int) {
    abort("`%s` must be <= %d (got %s).", arg, max_int, format(x))
  }
  invisible(x)
}

flag_arg <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort("`%s` must be TRUE or FALSE (got %s).", arg, shown(x))
  }
  invisible(x)
}

# The choices as a message lists them: "a", "b" or "c".
choice_list <- function(choices) {
  quoted <- sprintf("\"%s\"", choices)
  if (length(quoted) == 1L) return(quoted)
  last <- length(quoted)
  paste(paste(quoted[-last], collapse = ", "), "or", quoted[last])
}

# One of `choices`, exactly; `where` adds what the choices depend on.
check_choice <- function(x, arg, choices, where = NULL) {
  if (!is.character(x) || length(x) != 1L || !x %in% choices) {
    abort("`%s` must be one of %s%s (got %s).", arg, choice_list(choices),
          if (is.null(where)) "" else paste0(" ", where), describe_choice(x))
  }
  invisible(x)
}
