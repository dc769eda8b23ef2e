# Data as they are measured: values known only to lie in an interval
# (rounded or binned values [l, u]), censored on the left ((-Inf, u]) or on
# the right ([l, Inf)).  The samplers augment the data with a latent value
# inside each such interval (src/intervals.h); here the data are read from
# what the user gives and handed to the samplers.

# The interval observations of a task as the compiled samplers take them:
# NULL, or list(index (0-based, ascending), lower, upper) on the scale of z.
# The field, or else the attribute "intervals" of z, holds 1-based indices.
dpmix_task_intervals <- function(task) {
  iv <- if (is.null(task$intervals)) attr(task$z, "intervals") else task$intervals
  if (is.null(iv)) return(NULL)
  list(index = as.integer(iv$index) - 1L, lower = as.double(iv$lower),
       upper = as.double(iv$upper))
}

# z of a task with the latent values of its state in place of the starting
# values of the interval observations (a continued chain); attributes kept.
dpmix_task_latent <- function(task) {
  z <- task$z
  iv <- if (is.null(task$intervals)) attr(z, "intervals") else task$intervals
  latent <- task$state$latent
  if (!is.null(iv) && !is.null(latent)) {
    if (!is.double(latent) || length(latent) != length(iv$index)) {
      quenfold_error(sprintf("'task$state$latent' must hold %d latent values",
                             length(iv$index)))
    }
    z[iv$index] <- latent
  }
  z
}
