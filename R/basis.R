# The basis-function model's own data: the domain of the points, with the
# boundary factor and the number of basis functions left to the model's
# rule (0), which takes them from the rho prior's 1 % and 99 % quantiles.
basis_entries <- function(data) {
  t <- range(as.vector(data$t))
  list(t_centre = mean(t), t_half_width = diff(t) / 2, c = 0, M = 0L)
}
