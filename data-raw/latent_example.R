# Makes data/latent_example.rda. Run from the package root with the package
# installed (the weights come from window_weights(), as a user's would):
#   R_LIBS=.rlib Rscript data-raw/latent_example.R
set.seed(20240611)

# Unit cells put the points one prior length-scale apart. Closer points, or a
# smoother truth that pulls rho up, make the centred posterior diverge.
edges <- seq(0, 40, by = 1)
t <- (head(edges, -1) + tail(edges, -1)) / 2
# The true curve is a draw from the model's own prior at its central values,
# mu = 1, alpha = 2 and rho = 1 (a tiny jitter keeps the Cholesky factor
# defined).
cov <- 2^2 * exp(-outer(t, t, "-")^2 / 2) + diag(1e-9, length(t))
truth <- round(1 + drop(t(chol(cov)) %*% stats::rnorm(length(t))), 3)

n <- 60
width <- round(stats::runif(n, 1, 3), 2)
start <- round(stats::runif(n, 0, 40 - width), 2)
end <- start + width
x <- Dalvenor::window_weights(start, end, edges)
y_sigma <- round(stats::runif(n, 0.05, 0.1), 3)
y_mean <- round(drop(x %*% truth) + stats::rnorm(n, 0, y_sigma), 3)

latent_example <- list(
  measurements = data.frame(start = start, end = end, y_mean = y_mean,
                            y_sigma = y_sigma),
  edges = edges,
  t = t,
  truth = truth
)
save(latent_example, file = "data/latent_example.rda", compress = "xz")
