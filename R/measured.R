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

# ---- the data as dpmix() reads them -------------------------------------------------

# How many observations per distinct value make ties "common", and the
# share of the standard deviation from which a rounding unit matters
# whatever the ties: below both, rounding to the unit changes the fit by far
# less than its Monte Carlo error, and the values are taken as exact.
dpmix_rounding_ties <- 3
dpmix_rounding_share <- 0.25
dpmix_rounding_crowd <- 10

# The unit of the grid that the values lie on (every gap between distinct
# values a whole multiple of it, to 1e-6 of the unit), or NULL: tried are
# the least gap and its fractions 1/2 .. 1/10, the unit rounded to 10
# significant digits to drop the noise of decimal fractions.
dpmix_grid_unit <- function(x) {
  u <- sort(unique(x))
  if (length(u) < 2L) return(NULL)
  d <- diff(u)
  if (any(!is.finite(d))) return(NULL)
  g <- min(d)
  if (!(g > 1e-9 * max(abs(u)))) return(NULL)
  if ((u[length(u)] - u[1L]) / g > 1e7) return(NULL)
  for (k in 1:10) {
    unit <- signif(g / k, 10)
    m <- d / unit
    if (all(abs(m - round(m)) < 1e-6 * pmax(1, m))) return(unit)
  }
  NULL
}

# The unit for "auto": the unit when the values lie on a grid and the
# rounding matters (ties common, or a unit not small against the spread),
# else NULL.  A coarse grid without many ties counts only when the values
# crowd it (as many values as grid points in their range, and 10): a few
# values with few digits lie on some grid by chance.
dpmix_detect_rounding <- function(x) {
  unit <- dpmix_grid_unit(x)
  if (is.null(unit)) return(NULL)
  ties <- length(x) / length(unique(x))
  points <- diff(range(x)) / unit + 1
  big <- unit >= dpmix_rounding_share * stats::sd(x) &&
    length(x) >= max(dpmix_rounding_crowd, points)
  if (ties < dpmix_rounding_ties && !big) return(NULL)
  if (any(!is.finite(c(x - unit / 2, x + unit / 2)))) return(NULL)
  unit
}

dpmix_check_rounding <- function(rounding, call) {
  if (identical(rounding, "auto")) return("auto")
  if (!is_scalar_number(rounding) || !is.finite(rounding) || rounding < 0) {
    quenfold_error(paste("'rounding' must be \"auto\", 0 (values exact) or the positive unit the",
                    "values were rounded to"), call)
  }
  as.double(rounding)
}

# The observations of a survival::Surv object as bounds (lower, upper), NA
# for neither: "right" (status 0: [time, Inf)), "left" (status 0: (-Inf,
# time]), "interval" and "interval2" (status 0 right-, 2 left-, 3
# interval-censored [time1, time2]); status 1 is an exact value.
dpmix_surv_bounds <- function(x, call) {
  type <- attr(x, "type")
  m <- unclass(x)
  if (identical(type, "right") || identical(type, "left")) {
    t <- m[, 1L]
    ev <- m[, 2L]
    lower <- upper <- t
    cens <- !is.na(ev) & ev == 0
    if (type == "right") upper[cens] <- Inf else lower[cens] <- -Inf
    return(list(lower = lower, upper = upper))
  }
  if (identical(type, "interval")) {
    t1 <- m[, 1L]
    t2 <- m[, 2L]
    st <- m[, 3L]
    lower <- upper <- t1
    upper[!is.na(st) & st == 0] <- Inf
    lower[!is.na(st) & st == 2] <- -Inf
    iv <- !is.na(st) & st == 3
    upper[iv] <- t2[iv]
    bad <- is.na(st)
    lower[bad] <- upper[bad] <- NA
    return(list(lower = lower, upper = upper))
  }
  quenfold_error(sprintf(paste("'x' is a Surv object of type \"%s\"; dpmix() takes the types",
                          "\"right\", \"left\", \"interval\" and \"interval2\""),
                    format(type)), call)
}

# The data of dpmix() as measured: list(x, lower, upper, unit, source) with
# x the values the methods show and the chain starts from (an exact value,
# an interval's midpoint, a censored observation's finite end) and lower,
# upper their bounds (equal for exact values), or NULL when x is a plain
# numeric vector without rounding, which takes the unchanged path.
# Frequency weights replicate the observations.
dpmix_measured <- function(x, rounding, weights, breaks, counts, na.rm, model, call) {
  rounding <- dpmix_check_rounding(rounding, call)
  source <- "values"
  if (!is.null(breaks) || !is.null(counts)) {
    if (!missing(x) && !is.null(x)) {
      quenfold_error("give either 'x' or 'breaks' and 'counts', not both", call)
    }
    x <- structure(list(breaks = breaks, counts = counts), class = "histogram")
  }
  lower <- upper <- breaks <- NULL
  if (inherits(x, "histogram")) {
    b <- x$breaks
    k <- x$counts
    if (!is.numeric(b) || length(b) < 2L || any(!is.finite(b)) || any(diff(b) <= 0)) {
      quenfold_error("'breaks' must be increasing finite numbers, at least two", call)
    }
    if (!is.numeric(k) || length(k) != length(b) - 1L || any(!is.finite(k)) || any(k < 0) ||
        any(k != round(k)) || sum(k) < 2) {
      quenfold_error(sprintf(paste("'counts' must be %d whole numbers >= 0 (one per bin of",
                              "'breaks'), at least 2 in all"), length(b) - 1L), call)
    }
    lower <- rep(b[-length(b)], k)
    upper <- rep(b[-1L], k)
    source <- "bins"
    breaks <- as.double(b)
  } else if (inherits(x, "Surv")) {
    bd <- dpmix_surv_bounds(x, call)
    lower <- bd$lower
    upper <- bd$upper
    source <- "censored"
  }
  if (!is.null(weights)) {
    n0 <- if (is.null(lower)) NROW(x) else length(lower)
    if (!is.numeric(weights) || length(weights) != n0 || any(!is.finite(weights)) ||
        any(weights < 0) || any(weights != round(weights))) {
      quenfold_error(sprintf(paste("'weights' must be %d whole numbers >= 0, the frequency of each",
                              "observation"), n0), call)
    }
    if (is.null(lower)) {
      if (!is.numeric(x)) return(list(x = x))  # dpmix_data() names the fault
      x <- rep(as.double(x), weights)
    } else {
      lower <- rep(lower, weights)
      upper <- rep(upper, weights)
    }
  }
  if (is.null(lower)) {
    if (identical(rounding, 0) || (identical(rounding, "auto") && model != "exact")) {
      return(list(x = x))
    }
    if (model != "exact") {
      quenfold_error(sprintf(paste("model = \"%s\" takes exact values only; 'rounding' > 0",
                              "needs model = \"exact\""), model), call)
    }
    return(list(x = x, rounding = rounding))
  }
  if (model != "exact") {
    quenfold_error(sprintf(paste("model = \"%s\" takes exact values only; interval, censored",
                            "and binned data need model = \"exact\""), model), call)
  }
  bad <- is.na(lower) | is.na(upper) | lower > upper | (lower == -Inf & upper == Inf) |
    lower == Inf | upper == -Inf
  if (any(bad)) {
    if (!isTRUE(na.rm)) {
      i <- which(bad)[1L]
      quenfold_error(sprintf(paste("observation %d of 'x' has no usable bounds ([%s, %s]); use",
                              "na.rm = TRUE to drop such observations"),
                        i, format(lower[i]), format(upper[i])), call)
    }
    lower <- lower[!bad]
    upper <- upper[!bad]
  }
  unit <- NULL
  if (is.numeric(rounding) && rounding > 0) {
    ex <- lower == upper
    lower[ex] <- lower[ex] - rounding / 2
    upper[ex] <- upper[ex] + rounding / 2
    unit <- rounding
  }
  mid <- ifelse(is.finite(lower) & is.finite(upper), lower / 2 + upper / 2,
                ifelse(is.finite(lower), lower, upper))
  list(x = mid, lower = lower, upper = upper, unit = unit, source = source,
       ndropped = sum(bad), breaks = breaks)
}

# The rounding of a plain numeric vector, read once dpmix_data() has
# checked it (x its values as kept): "auto" looks for a grid whose rounding
# matters and says so, a number is the unit.
dpmix_rounded <- function(m, x) {
  if (is.null(m$rounding)) return(m)
  if (identical(m$rounding, "auto")) {
    unit <- dpmix_detect_rounding(x)
    if (is.null(unit)) return(list(x = x))
    why <- if (length(x) / length(unique(x)) >= dpmix_rounding_ties) "with many ties"
           else "coarse against their spread"
    message(sprintf(paste("dpmix: values lie on a grid of %s %s: each is taken as the",
                          "interval of its rounding; rounding = 0 takes them as exact"),
                    format(unit), why))
  } else {
    unit <- m$rounding
  }
  list(x = x, lower = x - unit / 2, upper = x + unit / 2, unit = unit, source = "rounded")
}

# The interval observations of the data on the standardised scale, as the
# tasks carry them (1-based indices), with z moved inside its interval
# where the two scales' rounding put it out; NULL when every value is exact.
dpmix_data_intervals <- function(data, m) {
  if (is.null(m$lower)) return(data)
  i <- which(m$lower < m$upper)
  if (length(i) == 0L) return(data)
  fit <- list(centre = data$centre, scale = data$scale, support = data$support)
  lo <- dpmix_to_z(fit, m$lower[i])
  up <- dpmix_to_z(fit, m$upper[i])
  data$z[i] <- pmin(pmax(dpmix_latent_start(lo, up), lo), up)
  data$intervals <- list(index = i, lower = lo, upper = up)
  data$measured <- dpmix_measured_record(m, i)
  data
}

# The latent values a chain starts from, on the standardised scale: the
# observations of one interval spread evenly over it (at (j - 1/2) / m of
# its width for the j-th of m), a censored one's over one standard
# deviation beyond its end.  Starting them at one point would start a
# cluster of no spread, which the augmentation widens only slowly.
dpmix_latent_start <- function(lo, up) {
  key <- paste(lo, up)
  j <- stats::ave(seq_along(lo), key, FUN = seq_along)
  m <- stats::ave(seq_along(lo), key, FUN = length)
  p <- (j - 0.5) / m
  ifelse(is.finite(lo) & is.finite(up), lo + (up - lo) * p,
         ifelse(is.finite(lo), lo + p, up - p))
}

# What the fit keeps of the measurement: the bounds of the interval
# observations on the data's scale, their indices, the rounding unit, the
# source, the counts of each kind and, for binned data, the breaks.
dpmix_measured_record <- function(m, i) {
  lo <- m$lower[i]
  up <- m$upper[i]
  c(list(index = i, lower = lo, upper = up, unit = m$unit, source = m$source,
         nleft = sum(lo == -Inf), nright = sum(up == Inf),
         ninterval = sum(is.finite(lo) & is.finite(up))),
    if (!is.null(m$breaks)) list(breaks = m$breaks))
}

# The interval observations of a fit on the standardised scale (for
# extend()), NULL for a fit of exact values.
dpmix_fit_intervals <- function(fit) {
  m <- fit$measured
  if (is.null(m)) return(NULL)
  list(index = m$index, lower = dpmix_to_z(fit, m$lower), upper = dpmix_to_z(fit, m$upper))
}

# One line on the measurement for print() and summary(), or NULL.
dpmix_measured_line <- function(fit) {
  m <- fit$measured
  if (is.null(m)) return(NULL)
  parts <- character(0)
  if (m$ninterval > 0L) {
    parts <- c(parts, sprintf("%d %s", m$ninterval,
                              switch(m$source, rounded = "rounded (intervals)",
                                     bins = "binned (intervals)", "intervals")))
  }
  if (m$nleft > 0L) parts <- c(parts, sprintf("%d left-censored", m$nleft))
  if (m$nright > 0L) parts <- c(parts, sprintf("%d right-censored", m$nright))
  unit <- if (!is.null(m$unit)) sprintf("; rounding unit %s", format(m$unit)) else ""
  sprintf("Measured: %s of %d observations%s", paste(parts, collapse = ", "), fit$n, unit)
}

# The bounds of the observations that dpmix_data() keeps (it drops the
# non-finite values of a plain vector when na.rm), and the observations
# dropped here for want of bounds.
dpmix_measured_finite <- function(m) {
  if (is.null(m$lower)) return(m)
  keep <- is.finite(m$x)
  m$lower <- m$lower[keep]
  m$upper <- m$upper[keep]
  m
}
dpmix_measured_dropped <- function(m) if (is.null(m$ndropped)) 0L else as.integer(m$ndropped)

# ---- simulate(rounded = TRUE) --------------------------------------------------------

dpmix_check_rounded <- function(fit, rounded, call) {
  rounded <- check_flag(rounded, "rounded", call = call)
  if (rounded && is.null(fit$measured)) {
    quenfold_error("'rounded' = TRUE needs a fit of rounded, binned or censored data", call)
  }
  if (rounded && (fit$measured$nleft > 0L || fit$measured$nright > 0L) &&
      !requireNamespace("survival", quietly = TRUE)) {
    quenfold_error("'rounded' = TRUE on censored data returns Surv objects: install survival", call)
  }
  rounded
}

# Values y (a data set of the fit's size) measured as the data were:
#   rounded   on the grid of the unit, shifted as the data were;
#   binned    the midpoint of the bin of the breaks that holds each value
#             (l < y <= u), NA for a value outside every bin;
#   censored  a survival::Surv object ("interval2"): a value at or beyond
#             a censoring limit is censored there.  The limit of the i-th
#             observation applies to the i-th value; one limit shared by
#             every censored observation of a side (a detection limit)
#             applies to every value.  Other values stay exact.
dpmix_round_like <- function(fit, y) {
  m <- fit$measured
  if (!is.null(m$unit)) {
    # a value on the grid: the midpoint of an interval of the unit's width
    w <- which(abs(m$upper - m$lower - m$unit) <= 1e-9 * m$unit)
    x0 <- if (length(w) > 0L) m$lower[w[1L]] / 2 + m$upper[w[1L]] / 2 else fit$x[1L]
    offset <- x0 - m$unit * round(x0 / m$unit)
    y <- offset + m$unit * round((y - offset) / m$unit)
  }
  if (!is.null(m$breaks)) {
    b <- m$breaks
    bin <- findInterval(y, b, left.open = TRUE)
    bin[bin < 1L | bin >= length(b)] <- NA
    return(b[bin] / 2 + b[bin + 1L] / 2)
  }
  if (m$nleft == 0L && m$nright == 0L) return(y)
  # the limit of each value on one side: NA where none applies
  limit_of <- function(limits) {
    at <- rep(NA_real_, length(y))
    lim <- limits[!is.na(limits)]
    if (length(lim) == 0L) return(at)
    if (all(lim == lim[1L])) at[] <- lim[1L] else at[m$index[!is.na(limits)]] <- lim
    at
  }
  left <- limit_of(ifelse(m$lower == -Inf, m$upper, NA))
  right <- limit_of(ifelse(m$upper == Inf, m$lower, NA))
  l <- !is.na(left) & y <= left
  r <- !is.na(right) & y >= right & !l
  lower <- upper <- y
  lower[l] <- NA
  upper[l] <- left[l]
  lower[r] <- right[r]
  upper[r] <- NA
  survival::Surv(lower, upper, type = "interval2")
}

# ---- the log-likelihood of interval observations -------------------------------------

# log(exp(a) - exp(b)) for a >= b, without the cancellation of the plain
# form when b is near a, and -Inf where a is.
dpmix_log_diff <- function(a, b) {
  x <- b - a
  out <- a + ifelse(x > -0.693147180559945, log(-expm1(x)), log1p(-exp(x)))
  out[a == -Inf] <- -Inf
  out
}

# log P(a < T <= b) for T of the log cdf lcdf (lcdf(q) = log P(T <= q),
# symmetric about 0), a < b elementwise: from the tail each side lies in,
# so that intervals far out keep their digits.
dpmix_log_mass <- function(a, b, lcdf) {
  up <- a > 0
  hi <- lo <- a
  hi[up] <- lcdf(-a[up])
  lo[up] <- lcdf(-b[up])
  hi[!up] <- lcdf(b[!up])
  lo[!up] <- lcdf(a[!up])
  dpmix_log_diff(hi, lo)
}

# The log mass of the mixtures of the draws of chain d on the intervals
# (lower, upper] of the standardised scale: the clusters with weights p
# (per slot), the base measure's predictive with weight p0 (per draw).  A
# draws x intervals matrix, each entry a sum over the draw's components on
# the log scale from its largest term, finite wherever one term is.
dpmix_interval_logmix <- function(fit, d, p, p0, lower, upper) {
  ni <- length(lower)
  ndraw <- length(d$ncl)
  sd <- sqrt(d$s2)
  a <- outer(-d$mu, lower, `+`) / sd
  b <- outer(-d$mu, upper, `+`) / sd
  terms <- log(p) + dpmix_log_mass(a, b, function(q) stats::pnorm(q, log.p = TRUE))
  base <- dpmix_base(fit, d)
  if (identical(base$kind, "t")) {
    loc <- rep_len(base$loc, ndraw)
    sc <- rep_len(base$sc, ndraw)
    df <- base$df
    lcdf <- function(q) stats::pt(q, df, log.p = TRUE)
  } else {
    loc <- base$mu
    sc <- base$sd
    lcdf <- function(q) stats::pnorm(q, log.p = TRUE)
  }
  base_terms <- log(rep_len(p0, ndraw)) +
    dpmix_log_mass(outer(-loc, lower, `+`) / sc, outer(-loc, upper, `+`) / sc, lcdf)
  dim(terms) <- c(length(p), ni)
  dim(base_terms) <- c(ndraw, ni)
  # the largest term of every draw, its clusters taken k-th by k-th
  top <- base_terms
  first <- draws_start(d)
  for (k in seq_len(max(d$ncl))) {
    has <- which(d$ncl >= k)
    top[has, ] <- pmax(top[has, , drop = FALSE], terms[first[has] + k - 1L, , drop = FALSE])
  }
  top[top == -Inf] <- 0
  draw <- draws_index(d)
  total <- rowsum(exp(terms - top[draw, , drop = FALSE]), draw, reorder = TRUE) +
    exp(base_terms - top)
  top + log(total)
}

# The interval observations of a fit, each distinct interval once
# (standardised scale), with how many observations it stands for: with more
# than `most` distinct intervals, `most` of them spread evenly over their
# order (by lower, then upper bound), each standing for an equal share.
# NULL for a fit of exact values.
dpmix_interval_points <- function(fit, most = 1000L) {
  iv <- dpmix_fit_intervals(fit)
  if (is.null(iv)) return(NULL)
  o <- order(iv$lower, iv$upper)
  lo <- iv$lower[o]
  up <- iv$upper[o]
  n <- length(lo)
  first <- which(c(TRUE, lo[-1L] != lo[-n] | up[-1L] != up[-n]))
  if (length(first) <= most) {
    return(list(lower = lo[first], upper = up[first], weight = diff(c(first, n + 1L))))
  }
  pos <- ceiling((seq_len(most) - 0.5) * n / most)
  list(lower = lo[pos], upper = up[pos], weight = rep(n / most, most))
}

# The log-likelihood of the interval observations of a fit under every
# kept draw: log of the draw's mixture mass on each interval (its clusters
# with their expected weights and the base measure's share, as log_lik()
# weighs them), a draws x intervals matrix, chains stacked in order.  The
# mass is computed once per distinct interval.
dpmix_interval_loglik <- function(fit) {
  iv <- dpmix_fit_intervals(fit)
  key <- paste(iv$lower, iv$upper)
  one <- !duplicated(key)
  col <- match(key, key[one])
  do.call(rbind, lapply(fit$draws, function(d) {
    ew <- dpmix_expected_weights(fit, d)
    dpmix_interval_logmix(fit, d, ew$p, ew$p0, iv$lower[one], iv$upper[one])[, col,
                                                                             drop = FALSE]
  }))
}

# ---- the prior of the cluster variances for interval data ----------------------------

# A cluster narrower than an interval and inside it gives each of its
# members a likelihood of about 1, whatever its variance: the intervals
# cannot tell it from a spike, and a mixture of such clusters, one per
# distinct value, fits rounded data as the saturated model does.  Left to
# the default hyperprior of b0 (most of its mass near 0) such clusters are
# cheap, and on coarse data (a Likert scale, small counts) K wanders over a
# dozen values.  With b0 redrawn, data with finite intervals therefore
# truncate its hyperprior at b0 >= (a0 + 1) w^2, w the least width of the
# finite intervals (the rounding unit) on the standardised scale: the
# mode b0 / (a0 + 1) of the base measure's cluster variances is then at
# w^2, and a cluster of standard deviation w / 2 or less, at the default
# a0 = 2, has prior probability below 1e-4.  Structure finer than the unit
# is what the rounding hides; the floor is a prior, so both samplers stay
# exact.  NULL without finite intervals.
dpmix_interval_floor <- function(data, a0) {
  iv <- data$intervals
  if (is.null(iv)) return(NULL)
  w <- iv$upper - iv$lower
  w <- w[is.finite(w)]
  if (length(w) == 0L) return(NULL)
  (a0 + 1) * min(w)^2
}
