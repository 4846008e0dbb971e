# Fits the shipped example data with four chains, prints the fit and a few
# latent elements beside the truth, and draws the fitted curve over the true
# one on a fine grid. `make demo` runs it from the repository root; the PNG
# goes to the file named on the command line, else to demo-latent.png in the
# working directory.
library(Dalvenor)

out <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(out)) out <- "demo-latent.png"

m <- latent_example$measurements
x <- window_weights(m$start, m$end, latent_example$edges)
d <- latent_data(m$y_mean, m$y_sigma, x, latent_example$t)

fit <- fit_latent(d, chains = 4, iter = 2000, seed = 20240611)
print(fit)

shown <- c(1, 10, 20, 30, 40)
s <- summary(fit)
curve <- s[match(sprintf("interval[%d]", seq_len(d$T)), s$variable), ]
cat("\nTrue values of the elements shown:\n")
print(data.frame(element = shown, t = curve$t[shown],
                 truth = round(latent_example$truth[shown], 2),
                 mean = round(curve$mean[shown], 2)), row.names = FALSE)
inside <- latent_example$truth >= curve$q5 & latent_example$truth <= curve$q95
cat(sprintf("\nThe 90%% band covers the true curve at %d of %d points.\n",
            sum(inside), nrow(curve)))

plot(fit, newt = seq(-2, 42, by = 0.1), windows = m,
     truth = latent_example$truth, file = out,
     main = "Example data: fitted latent curve")
cat("Wrote", out, "\n")
