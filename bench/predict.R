# Predictions of the curve on the shipped example (T = 40, N = 60) from a
# 4,000-draw fit: the time of predict() (pointwise summaries) and of
# posterior_curve() (joint draws) at growing numbers of points, beside the
# time the limit check estimates for each. Run by `make bench-predict` after
# `make install`.
library(Dalvenor)
e <- latent_example
x <- window_weights(e$measurements$start, e$measurements$end, e$edges)
d <- latent_data(e$measurements$y_mean, e$measurements$y_sigma, x, e$t)
fit <- suppressWarnings(fit_latent(d, chains = 4, iter = 2000, cores = 4,
                                   seed = 20261221, refresh = 0))
# The limit check's own estimate, from the cost of each draw.
estimate <- function(points, draws, joint) {
  model <- Dalvenor:::conditional_of(fit)
  cost <- model$cost(fit$data)
  per_draw <- cost[["factor"]] + points * cost[["per_point"]] +
    if (joint) model$joint_cost(fit$data, points) else 0
  draws * per_draw / Dalvenor:::flop_rate()
}
cases <- rbind(
  data.frame(call = "predict", points = c(100, 1000, 10000), draws = 4000),
  data.frame(call = "posterior_curve", points = c(100, 400, 1000),
             draws = c(4000, 400, 40))
)
options(Dalvenor.prediction_seconds = 3600)
cases$seconds <- NA_real_
cases$estimated <- NA_real_
for (i in seq_len(nrow(cases))) {
  grid <- seq(-2, 42, length.out = cases$points[i])
  joint <- cases$call[i] == "posterior_curve"
  run <- if (joint) posterior_curve else predict
  cases$seconds[i] <- system.time(
    run(fit, newt = grid, ndraws = cases$draws[i]))[["elapsed"]]
  cases$estimated[i] <- estimate(cases$points[i], cases$draws[i], joint)
}
cases$seconds_per_draw <- cases$seconds / cases$draws
print(cases, digits = 3, row.names = FALSE)
