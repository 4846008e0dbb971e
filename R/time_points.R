# Points of the latent curve as users hold them: numbers, dates or
# date-times. The model needs numbers, so dates and date-times become a count
# of a stated unit since 1970-01-01 (00:00 UTC); the scale is kept with the
# data so that summaries, predictions and plots give the points back as they
# came in.

# Seconds per unit.
time_units <- c(secs = 1, mins = 60, hours = 3600, days = 86400,
                weeks = 604800)

# Numbers of another class (a difftime, ...) are their own kind: what they
# count is not known here.
time_kind <- function(t) {
  if (inherits(t, "Date")) return("Date")
  if (inherits(t, c("POSIXct", "POSIXlt"))) return("POSIXct")
  if (is.object(t) && is.numeric(t)) return(class(t)[1])
  "numeric"
}

# The scale of `t`: its kind, the unit its numbers count and, for
# date-times, the time zone to show them in.
# `what` names the points in messages.
time_scale <- function(t, t_unit, what = "a `t`") {
  kind <- time_kind(t)
  if (!kind %in% c("numeric", "Date", "POSIXct")) {
    abort("`t` must be numbers, dates or date-times (got %s).", describe(t))
  }
  if (kind == "numeric") {
    if (!is.null(t_unit)) {
      abort("`t_unit` applies only to %s of dates or date-times.", what)
    }
    return(list(kind = kind))
  }
  allowed <- if (kind == "Date") c("days", "weeks") else names(time_units)
  if (is.null(t_unit)) t_unit <- "days"
  check_choice(t_unit, "t_unit", allowed,
               where = sprintf("for %s of class %s", what, kind))
  tz <- if (kind == "POSIXct") attr(as.POSIXct(t), "tzone")
  tz <- if (length(tz) == 1L && nzchar(tz)) tz else ""
  list(kind = kind, unit = t_unit, tz = tz, format = time_format(t, tz))
}

# How points are written out: dates as days, and date-times always with
# their time of day (to the second when any point has seconds), so that a
# date-time fit never reads as whole days.
time_format <- function(t, tz) {
  if (time_kind(t) == "Date") return("%Y-%m-%d")
  seconds <- as.POSIXlt(t, tz = tz)$sec
  if (any(seconds[is.finite(seconds)] != 0)) "%Y-%m-%d %H:%M:%S" else
    "%Y-%m-%d %H:%M"
}

# Points (as given: numbers, dates or date-times) written as the data's
# points are.
format_time <- function(points, scale) {
  # Data made before the format was kept get R's own choice.
  if (scale$kind == "numeric" || is.null(scale$format)) return(format(points))
  if (scale$kind == "Date") return(format(points, scale$format))
  format(points, scale$format, tz = scale$tz)
}

# Numbers in the model's unit, for points of the scale's kind.
to_model_time <- function(t, scale, arg, against = "the fitted `t`") {
  if (time_kind(t) != scale$kind) {
    abort("`%s` must be of the same kind as %s (%s; got %s).",
          arg, against, describe_kind(scale$kind), describe(t))
  }
  switch(scale$kind,
         numeric = t,
         Date = as.numeric(t) * time_units[["days"]] / time_units[[scale$unit]],
         POSIXct = as.numeric(as.POSIXct(t)) / time_units[[scale$unit]])
}

from_model_time <- function(t, scale) {
  seconds <- function() t * time_units[[scale$unit]]
  switch(scale$kind,
         numeric = t,
         Date = as.Date(snap(seconds() / time_units[["days"]], 1e-9),
                        origin = "1970-01-01"),
         POSIXct = as.POSIXct(snap(seconds(), 1e-6), origin = "1970-01-01",
                              tz = scale$tz))
}

# The unit's round trip leaves whole days or seconds a rounding error off
# (86399.9999999 s), which R writes as the second or day before: values
# within `tol` of a whole number become it.
snap <- function(x, tol) {
  whole <- round(x)
  ifelse(abs(x - whole) < tol, whole, x)
}

describe_kind <- function(kind) {
  switch(kind, numeric = "numbers", Date = "dates",
         POSIXct = "date-times")
}

# How the numbers the model sees are measured, for print().
describe_time_scale <- function(scale) {
  switch(scale$kind,
         numeric = "in the units of `t`",
         Date = ,
         POSIXct = sprintf("in %s since 1970-01-01", scale$unit))
}
