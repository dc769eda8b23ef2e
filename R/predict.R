# predict() and simulate() for "dpmix" fits: the posterior mean density and
# its pointwise quantiles at new points, the group of the point partition
# that new points fall in, and data sets from the posterior predictive.

predict.dpmix <- function(object, newdata, type = c("density", "cluster"),
                          quantiles = NULL, partition = NULL, ...) {
  check_fit(object, "object")
  dpmix_no_dots(match.call(expand.dots = FALSE)$..., "predict")
  type <- match.arg(type)
  if (missing(newdata)) newdata <- object$x
  y <- dpmix_check_points(newdata, "newdata")
  if (type == "cluster") {
    if (!is.null(quantiles)) {
      quenfold_error("'quantiles' is for type = \"density\", not type = \"cluster\"")
    }
    return(dpmix_predict_cluster(object, y, partition))
  }
  if (!is.null(partition)) {
    quenfold_error("'partition' is for type = \"cluster\", not type = \"density\"")
  }
  quantiles <- dpmix_check_probs(quantiles, "quantiles")
  out <- dpmix_density_summary(object, y, quantiles)
  if (is.null(quantiles)) unname(out[, "mean"]) else out
}

# Allocation probabilities of the points y among the clusters of one draw,
# both on the standardised scale: a points x clusters matrix, each row
# summing to 1.
dpmix_allocation <- function(one, y) {
  sd <- sqrt(one$s2)
  lp <- outer(y, one$mu, "-")
  lp <- -0.5 * (lp / rep(sd, each = length(y)))^2 + rep(log(one$w / sd), each = length(y))
  lp <- lp - apply(lp, 1L, max)
  p <- exp(lp)
  p / rowSums(p)
}

# Observations of the partition as weighted units: every distinct (value,
# group) pair with its count, or, with more than `most` of them, each
# group's sorted members cut into bins of neighbouring values, each bin
# standing at its mean.
dpmix_partition_units <- function(x, label, most = 2000L) {
  key <- paste(x, label)
  first <- !duplicated(key)
  if (sum(first) <= most) {
    count <- tabulate(match(key, key[first]), sum(first))
    return(list(y = x[first], group = label[first], count = count))
  }
  n <- length(x)
  units <- lapply(sort(unique(label)), function(g) {
    v <- sort(x[label == g])
    bins <- max(1L, round(most * length(v) / n))
    cut_at <- ceiling(seq_along(v) * bins / length(v))
    list(y = as.numeric(rowsum(v, cut_at)[, 1L] / tabulate(cut_at)), group = rep(g, max(cut_at)),
         count = tabulate(cut_at))
  })
  list(y = unlist(lapply(units, `[[`, "y")), group = unlist(lapply(units, `[[`, "group")),
       count = unlist(lapply(units, `[[`, "count")))
}

# The group of the point partition that each new point belongs to.  In a
# draw, point y falls in cluster k with probability a_k(y) (its allocation
# probability), and cluster k is shared among the groups as the expected
# numbers of the groups' members allocated to it, b_kg = sum over members i
# of g of a_k(x_i) / sum over all i of a_k(x_i).  The probability of group g
# is the average over draws of sum_k a_k(y) b_kg; each point gets the most
# probable group.
dpmix_predict_cluster <- function(fit, y, partition, ndraws = 1000L) {
  if (is.null(partition)) partition <- dpmix_default_partition(fit)
  label <- partition$label
  if (!is.list(partition) || !is.numeric(label) || length(label) != fit$n ||
      any(!is.finite(label)) || any(label < 1) || any(label != round(label))) {
    quenfold_error(sprintf(paste("'partition' must be a point partition of the fit's",
                                 "%d observations, such as clusters(fit)"), fit$n))
  }
  label <- as.integer(label)
  if (!is.null(fit$support) && any(dpmix_support_slope(fit$support, y) == 0)) {
    i <- which(dpmix_support_slope(fit$support, y) == 0)[1L]
    quenfold_error(sprintf("'newdata' must lie inside the fit's support (%s, %s), but newdata[%d] is %s",
                           format_value(fit$support[1L]), format_value(fit$support[2L]), i,
                           format_value(y[i])))
  }
  groups <- max(label)
  units <- dpmix_partition_units(fit$x, label)
  member <- outer(units$group, seq_len(groups), "==") * units$count
  counts <- draws_count(fit)
  total <- sum(counts)
  take <- unique(round(seq(1, total, length.out = min(ndraws, total))))
  chain_of <- rep(seq_along(counts), counts)
  row_of <- sequence(counts)
  score <- matrix(0, length(y), groups)
  uunits <- dpmix_to_z(fit, units$y)
  uy <- dpmix_to_z(fit, y)
  for (t in take) {
    one <- draws_one(fit$draws[[chain_of[t]]], row_of[t])
    ax <- dpmix_allocation(one, uunits)
    share <- crossprod(ax, member)
    share <- share / pmax(rowSums(share), .Machine$double.xmin)
    score <- score + dpmix_allocation(one, uy) %*% share
  }
  score <- score / pmax(rowSums(score), .Machine$double.xmin)
  best <- max.col(score, ties.method = "first")
  out <- data.frame(x = y, label = best, prob = score[cbind(seq_along(y), best)])
  colnames(score) <- seq_len(groups)
  attr(out, "probabilities") <- score
  out
}



# Data sets of the fit's size from the posterior predictive: each picks a
# kept draw at random and draws n values from its density f_r (clusters by
# their Dirichlet weights, the base measure's share from its predictive).
simulate.dpmix <- function(object, nsim = 1, seed = NULL, rounded = FALSE, ...) {
  check_fit(object, "object")
  rounded <- dpmix_check_rounded(object, rounded, sys.call())
  dpmix_no_dots(match.call(expand.dots = FALSE)$..., "simulate")
  nsim <- check_count(nsim, "nsim", min = 1, call = sys.call())
  genv <- globalenv()
  if (!exists(".Random.seed", envir = genv, inherits = FALSE)) stats::runif(1L)
  if (is.null(seed)) {
    rng_state <- get(".Random.seed", envir = genv, inherits = FALSE)
  } else {
    old <- get(".Random.seed", envir = genv, inherits = FALSE)
    on.exit(assign(".Random.seed", old, envir = genv))
    set.seed(seed)
    rng_state <- structure(seed, kind = as.list(RNGkind()))
  }
  dir <- dpmix_dirichlet(object)
  counts <- draws_count(object)
  pick <- sample.int(sum(counts), nsim, replace = TRUE)
  chain <- rep(seq_along(counts), counts)[pick]
  draw <- sequence(counts)[pick]
  n <- object$n
  # each data set from the random measure of one kept draw, whose new
  # clusters its values can share (R/simulate-measure.R)
  sims <- lapply(seq_len(nsim), function(s) {
    y <- as.vector(dpmix_simulate_draw(object, chain[s], draw[s], dir))
    if (rounded) dpmix_round_like(object, y) else y
  })
  out <- as.data.frame(sims, col.names = paste0("sim_", seq_len(nsim)))
  attr(out, "seed") <- rng_state
  attr(out, "draw") <- data.frame(chain = chain, draw = draw)
  out
}
