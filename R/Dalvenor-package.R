#' Dalvenor: Gaussian-process latent curves from linear combinations of
#' measurements
#'
#' A latent vector `interval` over points `t` has a Gaussian-process prior
#' (mean `mu`, squared-exponential covariance of magnitude `alpha` and
#' length-scale `rho`). Each of `N` measurements is a known linear
#' combination (a row of `x`) of that vector, observed with a known
#' standard deviation. The model is compiled C++ fitted through 'rstan'.
#'
#' The usual workflow:
#' * [window_weights()] turns measurement windows into the matrix `x`;
#' * [latent_data()] checks the inputs and builds the data list;
#' * [fit_latent()] fits the model (NUTS by default) and returns a
#'   `latent_fit`;
#' * `print()`, [summary()][summary.latent_fit()], [plot()][plot.latent_fit()],
#'   [predict()][predict.latent_fit()] and [posterior_curve()] read the fit,
#'   and [posterior_epred()][posterior_epred.latent_fit()],
#'   [posterior_predict()][posterior_predict.latent_fit()], `pp_check()`,
#'   [log_lik()][log_lik.latent_fit()] and [loo()][loo.latent_fit()] check it
#'   against the measurements;
#' * [fit_latent_many()] fits many series at once, wherever
#'   `future::plan()` says.
#'
#' [latent_example] is a small simulated data set to try them on.
#'
#' @useDynLib Dalvenor, .registration = TRUE
#' @import methods Rcpp
#' @keywords internal
"_PACKAGE"
