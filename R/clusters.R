# Which observations belong together, without cluster labels.
#
# In a kept draw t with weights w, means mu and variances s2, observation i
# belongs to component k with probability p_ik proportional to
# w_k N(x_i | mu_k, s2_k), and two distinct observations share a component
# with probability sum_k p_ik p_jk.  Averaged over the draws this is the
# posterior co-clustering probability pi_ij, whatever the labels.
#
# In one dimension a sensible partition puts together runs of the sorted
# data, so the point estimate is searched among partitions into runs: the
# expected Binder loss is a sum over pairs and the (lower bound of the)
# expected variation of information a sum over observations, so both are
# additive over the runs, and dynamic programming over the sorted order finds
# the exact optimum.
#
# The work is done on "units": the distinct values of the data (ties always
# stay together), or, when there are more than `maxn` of them, `maxn` bins of
# consecutive distinct values, so that the unit x unit matrices stay small.

clusters <- function(fit, loss = c("binder", "VI"), maxn = NULL, ndraws = 1000) {
  if (!inherits(fit, "dpmix")) stop("'fit' must be a fit made by dpmix()", call. = FALSE)
  loss <- match.arg(loss)
  here <- sys.call()
  if (is.null(maxn)) maxn <- if (loss == "binder") 1000L else 300L
  maxn <- check_count(maxn, "maxn", min = 2, call = here)
  ndraws <- check_count(ndraws, "ndraws", min = 1, call = here)

  x <- fit$x
  n <- length(x)
  values <- sort(unique(x))
  value_of <- match(x, values)
  count <- tabulate(value_of, length(values))
  binned <- length(values) > maxn
  unit_of_value <- if (binned) {
    # bins of (nearly) equal numbers of observations, cut between values
    as.integer(cut(cumsum(count) - count / 2, breaks = seq(0, n, length.out = maxn + 1L),
                   include.lowest = TRUE))
  } else {
    seq_along(values)
  }
  unit_of_value <- match(unit_of_value, unique(unit_of_value))
  nunit <- max(unit_of_value)
  m <- tabulate(rep(unit_of_value, count), nunit)
  if (binned) {
    message(sprintf(paste("clusters: %d distinct values grouped into %d bins of",
                          "neighbouring values (see 'maxn')"), length(values), nunit))
  }

  cc <- dpmix_coclustering(fit, values, count, unit_of_value, m, ndraws)
  part <- if (loss == "binder") {
    dpmix_binder_runs(cc$between, cc$within, m)
  } else {
    dpmix_vi_runs(cc$between, cc$within, m)
  }

  unit_label <- part$label
  groups <- max(unit_label)
  gsize <- tabulate(rep(unit_label, m), groups)
  # Each unit's mean co-clustering probability with the other members of its
  # group; for a group of one, 1 minus its largest co-clustering probability.
  same <- outer(unit_label, unit_label, "==")
  diag(same) <- FALSE
  inside <- ifelse(m > 1, (m - 1) * cc$within, 0)
  with_group <- (rowSums(cc$between * same * rep(m, each = nunit)) + inside) /
    (gsize[unit_label] - 1)
  # a group of one is a single observation (m = 1)
  off <- cc$between
  diag(off) <- -Inf
  alone <- 1 - apply(off, 1L, max)
  unit_prob <- ifelse(gsize[unit_label] > 1L, with_group, alone)

  obs_unit <- unit_of_value[value_of]
  coclust <- NULL
  if (!binned) {
    coclust <- cc$between[obs_unit, obs_unit]
    tie <- outer(obs_unit, obs_unit, "==")
    coclust[tie] <- cc$within[obs_unit][row(coclust)[tie]]
    diag(coclust) <- 1
  }
  structure(list(
    label = unit_label[obs_unit], prob = unit_prob[obs_unit], sizes = gsize,
    ranges = t(vapply(seq_len(groups), function(g) range(x[unit_label[obs_unit] == g]),
                      c(0, 0))),
    loss = loss, expected_loss = part$value, coclustering = coclust, binned = binned,
    ndraws = cc$ndraws
  ), class = "dpmix_clusters")
}

# Co-clustering probabilities between units (off the diagonal: any member of
# one with any member of the other; on the diagonal unused) and within units
# (two distinct members of the same unit), averaged over up to `ndraws`
# evenly spaced kept draws of all chains.
dpmix_coclustering <- function(fit, values, count, unit_of_value, m, ndraws) {
  nunit <- length(m)
  total <- sum(vapply(fit$draws, function(d) length(d$ncl), 0L))
  take <- unique(round(seq(1, total, length.out = min(ndraws, total))))
  chain_of <- rep(seq_along(fit$draws), vapply(fit$draws, function(d) length(d$ncl), 0L))
  row_of <- sequence(vapply(fit$draws, function(d) length(d$ncl), 0L))

  sum_pp <- matrix(0, nunit, nunit)
  self <- numeric(nunit)     # sum over members of sum_k p_ik^2, per unit
  block <- list()
  flush <- function() {
    if (length(block) > 0L) {
      p <- do.call(cbind, block)
      sum_pp <<- sum_pp + tcrossprod(p)
      block <<- list()
    }
  }
  width <- 0L
  for (t in take) {
    d <- fit$draws[[chain_of[t]]]
    r <- row_of[t]
    k <- d$ncl[r]
    w <- d$w[r, seq_len(k)]
    mu <- d$mu[r, seq_len(k)]
    sd <- sqrt(d$s2[r, seq_len(k)])
    lp <- vapply(seq_len(k), function(j) {
      log(w[j] / sd[j]) - 0.5 * ((values - mu[j]) / sd[j])^2
    }, values)
    lp <- matrix(lp, ncol = k)
    top <- do.call(pmax, lapply(seq_len(k), function(j) lp[, j]))
    p <- exp(lp - top)
    p <- p / rowSums(p)
    self <- self + rowsum(count * rowSums(p^2), unit_of_value, reorder = TRUE)[, 1L]
    # unit membership: the members' mean, weighted by multiplicity
    pu <- rowsum(p * count, unit_of_value, reorder = TRUE) / m
    block[[length(block) + 1L]] <- pu
    width <- width + k
    if (width * nunit > 2e6) {
      flush()
      width <- 0L
    }
  }
  flush()
  nt <- length(take)
  between <- sum_pp / nt
  self <- self / nt
  # between[a, a] averages over all ordered member pairs, the pairs of a member
  # with itself included; take those out for the within-unit probability.
  within <- ifelse(m > 1, (m^2 * diag(between) - self) / (m * (m - 1)), NA_real_)
  list(between = between, within = within, ndraws = nt)
}

# Partition into runs minimising the expected Binder loss
# sum over pairs i < j of [same group] (1 - pi_ij) + [different groups] pi_ij.
dpmix_binder_runs <- function(between, within, m) {
  u <- length(m)
  a <- outer(m, m) * (1 - 2 * between)
  diag(a) <- ifelse(m > 1, m * (m - 1) * (1 - 2 * within), 0)
  s <- matrix(0, u + 1L, u + 1L)
  down <- function(v) matrix(apply(v, 2L, cumsum), nrow(v), ncol(v))
  s[-1L, -1L] <- t(down(t(down(a))))
  best <- numeric(u + 1L)
  from <- integer(u)
  for (r in seq_len(u)) {
    l <- seq_len(r)
    cost <- (s[r + 1L, r + 1L] - s[l, r + 1L] - s[r + 1L, l] + s[cbind(l, l)]) / 2
    cand <- best[l] + cost
    from[r] <- which.min(cand)
    best[r + 1L] <- cand[from[r]]
  }
  offdiag <- between
  diag(offdiag) <- 0
  constant <- (sum(outer(m, m) * offdiag) + sum(ifelse(m > 1, m * (m - 1) * within, 0))) / 2
  list(label = dpmix_backtrack(from), value = constant + best[u + 1L])
}

# Partition into runs minimising Wade and Ghahramani's lower bound of the
# expected variation of information,
# (1 / n) sum_i [log2 |g_i| - 2 log2 sum_{j in g_i} pi_ij + log2 sum_j pi_ij],
# with pi_ii = 1.  O(units^3) operations.
dpmix_vi_runs <- function(between, within, m) {
  u <- length(m)
  n <- sum(m)
  b <- between * rep(m, each = u)
  diag(b) <- 1 + (m - 1) * ifelse(m > 1, within, 0)
  cb <- cbind(0, t(matrix(apply(t(b), 2L, cumsum), u, u)))  # cb[a, j + 1] = sum of b[a, 1:j]
  cm <- c(0, cumsum(m))
  best <- numeric(u + 1L)
  from <- integer(u)
  for (r in seq_len(u)) {
    l <- seq_len(r)
    # rs[a, l]: sum of b[a, ] over the run l .. r, for the units a of 1 .. r
    rs <- cb[l, r + 1L] - cb[l, l, drop = FALSE]
    term <- m[l] * log2(pmax(rs, .Machine$double.xmin))
    term[row(term) < col(term)] <- 0
    cost <- (cm[r + 1L] - cm[l]) * log2(cm[r + 1L] - cm[l]) - 2 * colSums(term)
    cand <- best[l] + cost
    from[r] <- which.min(cand)
    best[r + 1L] <- cand[from[r]]
  }
  constant <- sum(m * log2(rowSums(b)))
  list(label = dpmix_backtrack(from), value = (constant + best[u + 1L]) / n)
}

# Labels 1, 2, ... of the runs, from the start of the last run ending at each
# unit.
dpmix_backtrack <- function(from) {
  u <- length(from)
  starts <- integer(0)
  r <- u
  while (r >= 1L) {
    starts <- c(from[r], starts)
    r <- from[r] - 1L
  }
  cumsum(seq_len(u) %in% starts)
}

print.dpmix_clusters <- function(x, digits = 3L, ...) {
  groups <- length(x$sizes)
  cat(sprintf("Point partition of %d observations into %d group%s (%s loss, %d draws)\n",
              length(x$label), groups, if (groups == 1L) "" else "s",
              if (x$loss == "binder") "Binder" else "variation of information", x$ndraws))
  tab <- data.frame(group = seq_len(groups), size = x$sizes,
                    from = signif(x$ranges[, 1L], 4), to = signif(x$ranges[, 2L], 4),
                    mean_prob = round(vapply(seq_len(groups),
                                             function(g) mean(x$prob[x$label == g]), 0),
                                      digits))
  print(tab, row.names = FALSE)
  cat(sprintf("Expected loss: %s\n", format(signif(x$expected_loss, 4))))
  invisible(x)
}
