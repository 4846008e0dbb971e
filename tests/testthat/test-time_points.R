test_that("dates and date-times come back from the model's unit exactly", {
  # Counting in days or weeks and back leaves whole seconds and days a
  # rounding error short, which R writes as the second or day before.
  seconds <- as.POSIXct("2024-03-01", tz = "UTC") + seq(0, 30 * 86400,
                                                        by = 1297)
  days <- as.Date("2020-01-01") + 0:3000
  cases <- list(
    list(t = seconds, t_unit = "days"), list(t = seconds, t_unit = "weeks"),
    list(t = seconds + 0.25, t_unit = "hours"),
    list(t = days, t_unit = "weeks"), list(t = days + 0.5, t_unit = "days"))
  for (case in cases) {
    scale <- Dalvenor:::time_scale(case$t, case$t_unit)
    back <- Dalvenor:::from_model_time(
      Dalvenor:::to_model_time(case$t, scale, "t"), scale)
    expect_identical(format(back), format(case$t), info = case$t_unit)
    expect_equal(as.numeric(back), as.numeric(case$t), tolerance = 1e-15)
  }
})

test_that("points print at the precision of the data", {
  noon <- as.POSIXct("2024-03-01 00:00", tz = "Asia/Tokyo")
  cases <- list(
    "date-times at midnight keep their time" = list(
      t = noon + 86400 * 0:2, t_unit = "days",
      shown = c("2024-03-01 00:00", "2024-03-03 00:00")),
    "date-times with seconds show them" = list(
      t = noon + c(0, 90.5, 3600), t_unit = "mins",
      shown = c("2024-03-01 00:00:00", "2024-03-01 01:00:00")),
    "dates are days" = list(
      t = as.Date("2024-03-01") + c(0, 0.5, 9), t_unit = "weeks",
      shown = c("2024-03-01", "2024-03-10")),
    "numbers are numbers" = list(t = c(0.25, 1, 2), t_unit = NULL,
                                 shown = c("0.25", "2")))
  for (name in names(cases)) {
    case <- cases[[name]]
    d <- latent_data(c(1, 2, 3), rep(0.5, 3), diag(3), case$t,
                     t_unit = case$t_unit)
    mode <- fit_latent(d, model = "marginal", method = "optimizing",
                       seed = 3, refresh = 0)
    out <- utils::capture.output(print(mode))
    expect_identical(out[2], sprintf(
      "3 measurements of a curve over 3 points, t from %s to %s",
      case$shown[1], case$shown[2]), info = name)
    expect_match(out, sprintf("^Latent curve at 3 points: .*\\(t = %s\\)$",
                              case$shown[2]), all = FALSE, info = name)
  }
})

test_that("a date-time axis shows the times of day over days", {
  times <- as.POSIXct("2024-03-01", tz = "UTC") + 3600 * c(0, 30, 60)
  scale <- attr(latent_data(1, 1, matrix(1, 1, 3), times, t_unit = "hours"),
                "t_scale")
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file)
  graphics::plot(range(times), c(0, 1), xaxt = "n")
  labels <- Dalvenor:::time_axis(range(times), scale)
  grDevices::dev.off()
  # R's own axis labels this range with weekday names alone.
  expect_identical(labels, c("2024-03-01 00:00", "2024-03-01 12:00",
                             "2024-03-02 00:00", "2024-03-02 12:00",
                             "2024-03-03 00:00", "2024-03-03 12:00"))
})
