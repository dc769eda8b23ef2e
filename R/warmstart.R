# The start of a new chain at large n: grown from a subsample.  From tens
# of thousands of observations on, a chain's moves change the number of
# clusters slowly (a split or a merge is judged on many points at once), so
# a chain that starts far from the posterior (a dispersed start, or one
# cluster) spends most of a run getting there, and chains from different
# starts disagree for long.  On a few thousand points the sequential
# sampler with its split-merge moves reaches the posterior within a few
# hundred sweeps from any start.  So the chain's own starting partition is
# drawn on a random subsample of dpmix_warm_size points, the sequential
# sampler runs there, and the subsample grows by dpmix_warm_growth at a
# time, the chain's own sampler (the sequential or the parallel one)
# running a few hundred iterations at each size, each added point joining
# a cluster drawn by how well it explains the point, until the whole data
# set is allocated.  The partition (with alpha and b0 where they are redrawn) at
# the end is where the chain starts; the run and its burn-in follow as
# before.
#
# This only chooses the starting state: the chain that follows is the same
# exact sampler of the posterior of all the data.  The subsample and every
# draw come from the chain's own stream, and the parallel stages' draws do
# not depend on the thread count, so a seed gives the same start on any
# machine.  The chains still start from different partitions of the
# subsample (dispersed as dpmix_start_labels() draws them), so the
# convergence checks still compare chains that began apart.
dpmix_warm_size <- 5000L
dpmix_warm_growth <- 4L
dpmix_warm_sweeps <- 500L
dpmix_warm_iter <- 200L

# Whether a new chain of `task` (either sampler of the exact model) is
# grown from a subsample: on more than dpmix_warm_size observations.
dpmix_warm_wanted <- function(task) {
  !identical(task$model, "gibbsdpm") && length(dpmix_warm_sizes(length(task$z))) > 0L
}

# Sizes of the subsamples a chain on n points is grown through: none when
# n is at most dpmix_warm_size.
dpmix_warm_sizes <- function(n) {
  if (n <= dpmix_warm_size) return(integer(0))
  s <- dpmix_warm_size * dpmix_warm_growth^(0:30)
  as.integer(s[s < n])
}

# The starting state of a new chain of `task` (a task of dpmix_tasks(),
# either sampler): list(labels, alpha, b0), b0 as the task's when it is fixed.
# Runs in the chain's process, on its generator.
dpmix_warm_start <- function(task) {
  z <- task$z
  n <- length(z)
  sizes <- dpmix_warm_sizes(n)
  perm <- sample.int(n)
  sub <- perm[seq_len(sizes[1L])]
  labels <- dpmix_start_labels(z[sub], task$chain, task$chains, task$start, "sequential")
  alpha <- task$alpha
  b0 <- task$b0
  for (s in seq_along(sizes)) {
    sequential <- s == 1L || !identical(task$sampler, "slice")
    stage <- dpmix_warm_task(task, sub, labels, alpha, b0, sequential,
                             niter = if (s == 1L) dpmix_warm_sweeps else dpmix_warm_iter)
    out <- if (sequential) dpmix_sampler(stage) else dpmix_slice_sampler(stage)
    labels <- dpmix_compact_labels(as.integer(out$state$labels))
    if (!is.null(out$state$alpha)) alpha <- out$state$alpha
    if (!is.null(task$b0_prior) && !is.null(out$state$b0)) b0 <- out$state$b0
    grown <- perm[seq.int(length(sub) + 1L, if (s < length(sizes)) sizes[s + 1L] else n)]
    labels <- dpmix_compact_labels(c(labels, dpmix_warm_assign(z[sub], labels, z[grown],
                                                               task, b0)))
    sub <- c(sub, grown)
  }
  start <- integer(n)
  start[sub] <- labels
  list(labels = start, alpha = alpha, b0 = b0)
}

# The task of one stage: niter iterations on the subsample `sub` of the
# data (with its interval observations), started at `labels`, alpha and
# b0; the sequential sampler (with its split-merge moves unless the run has
# none) or the parallel one, recording only the last iteration.
dpmix_warm_task <- function(task, sub, labels, alpha, b0, sequential, niter) {
  t <- task[intersect(dpmix_sampler_fields, names(task))]
  z <- task$z[sub]
  attr(z, "partition") <- attr(task$z, "partition")
  iv <- if (is.null(task$intervals)) attr(task$z, "intervals") else task$intervals
  t$intervals <- NULL
  if (!is.null(iv)) {
    pos <- match(iv$index, sub)
    keep <- which(!is.na(pos))
    keep <- keep[order(pos[keep])]
    if (length(keep)) {
      attr(z, "intervals") <- list(index = pos[keep], lower = iv$lower[keep],
                                   upper = iv$upper[keep])
      t$intervals <- attr(z, "intervals")
    }
  }
  t$z <- z
  t$labels <- labels
  t$state <- NULL
  t$alpha <- alpha
  t$b0 <- b0
  t$keep <- NULL
  t$nsave <- 1L
  t$progress <- NULL
  t$niter <- as.integer(niter)
  if (sequential) {
    if (any(task$splitmerge != 0L)) {
      t$splitmerge <- c(dpmix_splitmerge_default(length(sub)),
                        if (length(task$splitmerge) == 2L && task$splitmerge[[2]] != 0L)
                          dpmix_parammoves_default(length(sub)) else 0L)
    }
    t$sampler <- t$threads <- NULL
  }
  t
}

# The clusters (0-based, among those of `labels` on the values `z`) that the
# values `x` join: each drawn with chance proportional to n_k N(x; m_k,
# v_k), with m_k and v_k the posterior means of the cluster's mean and
# variance under the base measure (so that a cluster of one point has a
# sensible variance), from one uniform per value.  Drawn, not the cluster
# of largest n_k N(x; m_k, v_k): a small cluster inside a component would
# then take every added point where it beats the large one, four times its
# share, and grow into a slice of the component with a neighbour on each
# side, which the moves of the run that follows (splits and merges of
# pairs) leave only after a very long time.
dpmix_warm_assign <- function(z, labels, x, task, b0) {
  k <- max(labels) + 1L
  nk <- tabulate(labels + 1L, k)
  sums <- rowsum(z, labels, reorder = TRUE)[, 1L]
  xbar <- sums / nk
  ss <- pmax(0, rowsum(z^2, labels, reorder = TRUE)[, 1L] - nk * xbar^2)
  kn <- task$kappa0 + nk
  mk <- (task$kappa0 * task$m0 + sums) / kn
  bn <- b0 + ss / 2 + task$kappa0 * nk * (xbar - task$m0)^2 / (2 * kn)
  vk <- bn / (task$a0 + nk / 2)
  score <- function(j) log(nk[j]) - 0.5 * log(vk[j]) - (x - mk[j])^2 / (2 * vk[j])
  best <- rep(-Inf, length(x))
  for (j in seq_len(k)) best <- pmax(best, score(j))
  total <- numeric(length(x))
  for (j in seq_len(k)) total <- total + exp(score(j) - best)
  u <- stats::runif(length(x)) * total
  pick <- rep(k - 1L, length(x))
  open <- rep(TRUE, length(x))
  below <- numeric(length(x))
  for (j in seq_len(k - 1L)) {
    below <- below + exp(score(j) - best)
    hit <- open & u < below
    pick[hit] <- j - 1L
    open[hit] <- FALSE
  }
  pick
}

# Labels renumbered 0, 1, ... in order of first use by cluster number, so
# that every label up to the largest is used.
dpmix_compact_labels <- function(labels) {
  match(labels, sort(unique(labels))) - 1L
}
