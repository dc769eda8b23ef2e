# One chain of the compiled sampler, continuing R's current random stream.
#
# dpmix_sampler(task) reads these fields of `task`:
#   model     "exact" (the conjugate normal-inverse-gamma mixture) or
#             "gibbsdpm" (the routine of the same name);
#   z         the standardised data (double);
#   alpha     the starting concentration;
#   a0, b0, m0, kappa0, aalpha, balpha, minvar, upalpha: the prior, as in
#             dpmix() (m0 and kappa0 are read by the exact model only);
#   splitmerge  split-merge proposals per iteration (the exact model only;
#             NULL means 0): one count, of the collapsed moves after the
#             sweep, or c(collapsed, parameter), the second the moves that
#             keep the cluster parameters, before the sweep;
#   b0_prior  NULL (b0 fixed) or c(shape, rate) of a gamma hyperprior on b0,
#             which is then redrawn every iteration, starting from b0 (the
#             exact model only);
#   b0_floor  NULL, or a floor at which the hyperprior of b0 is truncated
#             (b0 >= b0_floor; with b0_prior only);
#   partition NULL (the Dirichlet process) or the prior on the partition
#             (the exact model only), list(prior, discount, discount_prior,
#             k_prior, gamma): prior "dp", "py" (Pitman-Yor) or "mfm"
#             (mixture of finite mixtures); for "py" the (starting) discount
#             and NULL (fixed) or c(a, b) of its beta hyperprior, and with
#             upalpha alpha + discount ~ gamma(aalpha, rate balpha); for "mfm"
#             the prior on K, list(type = "poisson", lambda) (K - 1 ~
#             Poisson(lambda)), list(type = "geometric", p) or list(type =
#             "table", p) (P(K = k) proportional to p[k]), and gamma, the
#             Dirichlet parameter of the weights; and kernel, NULL or
#             "location-scale" (every cluster its own variance) or
#             "location" (one variance for all).  When the field is absent
#             the attribute "partition" of z is read instead, which passes
#             through runners that forward only the fields they know;
#   niter, nsave: iterations to run now and how many of the last to record;
#   keep      NULL (keep every recorded iteration) or the positions 1 .. nsave
#             among them to keep, every thin-th from the first on (as
#             dpmix_kept() gives them); the others are never stored;
#   labels    NULL (one cluster) or 0-based starting labels using every label
#             0 .. max (a new chain only);
#   state     NULL for a new chain, or the state of an earlier call, which the
#             chain continues (labels and alpha are then ignored);
#   progress  NULL or function(iterations done in this call), called now and
#             then; an error in it, or an interrupt, ends the chain;
#   intervals NULL (every value exact) or list(index, lower, upper): the
#             1-based indices of the observations known only by an interval
#             and its bounds on the scale of z (-Inf, Inf for a censored
#             end); z holds their starting latent values, inside the
#             intervals, and a continued chain takes them from state$latent.
#             When the field is absent the attribute "intervals" of z is
#             read instead (as for the partition).
# Returns list(ncl, alpha, w, mu, s2, state): per kept draw its number of
# clusters and alpha, and the clusters' weights, means and variances (on the
# standardised scale) of all kept draws concatenated (R/draws.R); with
# b0_prior also b0, per kept draw, and state$b0; with discount_prior also
# discount, per kept draw, and state$discount; with intervals state$latent,
# the latent values of the interval observations.  Errors
# have class c("quenfold_error", "error"); a chain that cannot get its
# storage has class "quenfold_storage_error" too.
dpmix_sampler <- function(task) {
  task$z <- dpmix_task_latent(task)
  progress <- task$progress
  part <- if (is.null(task$partition)) attr(task$z, "partition") else task$partition
  labels <- task$labels
  if (!is.null(labels)) labels <- as.integer(labels)
  out <- .Call(C_dpmixchain, as.character(task$model), as.double(task$z), labels,
               as.double(task$alpha), as.double(task$a0), as.double(task$b0),
               as.double(if (is.null(task$m0)) 0 else task$m0),
               as.double(if (is.null(task$kappa0)) 1 else task$kappa0),
               as.double(task$aalpha), as.double(task$balpha), as.double(task$minvar),
               as.logical(task$upalpha),
               if (is.null(task$splitmerge)) 0L else task$splitmerge,
               if (is.null(task$b0_prior)) NULL
               else as.double(c(task$b0_prior, task$b0_floor)),
               task$niter, task$nsave, dpmix_keep_plan(task$keep, task$nsave),
               task$state, progress, environment(),
               if (is.null(part$prior)) "dp" else as.character(part$prior),
               as.double(if (is.null(part$discount)) 0 else part$discount),
               if (is.null(part$discount_prior)) NULL else as.double(part$discount_prior),
               dpmix_kprior_type(part$k_prior), dpmix_kprior_param(part$k_prior),
               as.double(if (is.null(part$gamma)) 1 else part$gamma),
               dpmix_task_intervals(task),
               if (is.null(part$kernel)) "location-scale" else as.character(part$kernel))
  if (!identical(out$status, 0L)) {
    quenfold_error(out$message,
                   class = if (identical(out$status, 2L)) "quenfold_storage_error")
  }
  out$status <- NULL
  out
}

# The kept positions `keep` (1 .. nsave, equally spaced; NULL for all) as the
# compiled samplers take them: integer (first, every), with first counted
# from 0 among the nsave recorded iterations.
dpmix_keep_plan <- function(keep, nsave) {
  if (is.null(keep)) return(c(0L, 1L))
  if (length(keep) == 0L) return(c(as.integer(nsave), 1L))
  every <- if (length(keep) > 1L) keep[2L] - keep[1L] else max(1L, nsave)
  if (keep[1L] < 1L || keep[length(keep)] > nsave ||
      !identical(as.integer(keep), as.integer(seq.int(keep[1L], by = every,
                                                      length.out = length(keep))))) {
    stop("internal error: the kept positions are not every thin-th of 1 .. nsave")
  }
  c(as.integer(keep[1L] - 1L), as.integer(every))
}

# The prior on K of a task as dpmixchain takes it: a type and its parameter
# (the probabilities of a table).
dpmix_kprior_type <- function(k) if (is.null(k)) "poisson" else as.character(k$type)
dpmix_kprior_param <- function(k) {
  if (is.null(k)) return(dpmix_mfm_lambda)
  as.double(switch(k$type, poisson = k$lambda, geometric = k$p, k$p))
}
