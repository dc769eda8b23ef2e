# The density engine of "dpmix" fits: the density of every kept draw, the
# posterior mean density, the grids it is shown on, its modes, and density().
#
# A kept draw of the sampler is a partition of the data into K clusters of
# sizes n_1, ..., n_K with their means and variances, and a concentration
# alpha.  Given that draw, the random mixing distribution of the Dirichlet
# process has weights
#   (pi_1, ..., pi_K, pi_0) ~ Dirichlet(n_1, ..., n_K, alpha)
# on the clusters and on the rest, which the base measure spreads out.  The
# density of draw r is therefore taken as
#   f_r(y) = sum_k pi_k N(y | mu_k, s2_k) + pi_0 g0(y),
# with g0 the predictive of a new cluster: for the exact model the Student t
# of the normal-inverse-gamma base measure, for the gibbsdpm model the normal
# kernel its sampler gives a new cluster.  The pointwise spread of f_r over
# draws is the posterior spread of the density; its posterior mean needs no
# Dirichlet draw: E f_r(y) = sum_k n_k N(y | mu_k, s2_k) / (n + alpha) +
# alpha g0(y) / (n + alpha), averaged over draws.
#
# The Dirichlet draws come from a generator stream of their own, seeded from
# the fit, and leave the session's generator as it was: the same fit gives
# the same density draws every time.
#
# The draws are kept on the standardised scale z = (y - centre) / scale, and
# every density and log density is formed there; the data's scale is met
# only at the edges, f(y) = f_z(z) / scale.  So data near the largest double
# or near the smallest one, whose cluster variances no double can hold, are
# summarised like any others.

# ---- the density draws -------------------------------------------------------

# The concentration of every kept draw of a chain (a fit without it per
# draw falls back on the starting value).
dpmix_draw_alpha <- function(fit, d) {
  kind <- fit$settings$prior
  if (identical(kind, "mfm")) return(dpmix_mfm_new_weight(fit, d$ncl))
  alpha <- if (length(d$alpha) == length(d$ncl)) d$alpha else rep(fit$settings$alpha, length(d$ncl))
  if (identical(kind, "py")) alpha <- alpha + d$ncl * dpmix_draw_discount(fit, d)
  alpha
}

# Cluster sizes n_k of every slot of a chain.
dpmix_sizes <- function(fit, d) {
  nk <- round(d$w * fit$n)
  nk[nk < 1] <- 1
  kind <- fit$settings$prior
  if (identical(kind, "py")) nk <- nk - rep(dpmix_draw_discount(fit, d), d$ncl)
  if (identical(kind, "mfm")) nk <- nk + fit$settings$gamma
  nk
}

# A seed for chain i's Dirichlet draws, from the chain's recorded stream (so
# fits with different seeds get different draws) and the chain's number.
dpmix_draw_seed <- function(fit, i) {
  s <- fit$seed$streams
  v <- if (length(s) >= i) as.double(s[[i]]) else numeric(0)
  h <- 104729 * i
  for (a in v) h <- (h * 31 + a %% 2147483647) %% 2147483647
  as.integer(h)
}

# Evaluates `code` with the generator seeded by `seed` and puts the caller's
# generator (state and kinds) back afterwards.
dpmix_with_seed <- function(seed, code) {
  genv <- globalenv()
  if (exists(".Random.seed", envir = genv, inherits = FALSE)) {
    old <- get(".Random.seed", envir = genv, inherits = FALSE)
    on.exit(assign(".Random.seed", old, envir = genv))
  } else {
    kinds <- RNGkind()
    on.exit({
      suppressWarnings(RNGkind(kinds[1L], kinds[2L], kinds[3L]))
      if (exists(".Random.seed", envir = genv, inherits = FALSE)) {
        rm(".Random.seed", envir = genv)
      }
    })
  }
  set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
           sample.kind = "Rejection")
  code
}

# The Dirichlet weights of every kept draw: per chain, p (one per cluster
# slot, laid out like w) and p0 (the base measure's share, one per draw).
# The gamma variates are drawn draw by draw (its clusters, then its base
# share), so a chain extended by more draws keeps the weights it had.  Each
# chain's weights depend on that chain alone; `chains` picks the chains.
dpmix_dirichlet <- function(fit, chains = seq_along(fit$draws)) {
  lapply(chains, function(i) {
    d <- fit$draws[[i]]
    idx <- draws_index(d)
    shapes <- numeric(length(idx) + length(d$ncl))
    shapes[seq_along(idx) + idx - 1L] <- dpmix_sizes(fit, d)
    shapes[cumsum(d$ncl) + seq_along(d$ncl)] <- dpmix_draw_alpha(fit, d)
    g <- dpmix_with_seed(dpmix_draw_seed(fit, i), stats::rgamma(length(shapes), shapes))
    # each over its draw's total (src/drawdensity.cpp)
    .Call(C_dpmixdirichletweights, g, as.integer(d$ncl))
  })
}

# Their expectations: n_k / (n + alpha) and alpha / (n + alpha).
dpmix_expected_weights <- function(fit, d) {
  nk <- dpmix_sizes(fit, d)
  alpha <- dpmix_draw_alpha(fit, d)
  total <- as.vector(rowsum(nk, draws_index(d), reorder = FALSE)) + alpha
  list(p = nk / total[draws_index(d)], p0 = alpha / total)
}

# The predictive density of a new cluster on the standardised scale.  Exact
# model: the Student t of the normal-inverse-gamma base measure, 2 a0
# degrees of freedom, location m0 and squared scale b0 (kappa0 + 1) /
# (a0 kappa0); when b0 was redrawn, with each draw's b0 (sc then holds one
# scale per draw).  gibbsdpm model: the kernel its sampler opens a new
# cluster with, a normal of mean 0 and variance one more than the draw's
# largest cluster variance (one per draw).  The common-variance kernel: the
# normal N(m0, sigma2 (1 + 1 / kappa0)) given each draw's shared variance.
dpmix_base <- function(fit, d) {
  s <- fit$settings
  if (identical(s$kernel, "location")) {
    first <- cumsum(d$ncl) - d$ncl + 1L
    return(list(kind = "normal", mu = rep(s$m0, length(d$ncl)),
                sd = sqrt(d$s2[first] * (1 + 1 / s$kappa0))))
  }
  if (identical(fit$model, "gibbsdpm")) {
    o <- order(draws_index(d), d$s2)
    maxs2 <- d$s2[o][cumsum(d$ncl)]
    return(list(kind = "normal", mu = rep(0, length(d$ncl)), sd = sqrt(maxs2 + 1)))
  }
  b0 <- if (length(d$b0) == length(d$ncl)) d$b0 else s$b0
  list(kind = "t", loc = s$m0, sc = sqrt(b0 * (s$kappa0 + 1) / (s$a0 * s$kappa0)),
       df = 2 * s$a0)
}

# The mixture components of one chain's densities with weights p (per
# cluster slot) and p0 (per draw), on the standardised scale, laid out like
# the draws: for every cluster lw = log(p) - log(sd) - log(2 pi) / 2, its
# mean and isd = 1 / sd (its density at u is exp(lw - ((u - mu) isd)^2 /
# 2)), the base measure's weight p0 and its predictive (dpmix_base()).
dpmix_components <- function(fit, d, p, p0) {
  sd <- sqrt(d$s2)
  list(ncl = d$ncl, lw = log(p) - log(sd) - dpmix_log_sqrt_2pi, mu = d$mu, isd = 1 / sd,
       p0 = p0, base = dpmix_base(fit, d))
}

dpmix_log_sqrt_2pi <- 0.918938533204672741780329736406  # log(2 pi) / 2, rounded once

# The mixtures of comp (one per draw) at the standardised points u, by
# src/drawdensity.cpp: "draws" gives the density of every draw (a draws x
# points matrix), "total" their sum over the draws at every point, and
# "loglik" the sum over the points of weight times the log density, one per
# draw (densities below 1e-280 summed on the log scale, so that data far out
# in a tail keep a finite log-likelihood).
dpmix_mixture_eval <- function(comp, u, what = c("draws", "total", "loglik"), weight = NULL) {
  what <- match.arg(what)
  base <- comp$base
  if (is.null(base)) {
    kind <- 0L
    loc <- sc <- df <- 0
  } else if (base$kind == "t") {
    kind <- 1L
    loc <- base$loc
    sc <- base$sc
    df <- base$df
  } else {
    kind <- 2L
    loc <- base$mu
    sc <- base$sd
    df <- 0
  }
  .Call(C_dpmixdrawdensity, as.integer(comp$ncl), as.double(comp$lw), as.double(comp$mu),
        as.double(comp$isd), as.double(comp$p0), kind, as.double(loc), as.double(sc),
        as.double(df), as.double(u), as.double(weight),
        match(what, c("draws", "total", "loglik")) - 1L)
}

# Density of every draw of the components at the standardised points u: a
# draws x points matrix.
dpmix_comp_density <- function(comp, u) dpmix_mixture_eval(comp, u, "draws")

# Density of every kept draw of every chain at the standardised points u,
# chains stacked in order.
dpmix_draw_density <- function(fit, u, dir = dpmix_dirichlet(fit)) {
  do.call(rbind, lapply(seq_along(fit$draws), function(i) {
    d <- fit$draws[[i]]
    dpmix_comp_density(dpmix_components(fit, d, dir[[i]]$p, dir[[i]]$p0), u)
  }))
}

# The posterior mean density as one mixture: the components of all chains
# (or of the draws `keep`, numbered over all chains in order) with their
# expected weights over the number of draws, in one group, and the base
# measure's share: with one scale for all draws its total weight in that
# group, with a scale per draw a group of no cluster for each draw, and the
# gibbsdpm model's new-cluster normals as components of the group.
dpmix_mean_components <- function(fit, keep = NULL) {
  counts <- draws_count(fit)
  total <- if (is.null(keep)) sum(counts) else length(keep)
  offset <- c(0L, cumsum(counts))
  parts <- lapply(seq_along(fit$draws), function(i) {
    d <- fit$draws[[i]]
    e <- dpmix_expected_weights(fit, d)
    comp <- dpmix_components(fit, d, e$p / total, e$p0 / total)
    if (!is.null(keep)) {
      mine <- keep[keep > offset[i] & keep <= offset[i + 1L]] - offset[i]
      use <- draws_index(d) %in% mine
      comp[c("lw", "mu", "isd")] <- lapply(comp[c("lw", "mu", "isd")], `[`, use)
      per_draw <- names(comp$base) %in% c("loc", "sc", "mu", "sd") &
        lengths(comp$base) == length(d$ncl)
      comp$base[per_draw] <- lapply(comp$base[per_draw], `[`, mine)
      comp$ncl <- comp$ncl[mine]
      comp$p0 <- comp$p0[mine]
    }
    comp
  })
  join <- function(v) unlist(lapply(parts, `[[`, v))
  per_draw <- function(v) unlist(lapply(parts, function(p) rep_len(p$base[[v]], length(p$p0))))
  lw <- join("lw")
  mu <- join("mu")
  isd <- join("isd")
  p0 <- join("p0")
  base <- parts[[1L]]$base
  if (base$kind == "normal") {
    sd0 <- per_draw("sd")
    return(list(ncl = length(lw) + length(p0), lw = c(lw, log(p0) - log(sd0) - dpmix_log_sqrt_2pi),
                mu = c(mu, per_draw("mu")), isd = c(isd, 1 / sd0), p0 = NULL, base = NULL))
  }
  sc <- per_draw("sc")
  if (length(sc) > 0L && all(sc == sc[1L])) {
    base$sc <- sc[1L]
    return(list(ncl = length(lw), lw = lw, mu = mu, isd = isd, p0 = sum(p0), base = base))
  }
  base$sc <- c(1, sc)
  list(ncl = c(length(lw), integer(length(p0))), lw = lw, mu = mu, isd = isd, p0 = c(0, p0),
       base = base)
}

# The mixture mc at the standardised points u.
dpmix_mean_eval <- function(mc, u) dpmix_mixture_eval(mc, u, "total")

# Type-7 quantiles (those of quantile()) of every column of f, from the
# order statistics they need (a partial sort of each column).
dpmix_col_quantiles <- function(f, probs) {
  m <- nrow(f)
  h <- (m - 1) * probs + 1
  lo <- floor(h)
  hi <- pmin(lo + 1, m)
  need <- sort(unique(c(lo, hi)))
  picked <- matrix(vapply(seq_len(ncol(f)), function(j) {
    sort.int(f[, j], partial = need)[need]
  }, numeric(length(need))), nrow = length(need))
  vapply(seq_along(probs), function(k) {
    a <- picked[match(lo[k], need), ]
    a + (h[k] - lo[k]) * (picked[match(hi[k], need), ] - a)
  }, numeric(ncol(f)))
}

# Posterior mean density at y (on the data's scale) and, when probs is
# given, the pointwise quantiles of the density draws (columns named like
# quantile() names them).
dpmix_density_summary <- function(fit, y, probs = NULL, mc = dpmix_mean_components(fit)) {
  u <- dpmix_to_z(fit, y)
  out <- cbind(mean = dpmix_density_of_x(fit, dpmix_mean_eval(mc, u), y))
  if (length(probs) > 0L) {
    q <- dpmix_col_quantiles(dpmix_draw_density(fit, u), probs)
    q <- dpmix_density_of_x(fit, as.vector(q), rep(y, length(probs)))
    q <- matrix(q, nrow = length(y))
    colnames(q) <- paste0(format(100 * probs, trim = TRUE), "%")
    out <- cbind(out, q)
  }
  out
}

# ---- grids and modes ---------------------------------------------------------

# The weights, means and standard deviations of the normal components of a
# mixture mc (dpmix_mean_components()), on the standardised scale.
dpmix_normal_parts <- function(mc) {
  sd <- 1 / mc$isd
  list(w = exp(mc$lw + log(sd) + dpmix_log_sqrt_2pi), mu = mc$mu, sd = sd)
}

# The mass of the mixture mc on each interval [a, b] of the standardised
# scale.
dpmix_mixture_mass <- function(mc, a, b) {
  nc <- dpmix_normal_parts(mc)
  mass <- vapply(seq_along(a), function(i) {
    sum(nc$w * (stats::pnorm(b[i], nc$mu, nc$sd) - stats::pnorm(a[i], nc$mu, nc$sd)))
  }, 0)
  base <- mc$base
  if (!is.null(base) && length(mc$p0) > 0L) {
    sc <- rep_len(base$sc, length(mc$p0))
    p0 <- mc$p0
    mass <- mass + vapply(seq_along(a), function(i) {
      sum(p0 * (stats::pt((b[i] - base$loc) / sc, base$df) -
                  stats::pt((a[i] - base$loc) / sc, base$df)))
    }, 0)
  }
  mass
}

# The points of the standardised scale where the mixture mc has lower and
# upper tail mass `tail`, found by bisection between bounds that hold it.
dpmix_mixture_range <- function(mc, tail) {
  nc <- dpmix_normal_parts(mc)
  wide <- range(nc$mu - 40 * nc$sd, nc$mu + 40 * nc$sd)
  if (!is.null(mc$base) && length(mc$p0) > 0L) {
    sc <- max(mc$base$sc)
    wide <- range(wide, mc$base$loc + c(-1, 1) * sc * stats::qt(1 - tail / 10, mc$base$df))
  }
  total <- dpmix_mixture_mass(mc, -Inf, Inf)
  cut <- function(target, lower) {
    lo <- wide[1L]
    hi <- wide[2L]
    for (step in 1:60) {
      mid <- lo + (hi - lo) / 2
      below <- dpmix_mixture_mass(mc, -Inf, mid) / total
      if (below < target) lo <- mid else hi <- mid
    }
    if (lower) lo else hi
  }
  c(cut(tail, TRUE), cut(1 - tail, FALSE))
}

# Points of the standardised scale on [lo, hi] that resolve the components
# of mc narrower than `step`: around each, at half its standard deviation to
# six of them on either side.  Components of like width and near each other
# share their points; the lightest components, together holding at most
# `light` of the mass, are left out.
dpmix_narrow_points <- function(mc, lo, hi, step, light = 1e-3, most = 1e5) {
  nc <- dpmix_normal_parts(mc)
  heavy <- rep(TRUE, length(nc$w))
  o <- order(nc$w)
  heavy[o[cumsum(nc$w[o]) <= light * sum(nc$w)]] <- FALSE
  narrow <- heavy & 1.2 * nc$sd < step & nc$mu + 6 * nc$sd > lo & nc$mu - 6 * nc$sd < hi
  if (!any(narrow)) return(numeric(0))
  mu <- nc$mu[narrow]
  sd <- nc$sd[narrow]
  width <- floor(log2(sd))
  o <- order(width, mu)
  mu <- mu[o]
  sd <- sd[o]
  width <- width[o]
  k <- length(mu)
  new <- c(TRUE, width[-1L] != width[-k] | mu[-1L] - mu[-k] > 4 * 2^width[-1L])
  group <- cumsum(new)
  from <- pmax(lo, as.vector(tapply(mu - 6 * sd, group, min)))
  to <- pmin(hi, as.vector(tapply(mu + 6 * sd, group, max)))
  by <- 0.5 * as.vector(tapply(sd, group, min))
  count <- pmax(1, ceiling((to - from) / by)) + 1
  if (sum(count) > most) {
    by <- by * sum(count) / most
    count <- pmax(1, ceiling((to - from) / by)) + 1
  }
  pmin(rep(to, count), rep(from, count) + rep(by, count) * (sequence(count) - 1L))
}

# A grid of at least n points, by default over the range of the data
# widened by a tenth on each side, and further where more than 0.2 % of the
# posterior mean density mc lies outside it (found on the standardised
# scale, where the width of the range cannot overflow, and held within the
# double range).  n evenly spaced points are joined by finer ones about
# every component too narrow for their spacing, so that the density on the
# grid holds the mass of narrow peaks and of data far from the rest, and its
# integral by the trapezoidal rule is the mass over the grid's range.
dpmix_grid <- function(fit, n = 512L, from = NULL, to = NULL,
                       mc = dpmix_mean_components(fit)) {
  for (a in c("from", "to")) {
    v <- get(a)
    if (!is.null(v) && (!is.numeric(v) || length(v) != 1L || !is.finite(v))) {
      quenfold_error(sprintf("'%s' must be a single finite number or NULL", a))
    }
  }
  if (!is.null(from) && !is.null(to) && from >= to) {
    quenfold_error(sprintf("'from' (%s) must be less than 'to' (%s)", format_value(from),
                           format_value(to)))
  }
  r <- dpmix_to_z(fit, fit$x)
  r <- range(r[is.finite(r)])
  pad <- 0.1 * diff(r)
  lo <- if (is.null(from)) NULL else dpmix_to_z(fit, from)
  hi <- if (is.null(to)) NULL else dpmix_to_z(fit, to)
  ulo <- min(r[1L] - pad, if (is.null(hi)) Inf else hi - 2 * pad)
  uhi <- max(r[2L] + pad, (if (is.null(lo)) r[1L] - pad else lo) + 2 * pad)
  if (is.null(from) || is.null(to)) {
    outside <- 1 - dpmix_mixture_mass(mc, ulo, uhi) / dpmix_mixture_mass(mc, -Inf, Inf)
    if (outside > 2e-3) {
      q <- dpmix_mixture_range(mc, 5e-4)
      ulo <- min(ulo, q[1L])
      uhi <- max(uhi, q[2L])
    }
  }
  snap <- c(is.null(from), is.null(to))
  if (is.null(from)) from <- dpmix_from_z(fit, ulo)
  if (is.null(to)) to <- dpmix_from_z(fit, uhi)
  if (!is.null(fit$support)) return(dpmix_support_grid(fit, n, from, to, snap, mc))
  even <- seq(from, to, length.out = n)
  zlo <- dpmix_to_z(fit, from)
  zhi <- dpmix_to_z(fit, to)
  fine <- dpmix_narrow_points(mc, zlo, zhi, (zhi - zlo) / (n - 1))
  if (length(fine) == 0L) return(even)
  fine <- dpmix_from_z(fit, fine)
  fine <- fine[fine > from & fine < to]
  sort(unique(c(even, fine)))
}

# The grid of a fit on a support (R/support.R) from `from` to `to`: n
# points evenly spaced in x and n evenly spaced on the standardised scale,
# where evenly spaced x are sparse for the mass near a bounded end, and the
# finer points about narrow components.  A range chosen by default that
# comes within a tenth of its width of a bounded end of the support (`snap`
# says which sides were chosen) starts or stops at that end, where the
# density is 0; the points on the standardised scale then stay within the
# clusters' own range (their mass but 1e-4 on either side): beyond it only
# the base measure's share is left, a
# Student t on the scale of g(x), whose density of x rises without bound
# towards the end on a mass too small to matter and too narrow to draw.
dpmix_support_grid <- function(fit, n, from, to, snap, mc) {
  a <- fit$support[1L]
  b <- fit$support[2L]
  span <- to - from
  if (snap[1L] && is.finite(a) && from - a < 0.1 * span) from <- a
  if (snap[2L] && is.finite(b) && b - to < 0.1 * span) to <- b
  step <- (to - from) / (n - 1)
  even <- seq(from, to, length.out = n)
  inner <- dpmix_from_z(fit, dpmix_mixture_range(c(mc[c("ncl", "lw", "mu", "isd")],
                                                   list(p0 = NULL, base = NULL)), 1e-4))
  low <- if (from == a) max(from + step / 1e3, inner[1L]) else from
  high <- if (to == b) min(to - step / 1e3, inner[2L]) else to
  zlo <- dpmix_to_z(fit, low)
  zhi <- dpmix_to_z(fit, high)
  mapped <- dpmix_from_z(fit, seq(zlo, zhi, length.out = n))
  fine <- dpmix_from_z(fit, dpmix_narrow_points(mc, zlo, zhi, (zhi - zlo) / (n - 1)))
  extra <- c(mapped, fine)
  sort(unique(c(even, extra[extra > low & extra < high])))
}

# Local maxima of the posterior mean density, at least 1 % as high as the
# highest.  They are looked for on a grid of at least n points with the mean
# over at most `scan` evenly spaced draws (enough to find the peaks at a
# small fraction of the cost), then each is located with all draws to a
# hundredth of the grid's local step.
dpmix_modes <- function(fit, n = 256L, scan = 400L) {
  total <- sum(draws_count(fit))
  keep <- if (total > scan) unique(round(seq(1, total, length.out = scan))) else NULL
  scanned <- dpmix_mean_components(fit, keep)
  y <- dpmix_grid(fit, n, mc = scanned)
  if (!is.null(fit$support)) {
    # without the ends of the support, which lie at infinity on the
    # standardised scale where the peaks are refined
    slope <- dpmix_support_slope(fit$support, y)
    y <- y[slope > 0]
    f <- dpmix_mean_eval(scanned, dpmix_to_z(fit, y)) * slope[slope > 0]
  } else {
    f <- dpmix_mean_eval(scanned, dpmix_to_z(fit, y))
  }
  k <- length(f)
  peak <- which(c(FALSE, f[-c(1L, k)] > f[-c(k - 1L, k)] & f[-c(1L, k)] >= f[-c(1L, 2L)],
                  FALSE))
  peak <- peak[f[peak] >= 0.01 * max(f)]
  mc <- if (is.null(keep)) scanned else dpmix_mean_components(fit)
  # Refined on the standardised scale, where the search's own arithmetic
  # cannot overflow for data near the ends of the double range.
  u <- dpmix_to_z(fit, y)
  height <- if (is.null(fit$support)) function(v) dpmix_mean_eval(mc, v) else
    function(v) dpmix_mean_eval(mc, v) * dpmix_support_slope(fit$support, dpmix_from_z(fit, v))
  found <- vapply(peak, function(p) {
    around <- c(u[max(1L, p - 2L)], u[min(k, p + 2L)])
    step <- min(diff(u[max(1L, p - 1L):min(k, p + 1L)]))
    o <- stats::optimize(height, around, maximum = TRUE, tol = 1e-2 * step)
    c(o$maximum, o$objective)
  }, c(0, 0))
  data.frame(location = dpmix_from_z(fit, found[1L, ]),
             density = found[2L, ] / dpmix_scale(fit))
}

# The posterior mean density on a grid (dpmix_grid()), as an object of class
# "density" that also says what it is when printed or plotted: no bandwidth,
# and the grid's points are evenly spaced only where no narrow component
# needs finer ones.
density.dpmix <- function(x, n = 512, from = NULL, to = NULL, level = NULL, ...) {
  check_fit(x, "x")
  dpmix_no_dots(match.call(expand.dots = FALSE)$..., "density")
  n <- check_count(n, "n", min = 2, call = sys.call())
  if (!is.null(level) && (!is_scalar_number(level) || level <= 0 || level >= 1)) {
    quenfold_error("'level' must be a single number between 0 and 1")
  }
  mc <- dpmix_mean_components(x)
  grid <- dpmix_grid(x, n, from, to, mc)
  probs <- if (is.null(level)) NULL else c((1 - level) / 2, (1 + level) / 2)
  s <- dpmix_density_summary(x, grid, probs, mc)
  out <- list(x = grid, y = unname(s[, "mean"]), bw = NA_real_, n = x$n,
              call = match.call(), data.name = dpmix_data_name(x), has.na = FALSE)
  if (!is.null(level)) {
    out$lower <- unname(s[, 2L])
    out$upper <- unname(s[, 3L])
    out$level <- level
  }
  structure(out, class = c("dpmix_density", "density"))
}

# The name of the data a fit was made from, for labels: the name the fit
# recorded for them, or "x".
dpmix_data_name <- function(fit) {
  nm <- fit$xname
  if (is.character(nm) && length(nm) == 1L && !is.na(nm) && nzchar(nm)) nm else "x"
}

print.dpmix_density <- function(x, digits = NULL, ...) {
  cat("\nPosterior mean density of a dpmix fit\n")
  cat("Call:\n\t", deparse1(x$call), "\n\n", sep = "")
  cat(sprintf("Data: %s (%d obs.);\tgrid of %d points%s\n\n", x$data.name, x$n,
              length(x$x), if (is.null(x$level)) ""
              else sprintf(", %g%% pointwise band", 100 * x$level)))
  print(summary(as.data.frame(x[intersect(c("x", "y", "lower", "upper"), names(x))])),
        digits = digits, ...)
  invisible(x)
}

plot.dpmix_density <- function(x, main = NULL, xlab = NULL, ylab = "Density", ...) {
  if (is.null(main)) main <- sprintf("Posterior mean density of %s", x$data.name)
  if (is.null(xlab)) xlab <- sprintf("N = %d", x$n)
  graphics::plot(structure(x, class = "density"), main = main, xlab = xlab, ylab = ylab, ...)
  invisible(NULL)
}


# The discount of every kept draw of a Pitman-Yor chain.
dpmix_draw_discount <- function(fit, d) {
  if (length(d$discount) == length(d$ncl)) d$discount else rep(fit$settings$discount, length(d$ncl))
}

dpmix_mfm_new_weight <- function(fit, ncl) {
  s <- fit$settings
  top <- max(ncl) + 1L
  lv <- mfm_log_v(fit$n + 1, 0:top, s$gamma, s$k_prior)
  r <- exp(lv[ncl + 2L] - lv[ncl + 1L])
  r[!is.finite(r)] <- 0
  s$gamma * r
}

# log V_n(t) of a mixture of finite mixtures, t a vector, by the series
# sum_{k >= t} k_(t) / (gamma k)^(n) p(k), summed in log space until its
# terms fall below 1e-17 of the sum (and at least 50 terms past t).
mfm_log_v <- function(n, t, gamma, k_prior) {
  vapply(t, function(tt) {
    k <- max(tt, 1):(max(tt, 1) + 50L)
    repeat {
      lp <- switch(k_prior$type,
                   poisson = stats::dpois(k - 1, k_prior$lambda, log = TRUE),
                   geometric = stats::dgeom(k - 1, k_prior$p, log = TRUE),
                   log(c(k_prior$p, 0)[pmin(k, length(k_prior$p) + 1L)]))
      term <- lgamma(k + 1) - lgamma(k - tt + 1) - (lgamma(gamma * k + n) - lgamma(gamma * k)) + lp
      top <- max(term)
      if (top == -Inf) return(-Inf)
      if (term[length(term)] < top - 40 || k_prior$type == "table" &&
          k[length(k)] > length(k_prior$p)) break
      k <- c(k, k[length(k)] + seq_len(length(k)))
    }
    top + log(sum(exp(term - top)))
  }, 0)
}
