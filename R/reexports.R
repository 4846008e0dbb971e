# The generics of rstantools and loo, so that the methods of a fit are
# called by the names they have in rstanarm and brms.

#' @importFrom rstantools posterior_predict posterior_epred log_lik prior_summary
#' @export
rstantools::posterior_predict

#' @export
rstantools::posterior_epred

#' @export
rstantools::log_lik

#' @importFrom loo loo
#' @export
loo::loo

#' @export
rstantools::prior_summary
