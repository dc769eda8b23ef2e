# Methods for "dpmix" fits, and the label-free quantities they are built on.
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

# ---- the standardised scale --------------------------------------------------

dpmix_centre <- function(fit) if (is.null(fit$centre)) 0 else fit$centre
dpmix_scale <- function(fit) if (is.null(fit$scale)) 1 else fit$scale

# Points y on the standardised scale.  y and the centre are first brought
# near 1 by the power of two of the scale (exact), so that y - centre cannot
# overflow for data that span the whole double range.
dpmix_to_z <- function(fit, y) {
  scale <- dpmix_scale(fit)
  e <- floor(log2(scale))
  (times_pow2(y, -e) - times_pow2(dpmix_centre(fit), -e)) / times_pow2(scale, -e)
}

# Points u of the standardised scale on the data's scale, held within the
# double range.
dpmix_from_z <- function(fit, u) {
  big <- .Machine$double.xmax
  pmin(big, pmax(-big, dpmix_centre(fit) + dpmix_scale(fit) * u))
}

# ---- errors and arguments ----------------------------------------------------

dpmix_method_error <- function(msg) {
  stop(structure(class = c("quenfold_error", "error", "condition"),
                 list(message = msg, call = NULL)))
}

# Stops when a method got arguments it does not know; `dots` is
# match.call(expand.dots = FALSE)$... of the method.
dpmix_no_dots <- function(dots, fun) {
  if (length(dots) == 0L) return(invisible(NULL))
  nm <- names(dots)
  if (is.null(nm)) nm <- rep("", length(dots))
  shown <- ifelse(nzchar(nm), sprintf("'%s'", nm),
                  vapply(dots, function(a) sprintf("'%s'", deparse1(a, width.cutoff = 40L)),
                         ""))
  dpmix_method_error(sprintf("%s() does not take the argument%s %s", fun,
                             if (length(dots) == 1L) "" else "s",
                             paste(shown, collapse = ", ")))
}

dpmix_check_points <- function(y, name) {
  if (!is.numeric(y) || length(y) == 0L || any(!is.finite(y))) {
    dpmix_method_error(sprintf("'%s' must be a non-empty vector of finite numbers", name))
  }
  as.double(y)
}

dpmix_check_probs <- function(probs, name) {
  if (is.null(probs)) return(NULL)
  if (!is.numeric(probs) || length(probs) == 0L || any(!is.finite(probs)) ||
      any(probs < 0 | probs > 1)) {
    dpmix_method_error(sprintf("'%s' must be probabilities in [0, 1]", name))
  }
  as.double(probs)
}

# ---- the density draws -------------------------------------------------------

# The concentration of every kept draw of a chain (a fit without it per
# draw falls back on the starting value).  Under the other priors on the
# partition, the weight of the rest: Pitman-Yor alpha + K d, with which
# (pi_1, ..., pi_K, pi_0) ~ Dirichlet(n_1 - d, ..., n_K - d, alpha + K d) is
# the posterior of the weights given the partition; for the mixture of
# finite mixtures gamma V_{n+1}(K + 1) / V_{n+1}(K), the weight of a new
# cluster for the next observation, beside n_k + gamma for cluster k.
dpmix_draw_alpha <- function(fit, d) {
  kind <- fit$settings$prior
  if (identical(kind, "mfm")) return(dpmix_mfm_new_weight(fit, d$ncl))
  alpha <- if (length(d$alpha) == length(d$ncl)) d$alpha else rep(fit$settings$alpha, length(d$ncl))
  if (identical(kind, "py")) alpha <- alpha + d$ncl * dpmix_draw_discount(fit, d)
  alpha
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

# Cluster sizes n_k of every slot of a chain; under the other priors on the
# partition, the Dirichlet shapes n_k - d (Pitman-Yor) or n_k + gamma.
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
# largest cluster variance (one per draw).
dpmix_base <- function(fit, d) {
  s <- fit$settings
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
dpmix_density_summary <- function(fit, y, probs = NULL) {
  u <- dpmix_to_z(fit, y)
  scale <- dpmix_scale(fit)
  out <- cbind(mean = dpmix_mean_eval(dpmix_mean_components(fit), u) / scale)
  if (length(probs) > 0L) {
    q <- dpmix_col_quantiles(dpmix_draw_density(fit, u), probs) / scale
    q <- matrix(q, nrow = length(y))
    colnames(q) <- paste0(format(100 * probs, trim = TRUE), "%")
    out <- cbind(out, q)
  }
  out
}

# ---- grids and modes ---------------------------------------------------------

# A grid of n points, by default over the range of the data widened by a
# tenth on each side (found on the standardised scale, where the width of
# the range cannot overflow, and held within the double range).
dpmix_grid <- function(fit, n = 512L, from = NULL, to = NULL) {
  for (a in c("from", "to")) {
    v <- get(a)
    if (!is.null(v) && (!is.numeric(v) || length(v) != 1L || !is.finite(v))) {
      dpmix_method_error(sprintf("'%s' must be a single finite number or NULL", a))
    }
  }
  if (!is.null(from) && !is.null(to) && from >= to) {
    dpmix_method_error(sprintf("'from' (%s) must be less than 'to' (%s)", format_value(from),
                               format_value(to)))
  }
  r <- range(dpmix_to_z(fit, fit$x))
  pad <- 0.1 * diff(r)
  lo <- if (is.null(from)) NULL else dpmix_to_z(fit, from)
  hi <- if (is.null(to)) NULL else dpmix_to_z(fit, to)
  if (is.null(from)) from <- dpmix_from_z(fit, min(r[1L] - pad, if (is.null(hi)) Inf else hi - 2 * pad))
  if (is.null(to)) {
    to <- dpmix_from_z(fit, max(r[2L] + pad, (if (is.null(lo)) r[1L] - pad else lo) + 2 * pad))
  }
  seq(from, to, length.out = n)
}

# Local maxima of the posterior mean density, at least 1 % as high as the
# highest.  They are looked for on a grid of n points with the mean over at
# most `scan` evenly spaced draws (enough to find the peaks at a small
# fraction of the cost), then each is located with all draws to a
# hundredth of the grid's step.
dpmix_modes <- function(fit, n = 256L, scan = 400L) {
  total <- sum(draws_count(fit))
  keep <- if (total > scan) unique(round(seq(1, total, length.out = scan))) else NULL
  y <- dpmix_grid(fit, n)
  f <- dpmix_mean_eval(dpmix_mean_components(fit, keep), dpmix_to_z(fit, y))
  k <- length(f)
  peak <- which(c(FALSE, f[-c(1L, k)] > f[-c(k - 1L, k)] & f[-c(1L, k)] >= f[-c(1L, 2L)],
                  FALSE))
  peak <- peak[f[peak] >= 0.01 * max(f)]
  mc <- dpmix_mean_components(fit)
  # Refined on the standardised scale, where the search's own arithmetic
  # cannot overflow for data near the ends of the double range.
  u <- dpmix_to_z(fit, y)
  step <- u[2L] - u[1L]
  found <- vapply(peak, function(p) {
    o <- stats::optimize(function(v) dpmix_mean_eval(mc, v),
                         c(u[max(1L, p - 2L)], u[min(k, p + 2L)]), maximum = TRUE,
                         tol = 1e-2 * step)
    c(o$maximum, o$objective)
  }, c(0, 0))
  data.frame(location = dpmix_from_z(fit, found[1L, ]),
             density = found[2L, ] / dpmix_scale(fit))
}

# ---- label-free statistics ---------------------------------------------------

# Default fixed points for density ordinates: five quantiles of the data.
dpmix_default_points <- function(fit) {
  unname(stats::quantile(fit$x, c(0.1, 0.25, 0.5, 0.75, 0.9)))
}

# The points and weights of the log-likelihood statistic: the distinct
# values of the data with their counts, or, with more than `most` of them,
# `most` evenly spaced order statistics each standing for n / most
# observations.
dpmix_loglik_points <- function(fit, most = 1000L) {
  xs <- sort(fit$x)
  n <- length(xs)
  pos <- ceiling((seq_len(most) - 0.5) * n / most)
  # more than `most` distinct values when most + 1 spread order statistics
  # differ, which spares large data the full scan below
  probe <- xs[unique(round(seq(1, n, length.out = most + 1L)))]
  if (length(probe) > most && all(probe[-1L] != probe[-length(probe)])) {
    return(list(y = xs[pos], weight = rep(n / most, most)))
  }
  first <- which(c(TRUE, xs[-1L] != xs[-n]))  # the first of each run of ties
  if (length(first) <= most) return(list(y = xs[first], weight = diff(c(first, n + 1L))))
  list(y = xs[pos], weight = rep(n / most, most))
}

# Per chain, a matrix with a row per kept draw: the number of clusters, the
# log-likelihood of the data and the density at the points `at`, both of
# the draw's density f_r, on the data's scale or, with standardised = TRUE,
# of the standardised data (the log-likelihood n log(scale) higher, the
# densities scale times higher: the same for the diagnostics, and finite
# for data at the ends of the double range).  `chains` picks the chains to
# return.
dpmix_label_free <- function(fit, at = NULL, chains = seq_along(fit$draws),
                             standardised = FALSE) {
  if (is.null(at)) at <- dpmix_default_points(fit)
  if (!is.numeric(at) || length(at) == 0L || any(!is.finite(at))) {
    dpmix_method_error("'at' must be a non-empty vector of finite numbers")
  }
  dir <- dpmix_dirichlet(fit, chains)
  pts <- dpmix_loglik_points(fit)
  upts <- dpmix_to_z(fit, pts$y)
  uat <- dpmix_to_z(fit, at)
  scale <- if (standardised) 1 else dpmix_scale(fit)
  lapply(seq_along(chains), function(j) {
    d <- fit$draws[[chains[j]]]
    comp <- dpmix_components(fit, d, dir[[j]]$p, dir[[j]]$p0)
    ll <- dpmix_mixture_eval(comp, upts, "loglik", pts$weight) - sum(pts$weight) * log(scale)
    m <- cbind(d$ncl, ll, dpmix_comp_density(comp, uat) / scale)
    colnames(m) <- c("K", "loglik", sprintf("f(%s)", dpmix_format(at)))
    m
  })
}

# Posterior probabilities of the number of clusters, pooled over chains,
# for every K from the smallest to the largest seen.
dpmix_k_table <- function(fit) {
  k <- unlist(lapply(fit$draws, `[[`, "ncl"))
  tab <- table(factor(k, levels = seq(min(k), max(k))))
  p <- as.numeric(tab) / length(k)
  names(p) <- names(tab)
  p
}

# ---- print and summary -------------------------------------------------------

dpmix_model_name <- function(model) {
  switch(model, exact = "exact Gibbs sampler (normal-inverse-gamma base measure)",
         gibbsdpm = "gibbsdpm sampler (the original interface)")
}

dpmix_header <- function(x) {
  s <- x$settings
  nsave <- if (is.null(s$nsave)) x$ndraw else s$nsave
  cat(switch(if (is.null(s$prior)) "dp" else s$prior,
             py = "Pitman-Yor process mixture of normals fitted by dpmix()\n",
             mfm = "Mixture of finite mixtures of normals fitted by dpmix()\n",
             "Dirichlet-process mixture of normals fitted by dpmix()\n"))
  cat("Model:", dpmix_model_name(x$model), "\n")
  dropped <- if (isTRUE(x$ndropped > 0L)) sprintf(" (%d non-finite dropped)", x$ndropped)
             else ""
  cat(sprintf("Data: %d observations%s; centre %s, scale %s\n", x$n, dropped,
              dpmix_format(x$centre), dpmix_format(x$scale)))
  chains <- x$nchains
  if (!is.null(s$niter) && !is.null(s$nburn)) {
    thin <- if (is.null(s$thin)) 1L else s$thin
    cat(sprintf("Draws: %d chain%s of %d kept draws (%siterations %d .. %d of %d)\n",
                chains, if (chains == 1L) "" else "s", nsave,
                if (thin > 1L) sprintf("every %s of ", dpmix_ordinal(thin)) else "",
                s$nburn + 1L, s$niter, s$niter))
  } else {
    cat(sprintf("Draws: %d chain%s of %d kept draws\n", chains,
                if (chains == 1L) "" else "s", nsave))
  }
}

dpmix_header_fields <- function(fit) {
  c(fit[c("n", "ndropped", "centre", "scale", "model", "settings")],
    list(nchains = length(fit$draws), ndraw = draws_count(fit)[1L]))
}

dpmix_print_k <- function(p, digits = 3L) {
  cat("\nPosterior of the number of clusters K:\n")
  shown <- p[p >= 0.001 | p == max(p)]
  tab <- matrix(format(round(shown, digits), nsmall = digits), nrow = 1L,
                dimnames = list("P(K)", names(shown)))
  print(tab, quote = FALSE, right = TRUE)
  if (length(shown) < length(p)) cat("(values of K with probability below 0.001 not shown)\n")
  cat(sprintf("Mode %s, mean %s\n", names(p)[which.max(p)],
              format(round(sum(as.numeric(names(p)) * p), 2), nsmall = 2)))
}

# Numbers to 4 significant digits, each formatted on its own.  signif()
# loses digits at the ends of the double range (1e308 becomes 9.99e+307),
# where format() rounds instead.
dpmix_format <- function(v) {
  vapply(v, function(a) {
    if (is.finite(a) && a != 0 && (abs(a) > 1e300 || abs(a) < 1e-300)) {
      format(a, digits = 4L, scientific = 0L)
    } else {
      format_value(signif(a, 4))
    }
  }, "")
}

dpmix_print_modes <- function(modes) {
  cat("\nModes of the posterior mean density:",
      paste(dpmix_format(modes$location), collapse = ", "), "\n")
}

dpmix_run_time <- function(run) {
  if (is.null(run$elapsed)) return("")
  sprintf("%.2f s", run$elapsed)
}

print.dpmix <- function(x, ...) {
  check_fit(x, "x")
  dpmix_header(dpmix_header_fields(x))
  dpmix_print_k(dpmix_k_table(x))
  dpmix_print_modes(dpmix_modes(x))
  diag <- dpmix_diagnostics(dpmix_label_free(x, standardised = TRUE))
  problems <- attr(diag, "problems")
  if (length(problems) == 0L) {
    cat("Convergence checks of the label-free summaries: passed")
    if (any(diag$status == "constant")) {
      cat(sprintf(" (%s constant)", paste(diag$statistic[diag$status == "constant"],
                                          collapse = ", ")))
    }
    cat("\n")
  } else {
    cat(sprintf("Convergence checks of the label-free summaries: %d problem%s, first: %s;\n  see summary()\n",
                length(problems), if (length(problems) == 1L) "" else "s", problems[1L]))
  }
  if (!is.null(x$run$elapsed)) cat(sprintf("Run time: %s\n", dpmix_run_time(x$run)))
  invisible(x)
}

summary.dpmix <- function(object, at = NULL, ...) {
  check_fit(object, "object")
  dpmix_no_dots(match.call(expand.dots = FALSE)$..., "summary")
  lf <- dpmix_label_free(object, at, standardised = TRUE)
  diag <- dpmix_diagnostics(lf)
  # the log-likelihood on the data's scale
  shift <- object$n * log(dpmix_scale(object))
  per_chain <- data.frame(
    chain = seq_along(lf),
    mean_K = vapply(lf, function(m) mean(m[, "K"]), 0),
    mode_K = vapply(lf, function(m) {
      t <- table(m[, "K"])
      as.integer(names(t)[which.max(t)])
    }, 0L),
    ess_K = vapply(lf, function(m) dpmix_ess_bulk(m[, "K"]), 0),
    mean_loglik = vapply(lf, function(m) mean(m[, "loglik"]), 0) - shift
  )
  if (length(object$run$chain_elapsed) == length(lf)) {
    per_chain$seconds <- object$run$chain_elapsed
  }
  p <- dpmix_k_table(object)
  structure(list(
    call = object$call, header = dpmix_header_fields(object),
    k = p, k_mode = as.integer(names(p)[which.max(p)]),
    k_mean = sum(as.numeric(names(p)) * p), modes = dpmix_modes(object),
    diagnostics = diag, problems = attr(diag, "problems"),
    chains = per_chain, run = object$run, k_prior = dpmix_prior_k(object)
  ), class = "summary.dpmix")
}

# The prior of the number of clusters K at the fit's n that the call's prior
# on the partition implies, P(K = k) for k = 1 .. kmax (the rest of the mass
# above kmax), or NULL for the gibbsdpm model and for n above 1e5.  Gibbs-type
# priors grow K one observation at a time: under the Dirichlet and the
# Pitman-Yor process the (m + 1)-th observation opens a new cluster beside k
# with probability (alpha + k d) / (m + alpha), so P_{m+1}(k) = P_m(k) (m -
# k d) / (m + alpha) + P_m(k - 1) (alpha + (k - 1) d) / (m + alpha); a
# redrawn alpha (its prior is on alpha + d) or d is averaged over 25 (9)
# quantiles of its hyperprior.  Under
# the mixture of finite mixtures P(K = t) = V_n(t) C_n(t) with C_{m+1}(t) =
# (m + gamma t) C_m(t) + gamma C_m(t - 1), C_0(0) = 1, the sum over the
# partitions into t blocks of prod_j gamma^(n_j).
dpmix_prior_k <- function(fit, kmax = 30L) {
  s <- fit$settings
  n <- fit$n
  if (!identical(fit$model, "exact") || n > 1e5) return(NULL)
  kmax <- as.integer(min(n, kmax))
  kind <- if (is.null(s$prior)) "dp" else s$prior
  if (kind == "mfm") {
    lc <- c(0, rep(-Inf, kmax))  # log C_m(t), t = 0 .. kmax, at m = 0
    t <- 0:kmax
    for (m in seq_len(n) - 1L) {
      a <- log(m + s$gamma * t) + lc
      b <- c(-Inf, log(s$gamma) + lc[-length(lc)])
      top <- pmax(a, b)
      lc <- ifelse(top == -Inf, -Inf, top + log(exp(a - top) + exp(b - top)))
    }
    p <- exp(mfm_log_v(n, seq_len(kmax), s$gamma, s$k_prior) + lc[-1L])
    return(p)
  }
  q <- function(g) (seq_len(g) - 0.5) / g
  d <- if (kind == "py") s$discount else 0
  if (kind == "py" && !is.null(s$discount_prior)) {
    d <- stats::qbeta(q(9L), s$discount_prior[[1L]], s$discount_prior[[2L]])
  }
  shifted <- if (isTRUE(s$update_alpha)) stats::qgamma(q(25L), s$aalpha, s$balpha) else NULL
  grid <- expand.grid(sh = if (is.null(shifted)) NA_real_ else shifted, d = d)
  alpha <- if (is.null(shifted)) rep(s$alpha, nrow(grid)) else grid$sh - grid$d
  dd <- grid$d
  k <- seq_len(kmax)
  P <- matrix(0, nrow(grid), kmax)
  P[, 1L] <- 1
  for (m in seq_len(n - 1L)) {
    stay <- (m - outer(dd, k)) / (m + alpha)
    open <- (alpha + outer(dd, k - 1L)) / (m + alpha)
    P <- P * stay + cbind(0, P[, -kmax, drop = FALSE]) * open[, , drop = FALSE]
  }
  colMeans(P)
}

dpmix_print_prior_k <- function(p, n, digits = 3L) {
  if (is.null(p)) return(invisible())
  k <- seq_along(p)
  last <- max(1L, min(which(cumsum(p) >= 0.999), length(p)))
  shown <- p[seq_len(max(last, 1L))]
  tab <- matrix(format(round(shown, digits), nsmall = digits), nrow = 1L,
                dimnames = list("P(K)", seq_along(shown)))
  cat(sprintf("\nPrior of K implied by the call at n = %d:\n", n))
  print(tab, quote = FALSE, right = TRUE)
  rest <- 1 - sum(p)
  cat(sprintf("Mean %s%s\n", format(round(sum(k * p) + rest * (length(p) + 1), 2), nsmall = 2),
              if (rest >= 0.001) sprintf(" (at least; P(K > %d) = %s)", length(p),
                                         format(round(rest, digits), nsmall = digits)) else ""))
}

# The diagnostics table as printed: a constant statistic says so instead of
# showing numbers.
dpmix_diagnostics_table <- function(d) {
  num <- function(v, digits) ifelse(is.na(v), "NA", ifelse(is.infinite(v), "Inf",
                                    formatC(v, format = "f", digits = digits)))
  const <- d$status == "constant"
  data.frame(statistic = d$statistic,
             `R-hat` = ifelse(const, "constant", num(d$rhat, 3)),
             `ESS bulk` = ifelse(const, "-", num(d$ess_bulk, 0)),
             `ESS tail` = ifelse(const, "-", num(d$ess_tail, 0)),
             status = ifelse(d$status == "check", "CHECK", d$status),
             check.names = FALSE, stringsAsFactors = FALSE)
}

print.summary.dpmix <- function(x, digits = 3L, ...) {
  dpmix_header(x$header)
  s <- x$header$settings
  cat("\nPriors (on the standardised data):\n")
  if (x$header$model == "exact") {
    cat(sprintf("  sigma2 ~ inverse-gamma(a0 = %s, %s); mu | sigma2 ~ N(m0 = %s, sigma2 / kappa0), kappa0 = %s\n",
                format_value(s$a0),
                if (is.null(s$b0_prior)) paste("b0 =", format_value(s$b0)) else "b0",
                format_value(s$m0), format_value(s$kappa0)))
    if (!is.null(s$b0_prior)) {
      cat(sprintf("  b0 ~ gamma(shape = %s, rate = %s), starting at %s\n",
                  format_value(s$b0_prior[[1L]]), format_value(s$b0_prior[[2L]]),
                  format_value(s$b0)))
    }
  } else {
    cat(sprintf("  a0 = %s, b0 = %s, minvar = %s\n", format_value(s$a0), format_value(s$b0),
                format_value(s$minvar)))
  }
  kind <- if (is.null(s$prior)) "dp" else s$prior
  if (kind == "mfm") {
    k <- s$k_prior
    cat(sprintf("  mixture of finite mixtures: %s, weights ~ Dirichlet(gamma = %s)\n",
                switch(k$type, poisson = sprintf("K - 1 ~ Poisson(%s)", format_value(k$lambda)),
                       geometric = sprintf("K ~ geometric(p = %s)", format_value(k$p)),
                       sprintf("P(K) given for K = 1 .. %d", length(k$p))),
                format_value(s$gamma)))
  } else {
    if (kind == "py") {
      cat(sprintf("  Pitman-Yor process, discount %s\n",
                  if (is.null(s$discount_prior)) paste("fixed at", format_value(s$discount))
                  else sprintf("~ beta(%s, %s), starting at %s", format_value(s$discount_prior[[1L]]),
                               format_value(s$discount_prior[[2L]]), format_value(s$discount))))
    }
    if (isTRUE(s$update_alpha)) {
      cat(sprintf("  alpha%s ~ gamma(aalpha = %s, rate balpha = %s), starting at %s\n",
                  if (kind == "py") " + discount" else "",
                  format_value(s$aalpha), format_value(s$balpha), format_value(s$alpha)))
    } else {
      cat(sprintf("  alpha fixed at %s\n", format_value(s$alpha)))
    }
  }
  if (x$header$model == "exact" && isTRUE(s$minvar > 0)) {
    cat(sprintf("  variances floored at minvar = %s\n", format_value(s$minvar)))
  }
  dpmix_print_k(x$k, digits)
  dpmix_print_prior_k(x$k_prior, x$header$n, digits)
  dpmix_print_modes(x$modes)
  chains <- x$header$nchains
  cat(sprintf(paste0("\nConvergence of label-free summaries (rank-normalised split R-hat;",
                     " bulk and tail ESS\nover %d chain%s; the checks ask for R-hat <= %s",
                     " and ESS >= %d):\n"),
              chains, if (chains == 1L) "" else "s", format(dpmix_rhat_limit),
              dpmix_ess_per_chain * chains))
  print(dpmix_diagnostics_table(x$diagnostics), row.names = FALSE, right = TRUE)
  if (length(x$problems) > 0L) {
    cat("\nThe chains fail the convergence checks:\n")
    cat(paste0("  - ", x$problems, "\n"), sep = "")
    cat("Run more iterations (larger 'niter') or more chains before trusting the summaries.\n")
  }
  cat("\nPer chain:\n")
  ch <- x$chains
  ess_k <- ifelse(is.na(ch$ess_K), "constant", formatC(ch$ess_K, format = "f", digits = 0))
  print(data.frame(chain = ch$chain, mean_K = round(ch$mean_K, 2), mode_K = ch$mode_K,
                   ess_K = ess_k, mean_loglik = round(ch$mean_loglik, 2)),
        row.names = FALSE)
  if (!is.null(x$run$elapsed)) {
    cat(sprintf("\nRun time: %s (%s, %d worker%s)\n", dpmix_run_time(x$run), x$run$method,
                x$run$workers, if (identical(x$run$workers, 1L)) "" else "s"))
  }
  invisible(x)
}

# ---- predict and the density grid -------------------------------------------

predict.dpmix <- function(object, newdata, type = c("density", "cluster"),
                          quantiles = NULL, partition = NULL, ...) {
  check_fit(object, "object")
  dpmix_no_dots(match.call(expand.dots = FALSE)$..., "predict")
  type <- match.arg(type)
  if (missing(newdata)) newdata <- object$x
  y <- dpmix_check_points(newdata, "newdata")
  if (type == "cluster") {
    if (!is.null(quantiles)) {
      dpmix_method_error("'quantiles' is for type = \"density\", not type = \"cluster\"")
    }
    return(dpmix_predict_cluster(object, y, partition))
  }
  if (!is.null(partition)) {
    dpmix_method_error("'partition' is for type = \"cluster\", not type = \"density\"")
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
  if (is.null(partition)) partition <- clusters(fit)
  label <- partition$label
  if (!is.list(partition) || !is.numeric(label) || length(label) != fit$n ||
      any(!is.finite(label)) || any(label < 1) || any(label != round(label))) {
    dpmix_method_error(sprintf(paste("'partition' must be a point partition of the fit's",
                                     "%d observations, such as clusters(fit)"), fit$n))
  }
  label <- as.integer(label)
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

density.dpmix <- function(x, n = 512, from = NULL, to = NULL, level = NULL, ...) {
  check_fit(x, "x")
  dpmix_no_dots(match.call(expand.dots = FALSE)$..., "density")
  n <- check_count(n, "n", min = 2, call = sys.call())
  if (!is.null(level) && (!is_scalar_number(level) || level <= 0 || level >= 1)) {
    dpmix_method_error("'level' must be a single number between 0 and 1")
  }
  grid <- dpmix_grid(x, n, from, to)
  probs <- if (is.null(level)) NULL else c((1 - level) / 2, (1 + level) / 2)
  s <- dpmix_density_summary(x, grid, probs)
  name <- if (!is.null(x$xname)) x$xname else if (!is.null(x$call$x)) deparse1(x$call$x)
          else "x"
  out <- list(x = grid, y = unname(s[, "mean"]), bw = NA_real_, n = x$n,
              call = match.call(), data.name = name, has.na = FALSE)
  if (!is.null(level)) {
    out$lower <- unname(s[, 2L])
    out$upper <- unname(s[, 3L])
    out$level <- level
  }
  structure(out, class = "density")
}

# ---- other generics ------------------------------------------------------------

nobs.dpmix <- function(object, ...) {
  check_fit(object, "object")
  dpmix_no_dots(match.call(expand.dots = FALSE)$..., "nobs")
  as.integer(object$n)
}

# Data sets of the fit's size from the posterior predictive: each picks a
# kept draw at random and draws n values from its density f_r (clusters by
# their Dirichlet weights, the base measure's share from its predictive).
simulate.dpmix <- function(object, nsim = 1, seed = NULL, ...) {
  check_fit(object, "object")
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
  sims <- lapply(seq_len(nsim), function(s) {
    d <- object$draws[[chain[s]]]
    r <- draw[s]
    slots <- draws_slots(d, r)
    k <- length(slots)
    comp <- sample.int(k + 1L, n, replace = TRUE, prob = c(dir[[chain[s]]]$p[slots],
                                                         dir[[chain[s]]]$p0[r]))
    u <- numeric(n)
    known <- comp <= k
    u[known] <- stats::rnorm(sum(known), d$mu[slots][comp[known]],
                             sqrt(d$s2[slots][comp[known]]))
    base <- dpmix_base(object, d)
    if (base$kind == "t") {
      sc <- if (length(base$sc) > 1L) base$sc[r] else base$sc
      u[!known] <- base$loc + sc * stats::rt(sum(!known), base$df)
    } else {
      u[!known] <- stats::rnorm(sum(!known), base$mu[r], base$sd[r])
    }
    dpmix_centre(object) + dpmix_scale(object) * u
  })
  out <- as.data.frame(sims, col.names = paste0("sim_", seq_len(nsim)))
  attr(out, "seed") <- rng_state
  attr(out, "draw") <- data.frame(chain = chain, draw = draw)
  out
}

# A dpmix fit has no coefficients, fitted values or residuals: the number of
# clusters changes from draw to draw.  These say where to look instead of
# returning NULL.
coef.dpmix <- function(object, ...) {
  check_fit(object, "object")
  dpmix_method_error(paste("a dpmix fit has no fixed coefficients, because the number of",
                           "clusters varies between draws: see summary(fit) for the",
                           "posterior of K, clusters(fit) for groups with their means,",
                           "and predict(fit) for the density"))
}

fitted.dpmix <- function(object, ...) {
  check_fit(object, "object")
  dpmix_method_error(paste("a dpmix fit is a density, not a regression: use predict(fit)",
                           "for the posterior mean density at the data, or clusters(fit)",
                           "for the group of every observation"))
}

residuals.dpmix <- function(object, ...) {
  check_fit(object, "object")
  dpmix_method_error(paste("a dpmix fit is a density, not a regression, and has no",
                           "residuals: use predict(fit) for the density at the data"))
}
