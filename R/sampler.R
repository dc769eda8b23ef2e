# One chain of the compiled sampler, continuing R's current random stream.
#
# dpmix_sampler(task) reads these fields of `task`:
#   model     "exact" (the conjugate normal-inverse-gamma mixture) or
#             "gibbsdpm" (the routine of the same name);
#   z         the standardised data (double);
#   alpha     the starting concentration;
#   a0, b0, m0, kappa0, aalpha, balpha, minvar, upalpha: the prior, as in
#             dpmix() (m0 and kappa0 are read by the exact model only);
#   splitmerge  split-merge proposals after every allocation sweep (the exact
#             model only; NULL means 0);
#   niter, nsave: iterations to run now and how many of the last to keep;
#   labels    NULL (one cluster) or 0-based starting labels using every label
#             0 .. max (a new chain only);
#   state     NULL for a new chain, or the state of an earlier call, which the
#             chain continues (labels and alpha are then ignored);
#   progress  NULL or function(iterations done in this call), called now and
#             then; an error in it, or an interrupt, ends the chain.
# Returns list(ncl, alpha, w, mu, s2, state): per kept draw its number of
# clusters and alpha, and the clusters' weights, means and variances (on the
# standardised scale) of all kept draws concatenated (R/draws.R).  Errors
# have class c("quenfold_error", "error"); a chain that cannot get its
# storage has class "quenfold_storage_error" too.
dpmix_sampler <- function(task) {
  progress <- task$progress
  labels <- task$labels
  if (!is.null(labels)) labels <- as.integer(labels)
  out <- .Call(C_dpmixchain, as.character(task$model), as.double(task$z), labels,
               as.double(task$alpha), as.double(task$a0), as.double(task$b0),
               as.double(if (is.null(task$m0)) 0 else task$m0),
               as.double(if (is.null(task$kappa0)) 1 else task$kappa0),
               as.double(task$aalpha), as.double(task$balpha), as.double(task$minvar),
               as.logical(task$upalpha),
               if (is.null(task$splitmerge)) 0L else task$splitmerge, task$niter, task$nsave,
               task$state, progress, environment())
  if (!identical(out$status, 0L)) {
    cls <- c(if (identical(out$status, 2L)) "quenfold_storage_error", "quenfold_error",
             "error", "condition")
    stop(structure(class = cls, list(message = out$message, call = NULL)))
  }
  out$status <- NULL
  out
}
