# New observations from the random measure of one kept draw.
#
# Given a kept draw, the posterior of the mixing measure is again a
# Dirichlet process: G = sum_k p_k delta(theta_k) + p0 G', with
# (p_1, ..., p_K, p0) ~ Dirichlet(n_1, ..., n_K, alpha) (dpmix_dirichlet())
# and G' ~ DP(alpha, H), H the base measure.  A data set drawn from G puts
# each value in cluster k with probability p_k and in the part G' with
# probability p0; the values that fall into G' share its atoms as the
# Polya urn says: the j-th of them opens a new cluster with probability
# alpha / (alpha + j - 1) and otherwise joins the cluster of one of the
# j - 1 before it, chosen with equal probabilities.  Each new cluster draws
# its parameters from H once, and its values are normal around them, so that
# a new cluster can hold many values of a data set, as a cluster of the data
# can.  Taken alone, every value in G' still follows the base predictive
# density that density() and predict() use.
#
# H, on the standardised scale of the draws:
#   exact model: the normal-inverse-gamma base measure, the variance from an
#     inverse gamma (shape a0, rate b0, the draw's b0 when it was redrawn)
#     and the mean normal around m0 with that variance over kappa0; a value
#     of such a cluster is marginally the t of dpmix_base();
#   gibbsdpm model: its sampler opens a new cluster with a normal of mean 0
#     and variance one more than the draw's largest cluster variance; here a
#     new cluster has a mean drawn from a standard normal and that largest
#     variance, which gives each value the same normal marginally.
#
# dpmix_simulate_draw(fit, chain, draw, dir, n): n values (by default the
# fit's number of observations) on the scale of the data from draw `draw` of
# chain `chain`, with the Dirichlet weights dir (as dpmix_dirichlet(fit)
# gives them, one element per chain).  The values carry the attribute
# "cluster": 1 .. K for the draw's clusters, K + 1, K + 2, ... for the new
# ones in the order they opened.
dpmix_simulate_draw <- function(fit, chain, draw, dir, n = fit$n) {
  d <- fit$draws[[chain]]
  slots <- draws_slots(d, draw)
  k <- length(slots)
  comp <- sample.int(k + 1L, n, replace = TRUE, prob = c(dir[[chain]]$p[slots],
                                                         dir[[chain]]$p0[draw]))
  u <- numeric(n)
  known <- comp <= k
  u[known] <- stats::rnorm(sum(known), d$mu[slots][comp[known]],
                           sqrt(d$s2[slots][comp[known]]))
  m <- sum(!known)
  if (m > 0L) {
    alpha <- dpmix_draw_alpha(fit, d)[draw]
    table <- dpmix_polya_urn(m, alpha)
    atoms <- dpmix_base_atoms(fit, d, draw, max(table))
    u[!known] <- stats::rnorm(m, atoms$mu[table], sqrt(atoms$s2[table]))
    comp[!known] <- k + table
  }
  out <- dpmix_centre(fit) + dpmix_scale(fit) * u
  if (!is.null(fit$support)) out <- dpmix_support_unmap(fit$support, out)
  attr(out, "cluster") <- as.integer(comp)
  out
}

# The clusters 1, 2, ... of m values drawn one after the other by the Polya
# urn of a Dirichlet process of concentration alpha.
dpmix_polya_urn <- function(m, alpha) {
  j <- seq_len(m)
  opens <- stats::runif(m) * (alpha + j - 1) < alpha
  # a value that joins picks one of the values before it, each alike
  earlier <- pmin(j - 1L, floor(stats::runif(m) * (j - 1)) + 1L)
  table <- integer(m)
  count <- 0L
  for (i in j) {
    if (opens[i]) {
      count <- count + 1L
      table[i] <- count
    } else {
      table[i] <- table[earlier[i]]
    }
  }
  table
}

# Means and variances of `count` new clusters drawn from the base measure of
# draw r of the chain d (standardised scale).
dpmix_base_atoms <- function(fit, d, r, count) {
  s <- fit$settings
  if (identical(fit$model, "gibbsdpm")) {
    s2 <- rep(max(d$s2[draws_slots(d, r)]), count)
    return(list(mu = stats::rnorm(count), s2 = s2))
  }
  b0 <- if (length(d$b0) == length(d$ncl)) d$b0[r] else s$b0
  s2 <- 1 / stats::rgamma(count, shape = s$a0, rate = b0)
  list(mu = stats::rnorm(count, s$m0, sqrt(s2 / s$kappa0)), s2 = s2)
}
