# Which observations belong together, without cluster labels.
#
# The draws hold no labels.  In a kept draw with sizes n_k = n w_k, means mu
# and variances s2, observation i belongs to cluster k with probability p_ik
# proportional to n_k N(x_i | mu_k, s2_k), and to a new cluster with
# probability proportional to alpha times the base predictive density at x_i
# (the sampler's allocation step); two distinct observations share a cluster
# with probability sum_k p_ik p_jk (two in new clusters counted apart, see
# dpmix_membership()).  Averaged over the draws this is the posterior
# co-clustering probability pi_ij, whatever the labels.
#
# In one dimension a sensible partition mostly puts together runs of the
# sorted data, so the point estimate is first searched among partitions into
# runs: the expected Binder loss is a sum over pairs and the (lower bound of
# the) expected variation of information a sum over observations, so both
# are additive over the runs, and dynamic programming over the sorted order
# finds the best partition into runs of "units" exactly.  A greedy search
# over all partitions of the units then improves it where runs cannot do
# (a narrow group inside a wide one; dpmix_improve()).
#
# Units.  Everything is done on runs of consecutive distinct values, never on
# observations: ties always stay together, and memory grows with the number
# of units squared, not with n squared.  With at most `maxn` distinct values
# every distinct value is a unit and the search is exact.  With more, the
# search starts from `maxn` bins of about equal counts.  A bin is a unit the
# search cannot cut, so on its own binning would make groups that are
# artefacts of the bins (a bin in a valley of the density made into a group
# of its own, a cut placed at the nearest bin edge).  Hence the refinement:
# after each search the units on both sides of every cut are split into
# pieces, and the search is run again, until every unit next to a cut is a
# single distinct value.  The final cut points are then placed between
# distinct values with the co-clustering of those values themselves, and a
# group can no longer be "one bin".  Bins far from every cut stay whole; the
# losses of the observations inside them use the bin's average
# co-clustering, which is exact for Binder's loss (a sum over pairs) and a
# close approximation for VI, where the members of a bin deep inside a group
# have nearly the same co-clustering with it.
#
# A unit with many distinct values is summarised by `dpmix_nodes` of them
# spread evenly through it, each standing for its neighbours, so that the
# cost stops growing with n once the data are binned.

dpmix_nodes <- 8L      # values evaluated per unit (all of them in smaller units)
dpmix_pieces <- 8L     # pieces a unit next to a cut is split into

clusters <- function(fit, loss = c("VI", "binder"), maxn = 300, ndraws = 1000,
                     coclustering = FALSE) {
  check_fit(fit, "fit")
  here <- sys.call()
  loss <- dpmix_loss_name(loss, here)
  maxn <- check_count(maxn, "maxn", min = 2, call = here)
  ndraws <- check_count(ndraws, "ndraws", min = 1, call = here)
  coclustering <- check_flag(coclustering, "coclustering", call = here)

  x <- fit$x
  n <- length(x)
  if (coclustering) {
    # checked before any work is done
    need <- 8 * as.double(n)^2
    limit <- dpmix_coclustering_limit()
    if (need > limit) {
      quenfold_error(sprintf(paste(
        "'coclustering' = TRUE needs an n x n matrix of %s for n = %d,",
        "more than the limit of %s (option 'quenfold.coclustering_memory');",
        "the unit-level matrix of coclustering = FALSE holds the same information"),
        dpmix_bytes(need), n, dpmix_bytes(limit)), here)
    }
  }
  values <- sort(unique(x))
  value_of <- match(x, values)
  count <- tabulate(value_of, length(values))
  par <- dpmix_draw_parameters(fit, ndraws)
  # memberships are formed on the standardised scale of the draws
  zvalues <- dpmix_to_z(fit, values)

  nv <- length(values)
  binned <- nv > maxn
  if (binned) {
    # bins of (nearly) equal numbers of observations, cut between values
    bin <- as.integer(cut(cumsum(count) - count / 2, breaks = seq(0, n, length.out = maxn + 1L),
                          include.lowest = TRUE))
    bin <- match(bin, unique(bin))
    start <- which(c(TRUE, diff(bin) != 0L))
    message(sprintf(paste("clusters: %d distinct values grouped into %d bins of",
                          "neighbouring values (see 'maxn'), refined at the group boundaries"),
                    nv, length(start)))
  } else {
    start <- seq_len(nv)
  }

  # search, then split the units next to the cuts, until those are single
  # values; after the first search, runs may start only in the refined
  # stretches (the coarse search has placed the cuts elsewhere already)
  st <- NULL
  fine <- integer(0)
  repeat {
    units <- dpmix_units(start, nv, count)
    st <- dpmix_unit_stats(par, zvalues, count, units, old = st)
    piece <- start %in% fine
    open <- if (length(fine) == 0L) rep(TRUE, length(start)) else
      piece | c(FALSE, piece[-length(piece)])
    part <- if (loss == "binder") dpmix_binder_runs(st$q, units$m, open) else
      dpmix_vi_runs(st$q, units$m, open)
    cut <- which(diff(part$label) != 0L)
    side <- sort(unique(c(cut, cut + 1L)))
    side <- side[units$last[side] > units$first[side]]
    if (length(side) == 0L) break
    new <- unlist(lapply(side, function(a) {
      len <- units$last[a] - units$first[a] + 1L
      pieces <- min(dpmix_pieces, len)
      units$first[a] + floor((seq_len(pieces) - 1L) * len / pieces)
    }))
    fine <- union(fine, new)
    start <- sort(unique(c(start, new)))
  }

  # the partition beyond runs, on the final units: the refinement follows the
  # run partition's boundaries, so that a group spread among others (whose
  # members border other groups all along the sorted order) does not split
  # every bin it touches
  # for VI also from Binder's run partition (the variation of information's
  # bound can stop at one wide group that no single move or merge leaves),
  # keeping the better
  part <- dpmix_improve(st$q, units$m, part, loss)
  if (loss == "VI") {
    other <- dpmix_binder_runs(st$q, units$m)
    other <- dpmix_improve(st$q, units$m, list(label = other$label, value = Inf), loss,
                           force = TRUE)
    if (other$value < part$value - 1e-12) part <- other
  }
  m <- units$m
  nunit <- length(m)
  unit_label <- part$label
  ngroups <- max(unit_label)
  q <- st$q
  # Each unit's mean co-clustering probability with the other members of its
  # group (its own other members included); for an observation alone in its
  # group, 1 minus its largest co-clustering probability with any other.
  gsize <- tabulate(rep(unit_label, m), ngroups)
  inside <- rowsum(t(q), unit_label, reorder = TRUE)      # group x unit pair sums
  with_group <- inside[cbind(unit_label, seq_len(nunit))] / m / (gsize[unit_label] - 1)
  between <- q / outer(m, m)
  diag(between) <- ifelse(m > 1, diag(q) / (m * (m - 1)), NA_real_)
  off <- between
  diag(off) <- -Inf
  alone <- if (nunit > 1L) 1 - apply(off, 1L, max) else rep(1, nunit)
  unit_prob <- ifelse(gsize[unit_label] > 1L, with_group, alone)

  unit_of_value <- rep.int(seq_len(nunit), units$last - units$first + 1L)
  unit <- unit_of_value[value_of]
  label <- unit_label[unit]
  groups <- dpmix_group_table(x, label, ngroups)
  groups$prob <- as.vector(rowsum(unit_prob[unit], label, reorder = TRUE)) / groups$size
  # a group whose members belong together (or, alone, apart from all others)
  # in fewer than half of the draws is not what the posterior says: it is
  # kept, as the loss chose it, and marked
  groups$supported <- groups$prob >= 0.5

  cc <- if (!coclustering) {
    between
  } else if (!binned) {
    dpmix_expand(between, unit)
  } else {
    vunits <- dpmix_units(seq_len(nv), nv, count)
    vq <- dpmix_unit_stats(par, zvalues, count, vunits)$q
    vb <- vq / outer(count, count)
    diag(vb) <- ifelse(count > 1, diag(vq) / (count * (count - 1)), NA_real_)
    dpmix_expand(vb, value_of)
  }

  structure(list(
    label = label, prob = unit_prob[unit], groups = groups, sizes = groups$size,
    ranges = cbind(from = groups$from, to = groups$to),
    loss = loss, expected_loss = part$value, coclustering = cc, unit = unit,
    units = data.frame(from = values[units$first], to = values[units$last],
                       values = units$last - units$first + 1L, count = m,
                       group = unit_label),
    binned = binned, ndraws = par$ndraws
  ), class = "dpmix_clusters")
}

# "VI" or "binder" in any case; the default vector means "VI".
dpmix_loss_name <- function(loss, call) {
  if (identical(loss, c("VI", "binder"))) return("VI")
  if (!is.character(loss) || length(loss) != 1L || is.na(loss) ||
      !(tolower(loss) %in% c("vi", "binder"))) {
    shown <- if (is.character(loss) && length(loss) == 1L) sprintf("\"%s\"", loss) else
      paste(format(loss), collapse = " ")
    quenfold_error(sprintf("'loss' must be \"VI\" or \"binder\" (in any case), got %s", shown),
                   call)
  }
  if (tolower(loss) == "vi") "VI" else "binder"
}

# Bytes the n x n co-clustering matrix may take.
dpmix_coclustering_limit <- function() {
  limit <- getOption("quenfold.coclustering_memory", 2^28)
  if (!is.numeric(limit) || length(limit) != 1L || is.na(limit) || limit <= 0) {
    stop("option 'quenfold.coclustering_memory' must be a single number of bytes > 0",
         call. = FALSE)
  }
  limit
}

dpmix_bytes <- function(b) {
  if (b >= 2^30) sprintf("%.1f GB", b / 2^30) else sprintf("%.1f MB", b / 2^20)
}

# The units as runs first .. last of the sorted distinct values, with their
# numbers of observations.
dpmix_units <- function(start, nv, count) {
  last <- c(start[-1L] - 1L, nv)
  cs <- c(0, cumsum(count))
  list(first = start, last = last, m = cs[last + 1L] - cs[start])
}

# The n x n matrix of observations from a unit x unit matrix (within-unit
# probabilities on its diagonal), with 1 on the diagonal.
dpmix_expand <- function(b, unit) {
  out <- b[unit, unit, drop = FALSE]
  diag(out) <- 1
  out
}

# Size, weight (size / n), mean, standard deviation and range of each group.
dpmix_group_table <- function(x, label, ngroups) {
  size <- tabulate(label, ngroups)
  total <- as.vector(rowsum(x, label, reorder = TRUE))
  mean <- total / size
  dev <- as.vector(rowsum((x - mean[label])^2, label, reorder = TRUE))
  data.frame(group = seq_len(ngroups), size = size, weight = size / length(x), mean = mean,
             sd = ifelse(size > 1L, sqrt(dev / pmax(size - 1L, 1L)), NA_real_),
             from = as.vector(vapply(split(x, label), min, 0)),
             to = as.vector(vapply(split(x, label), max, 0)))
}

# The weights, means and standard deviations (standardised scale) of up to
# `ndraws` kept draws, evenly spaced over all chains, one after the other.
dpmix_draw_parameters <- function(fit, ndraws) {
  per_chain <- draws_count(fit)
  total <- sum(per_chain)
  take <- unique(round(seq(1, total, length.out = min(ndraws, total))))
  chain_of <- rep(seq_along(fit$draws), per_chain)[take]
  row_of <- sequence(per_chain)[take]
  w <- mu <- s2 <- vector("list", length(fit$draws))
  k <- integer(length(take))
  # the new cluster of every taken draw: log(alpha / n), and the base
  # predictive density's kind, location, scale and degrees of freedom
  lnew <- loc <- sc <- numeric(length(take))
  df <- Inf
  for (ch in unique(chain_of)) {
    d <- fit$draws[[ch]]
    at <- chain_of == ch
    r <- row_of[at]
    slots <- sequence(d$ncl[r], from = draws_start(d)[r])
    w[[ch]] <- d$w[slots]
    mu[[ch]] <- d$mu[slots]
    s2[[ch]] <- d$s2[slots]
    k[at] <- d$ncl[r]
    lnew[at] <- log(dpmix_draw_alpha(fit, d)[r]) - log(fit$n)
    base <- dpmix_base(fit, d)
    if (base$kind == "t") {
      loc[at] <- base$loc
      sc[at] <- rep_len(base$sc, length(d$ncl))[r]
      df <- base$df
    } else {
      loc[at] <- base$mu[r]
      sc[at] <- base$sd[r]
    }
  }
  sd <- sqrt(unlist(s2))
  list(logc = log(unlist(w) / sd), mu = unlist(mu), sd = sd, k = k,
       first = as.integer(cumsum(c(1L, k[-length(k)]))), ndraws = length(take),
       new = list(logc = lnew - log(sc), loc = loc, sc = sc, df = df))
}

# Pair sums of co-clustering probabilities between units:
# q[a, b] = sum over i in a, j in b, i != j of pi_ij (so q[a, a] sums over the
# ordered pairs of distinct members of a).  With s[a, ] the sums over the
# members of a of their membership probabilities in every slot of the draws,
# q = s s' / draws less the pairs of an observation with itself.  A unit is
# evaluated at up to dpmix_nodes of its values, each weighted by the
# observations it stands for.  `old` is the result for the units before a
# refinement: the rows of s of the units that stayed whole are reused when s
# fits in dpmix_keep doubles (otherwise everything is computed again, in
# blocks of draws).
dpmix_keep <- 2^24

dpmix_unit_stats <- function(par, values, count, units, old = NULL) {
  nunit <- length(units$m)
  nd <- length(par$k)
  nslot <- length(par$mu)
  keep <- as.double(nunit) * nslot <= dpmix_keep
  same <- rep(NA_integer_, nunit)
  if (keep && !is.null(old$s)) {
    same <- match(paste(units$first, units$last), paste(old$first, old$last))
  }
  todo <- which(is.na(same))
  had <- which(!is.na(same))
  s <- if (keep) matrix(0, nunit, nslot) else NULL
  self <- numeric(nunit)
  raw <- matrix(0, nunit, nunit)
  if (length(had) > 0L) {
    s[had, ] <- old$s[same[had], , drop = FALSE]
    self[had] <- old$self[same[had]]
    raw[had, had] <- old$raw[same[had], same[had]]
  }

  len <- units$last[todo] - units$first[todo] + 1L
  pieces <- pmin(len, dpmix_nodes)
  # each unit in `pieces` runs of about equal numbers of values; a run is
  # evaluated at its middle value and weighted by its observations
  node_unit <- rep.int(seq_along(todo), pieces)
  j <- sequence(pieces) - 1L
  f <- units$first[todo][node_unit]
  lo <- f + floor(j * len[node_unit] / pieces[node_unit])
  hi <- f + floor((j + 1L) * len[node_unit] / pieces[node_unit]) - 1L
  cs <- c(0, cumsum(count))
  weight <- cs[hi + 1L] - cs[lo]
  v <- values[(lo + hi) %/% 2L]

  # blocks of draws whose slot x node matrix stays near 2^22 values
  per <- max(1L, floor(2^22 / (length(v) * max(1, mean(par$k)))))
  for (b in if (length(todo) > 0L) seq(1L, nd, by = per) else integer(0)) {
    dr <- b:min(nd, b + per - 1L)
    cols <- par$first[dr[1L]]:(par$first[dr[length(dr)]] + par$k[dr[length(dr)]] - 1L)
    p <- dpmix_membership(v, par, dr, cols)                 # slots x nodes
    # units x slots: the weighted sums of the columns of each unit's nodes
    sb <- t(vapply(seq_along(todo), function(a) {
      at <- which(node_unit == a)
      as.vector(p[, at, drop = FALSE] %*% weight[at])
    }, numeric(nrow(p))))
    if (nrow(p) == 1L) sb <- t(sb)
    self[todo] <- self[todo] + as.vector(rowsum(weight * colSums(p * p), node_unit,
                                                reorder = FALSE))
    if (keep) s[todo, cols] <- sb else raw <- raw + tcrossprod(sb)
  }
  if (keep) {
    if (length(had) == 0L) {
      raw <- tcrossprod(s) / nd
    } else if (length(todo) > 0L) {
      cross <- tcrossprod(s[todo, , drop = FALSE], s) / nd
      raw[todo, ] <- cross
      raw[, todo] <- t(cross)
    }
  } else {
    raw <- raw / nd
  }
  q <- raw
  # take out the pairs of an observation with itself
  diag(q) <- pmax(diag(q) - self / nd, 0)
  list(q = q, raw = raw, self = self, s = s, first = units$first, last = units$last)
}

# Membership probabilities of the values v in the components of the draws dr,
# whose slots are `cols`: a slots x values matrix.  Given a draw, a value
# belongs to cluster k with probability proportional to n_k N(v | mu_k,
# s2_k) and to a new cluster with probability proportional to alpha times
# the base predictive density at v (dpmix_base()), as in the sampler's
# allocation step; the rows of the clusters are returned, so that each
# draw's rows sum in every column to 1 less the new-cluster probability.
# Two values in new clusters are counted apart: the chance that they open
# the same one is of the order of the product of two new-cluster
# probabilities, each near alpha / n for a value that a cluster explains.
dpmix_membership <- function(v, par, dr, cols) {
  draw <- rep.int(seq_along(dr), par$k[dr])
  z <- outer(par$mu[cols], v, "-") / par$sd[cols]
  lp <- par$logc[cols] - 0.5 * z * z
  # the new cluster's terms, on the same scale (the normal's log sqrt(2 pi)
  # taken out of both)
  nw <- par$new
  zn <- outer(nw$loc[dr], v, "-") / nw$sc[dr]
  ln <- nw$logc[dr] + dpmix_log_sqrt_2pi +
    (if (is.finite(nw$df)) stats::dt(zn, nw$df, log = TRUE) else stats::dnorm(zn, log = TRUE))
  ln <- matrix(ln, nrow = length(dr))
  p <- exp(lp)
  tot <- rowsum(p, draw, reorder = FALSE) + exp(ln)
  if (any(tot < 1e-280)) {
    # some value lies so far from every component of a draw that the
    # densities underflow: scale each draw's column by its largest term
    top <- pmax(matrix(vapply(seq_along(dr), function(t) {
      apply(lp[draw == t, , drop = FALSE], 2L, max)
    }, v), nrow = length(dr), byrow = TRUE), ln)
    p <- exp(lp - top[draw, , drop = FALSE])
    tot <- rowsum(p, draw, reorder = FALSE) + exp(ln - top)
  }
  p / tot[draw, , drop = FALSE]
}

# Both searches below find the partition into runs of units with the
# smallest expected loss by dynamic programming over the run ends.  A run may
# start only at a unit marked in `open` (all of them by default): the
# searches after a refinement move cuts only inside the refined stretches.

# The dynamic programme itself: cost(l, r) gives the loss of a run of units
# l .. r for each start in the vector l.  The labels of the best partition
# into runs and its total cost.
dpmix_best_runs <- function(u, open, cost) {
  open[1L] <- TRUE
  starts <- which(open)
  ends <- c(starts[-1L] - 1L, u)
  best <- numeric(u + 1L)
  from <- integer(u)
  for (r in ends) {
    l <- starts[starts <= r]
    cand <- best[l] + cost(l, r)
    from[r] <- l[which.min(cand)]
    best[r + 1L] <- min(cand)
  }
  list(label = dpmix_backtrack(from), cost = best[u + 1L])
}

# Partition into runs of units minimising the expected Binder loss
# sum over pairs i < j of [same group] (1 - pi_ij) + [different groups] pi_ij,
# reported per pair (divided by n (n - 1) / 2).
dpmix_binder_runs <- function(q, m, open = rep(TRUE, length(m))) {
  u <- length(m)
  n <- sum(m)
  # a[a, b]: what putting the pairs of units a and b together adds
  a <- outer(m, m) - 2 * q
  diag(a) <- m * (m - 1) - 2 * diag(q)
  s <- matrix(0, u + 1L, u + 1L)
  down <- function(v) matrix(apply(v, 2L, cumsum), nrow(v), ncol(v))
  s[-1L, -1L] <- t(down(t(down(a))))
  runs <- dpmix_best_runs(u, open, function(l, r) {
    (s[r + 1L, r + 1L] - s[l, r + 1L] - s[r + 1L, l] + s[cbind(l, l)]) / 2
  })
  constant <- sum(q) / 2
  pairs <- n * (n - 1) / 2
  list(label = runs$label,
       value = if (pairs > 0) max(0, (constant + runs$cost) / pairs) else 0)
}

# Partition into runs of units minimising Wade and Ghahramani's lower bound
# of the expected variation of information, in bits,
# (1 / n) sum_i [log2 |g_i| - 2 log2 sum_{j in g_i} pi_ij + log2 sum_j pi_ij],
# with pi_ii = 1.  An observation of unit a has sum_{j in g} pi_ij
# = 1 + sum_{b in g} q[a, b] / m_a (exact for ties, the bin's average for a
# bin).  O(units x starts^2) operations.
dpmix_vi_runs <- function(q, m, open = rep(TRUE, length(m))) {
  u <- length(m)
  n <- sum(m)
  b <- q / m
  diag(b) <- diag(b) + 1
  cb <- cbind(0, t(matrix(apply(t(b), 2L, cumsum), u, u)))  # cb[a, j + 1] = sum of b[a, 1:j]
  cm <- c(0, cumsum(m))
  runs <- dpmix_best_runs(u, open, function(l, r) {
    a <- seq_len(r)
    # rs[a, l]: sum of b[a, ] over the run l .. r, for the units a of 1 .. r;
    # only a >= l counts
    rs <- cb[a, r + 1L] - cb[a, l, drop = FALSE]
    inrun <- outer(a, l, ">=")
    term <- colSums(m[a] * log2(ifelse(inrun, rs, 1)))
    (cm[r + 1L] - cm[l]) * log2(cm[r + 1L] - cm[l]) - 2 * term
  })
  constant <- sum(m * log2(rowSums(b)))
  list(label = runs$label, value = max(0, (constant + runs$cost) / n))
}

# The search beyond runs.  A partition into runs cannot put a narrow group
# inside a wide one (a sharp cluster on top of a broad one, whose members lie
# on both sides of it), so the best partition into runs is improved by a
# greedy search over all partitions of the units, as in Dahl, Johnson and
# Mueller (2022, "Search algorithms and loss functions for Bayesian
# clustering"): each unit in turn moves to the group (or a new group of its
# own) that lowers the expected loss most, and after every sweep without a
# move the best merge of two groups is taken while it lowers the loss.  It
# starts from the run partition and only takes moves that lower the loss, so
# where a partition into runs is best (the common case in one dimension) it
# stays as the exact search left it.  Both losses are those of the run
# searches, on the same units; the groups are numbered by their smallest
# value.  O(units^2) operations per sweep, at most `sweeps` rounds.
dpmix_improve <- function(q, m, part, loss, sweeps = 50L, force = FALSE) {
  u <- length(m)
  if (u < 3L && !force) return(part)
  label <- part$label
  f <- function(M) ifelse(M > 0, M * log2(pmax(M, 1)), 0)
  if (loss == "binder") {
    a <- outer(m, m) - 2 * q
    diag(a) <- m * (m - 1) - 2 * diag(q)
    # moving unit j from g to h changes the loss by t[j, h] - (t[j, g] - a[j, j])
    move_deltas <- function(j, s, M) {  # s: the sums of a by unit and group
      g <- label[j]
      d <- s[j, ] - (s[j, g] - a[j, j])
      d[g] <- 0
      c(d, -(s[j, g] - a[j, j]))  # the last: a new group
    }
    sums <- function(label) t(dpmix_group_sums(a, label, max(label)))  # a is symmetric
    # merging g and h changes the loss by the sum of a over g x h
    merge_deltas <- function(s, M) dpmix_group_sums(s, label, length(M))
    value <- function(label) {
      own <- sums(label)[cbind(seq_len(u), label)]
      (sum(q) / 2 + sum(own) / 2) / (sum(m) * (sum(m) - 1) / 2)
    }
  } else {
    b <- q / m
    diag(b) <- diag(b) + 1
    # the loss is sum over groups of f(M_g) - 2 sum_{j in g} m_j log2 s[j, g]
    # (and a constant), s[j, g] the sum of b[j, ] over the units of g
    move_deltas <- function(j, s, M) {
      g <- label[j]
      own <- which(label == g)
      own <- own[own != j]
      out <- f(M[g] - m[j]) - f(M[g]) + 2 * m[j] * log2(s[j, g])
      if (length(own) > 0L) {
        out <- out - 2 * sum(m[own] * (log2(s[own, g] - b[own, j]) - log2(s[own, g])))
      }
      rest <- which(label != g)
      gain <- numeric(ncol(s))
      if (length(rest) > 0L) {
        sl <- s[cbind(rest, label[rest])]
        gain <- as.vector(tapply(m[rest] * (log2(sl + b[rest, j]) - log2(sl)),
                                 factor(label[rest], levels = seq_len(ncol(s))), sum))
        gain[is.na(gain)] <- 0
      }
      ins <- f(M + m[j]) - f(M) - 2 * gain - 2 * m[j] * log2(s[j, ] + b[j, j])
      d <- out + ins
      d[g] <- 0
      c(d, if (M[g] > m[j]) out + f(m[j]) - 2 * m[j] * log2(b[j, j]) else 0)
    }
    tb <- t(b)
    sums <- function(label) t(dpmix_group_sums(tb, label, max(label)))
    # merging g and h: f(M_g + M_h) - f(M_g) - f(M_h) less twice the gains
    # e[g, h] + e[h, g], e[g, h] = sum over j in g of m_j (log2(s[j, g] +
    # s[j, h]) - log2 s[j, g])
    merge_deltas <- function(s, M) {
      own <- s[cbind(seq_len(u), label)]
      e <- dpmix_group_sums(m * (log2(own + s) - log2(own)), label, length(M))
      outer(M, M, function(x, y) f(x + y)) - outer(f(M), f(M), "+") - 2 * (e + t(e))
    }
    value <- function(label) {
      s <- sums(label)
      M <- as.vector(rowsum(m, label, reorder = TRUE))
      own <- s[cbind(seq_len(u), label)]
      max(0, (sum(m * log2(rowSums(b))) + sum(f(M)) - 2 * sum(m * log2(own))) / sum(m))
    }
  }
  label <- match(label, unique(label))
  s <- sums(label)
  M <- as.vector(rowsum(m, label, reorder = TRUE))
  # a move counts when it lowers the loss by more than rounding
  tol <- 1e-9 * sum(m)
  changed <- force
  for (round in seq_len(sweeps)) {
    moved <- FALSE
    for (j in seq_len(u)) {
      d <- move_deltas(j, s, M)
      h <- which.min(d)
      if (d[h] >= -tol) next
      g <- label[j]
      if (h > ncol(s)) {
        s <- cbind(s, 0)
        M <- c(M, 0)
      }
      s[, g] <- s[, g] - (if (loss == "binder") a[, j] else b[, j])
      s[, h] <- s[, h] + (if (loss == "binder") a[, j] else b[, j])
      M[g] <- M[g] - m[j]
      M[h] <- M[h] + m[j]
      label[j] <- h
      moved <- TRUE
    }
    if (moved) {
      changed <- TRUE
      next
    }
    live <- M > 0
    if (sum(live) < 2L) break
    md <- merge_deltas(s, M)
    md[!live, ] <- Inf
    md[, !live] <- Inf
    md[lower.tri(md, diag = TRUE)] <- Inf
    best <- which.min(md)
    if (md[best] >= -tol) break
    g <- (best - 1L) %% nrow(md) + 1L
    h <- (best - 1L) %/% nrow(md) + 1L
    s[, g] <- s[, g] + s[, h]
    s[, h] <- 0
    M[g] <- M[g] + M[h]
    M[h] <- 0
    label[label == h] <- g
    changed <- TRUE
  }
  if (!changed) return(part)
  label <- match(label, unique(label))
  list(label = label, value = value(label))
}

# The G x ncol(v) sums of the rows of v over the units of each group
# (labels 1 .. G, rows of empty groups 0).
dpmix_group_sums <- function(v, label, G) {
  out <- matrix(0, G, ncol(v))
  used <- sort(unique(label))
  out[used, ] <- rowsum(v, label, reorder = TRUE)
  out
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
  g <- x$groups
  ngroups <- nrow(g)
  cat(sprintf("Point partition of %d observations into %d group%s (%s loss, %d draws)\n",
              length(x$label), ngroups, if (ngroups == 1L) "" else "s",
              if (x$loss == "binder") "Binder" else "variation of information", x$ndraws))
  tab <- data.frame(group = g$group, size = g$size, weight = round(g$weight, digits),
                    mean = signif(g$mean, 4), sd = signif(g$sd, 3), from = signif(g$from, 4),
                    to = signif(g$to, 4), prob = round(g$prob, digits))
  print(tab, row.names = FALSE)
  weak <- if (is.null(g$supported)) integer(0) else which(!g$supported)
  if (length(weak) > 0L) {
    cat(sprintf(paste0("Not supported by the posterior: group%s %s (its members belong together,",
                       " or alone apart, in fewer than half of the draws)\n"),
                if (length(weak) == 1L) "" else "s", paste(weak, collapse = ", ")))
  }
  if (x$loss == "binder") {
    cat(sprintf("Expected Binder loss: %s per pair of observations\n",
                format(signif(x$expected_loss, 3))))
  } else {
    cat(sprintf("Expected variation of information (lower bound): %s bits\n",
                format(signif(x$expected_loss, 3))))
  }
  if (x$binned) {
    cat(sprintf(paste0("Searched on %d units: bins of neighbouring values, single values",
                       " next to the group boundaries\n"), nrow(x$units)))
  }
  invisible(x)
}
