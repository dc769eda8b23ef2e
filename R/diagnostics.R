# Convergence diagnostics of label-free chain summaries: rank-normalised split
# R-hat and bulk and tail effective sample sizes after Vehtari, Gelman,
# Simpson, Carpenter and Buerkner (2021), "Rank-normalization, folding, and
# localization: an improved R-hat for assessing convergence of MCMC",
# Bayesian Analysis 16, 667-718.
#
# Every function here takes the draws of one statistic as a matrix with a row
# per kept draw and a column per chain (or a list of equally long chains).
# Cluster labels switch between draws, so the statistics given to them are
# label-free: the number of clusters, the log-likelihood of the data and the
# density at fixed points (see dpmix_label_free()).

# The draws as a draws x chains matrix.
dpmix_chain_matrix <- function(x) {
  if (is.list(x)) x <- do.call(cbind, lapply(x, as.double))
  if (!is.matrix(x)) x <- matrix(as.double(x), ncol = 1L)
  storage.mode(x) <- "double"
  x
}

# Each chain cut into its first and second half; with an odd number of draws
# the middle one is left out.
dpmix_split_chains <- function(x) {
  n <- nrow(x)
  half <- n %/% 2L
  if (half == 0L) return(x[integer(0), , drop = FALSE])
  cbind(x[seq_len(half), , drop = FALSE], x[n - half + seq_len(half), , drop = FALSE])
}

# Normal scores of the ranks of all draws pooled, (r - 3/8) / (S + 1/4),
# ties given their average rank; the shape of x is kept.  `o` is
# order(x), which the caller may have at hand.
dpmix_rank_normalise <- function(x, o = order(x, method = "radix")) {
  s <- length(x)
  xs <- x[o]
  last <- c(which(xs[-1L] != xs[-s]), s)  # the last of each run of ties
  first <- c(1L, last[-length(last)] + 1L)
  x[o] <- rep.int(stats::qnorm(((first + last) / 2 - 0.375) / (s + 0.25)), last - first + 1L)
  x
}

# The normal scores of the ranks 1 .. S (whole) and 1.5 .. S - 0.5 (half),
# the same for every statistic of a fit: the last such tables are kept.
dpmix_score_table <- new.env(parent = emptyenv())

dpmix_score_tables <- function(s) {
  if (!identical(dpmix_score_table$s, s)) {
    dpmix_score_table$whole <- stats::qnorm((seq_len(s) - 0.375) / (s + 0.25))
    dpmix_score_table$half <- stats::qnorm((seq_len(s - 1L) + 0.5 - 0.375) / (s + 0.25))
    dpmix_score_table$s <- s
  }
  dpmix_score_table
}

# The normal scores of the draws x and of their distances from `med` (by
# default their median), both from one sort (src/normalscores.cpp):
# list(z, folded), each shaped like x, and the sorted draws.
dpmix_normal_scores <- function(x, med = NULL) {
  o <- order(x, method = "radix")
  xs <- x[o]
  if (is.null(med)) med <- dpmix_sorted_median(xs)
  tab <- dpmix_score_tables(length(x))
  both <- .Call(C_dpmixscores, as.double(x), o, med, tab$whole, tab$half)
  if (is.null(both)) {  # a NaN among the draws
    return(list(z = dpmix_rank_normalise(x, o), folded = dpmix_rank_normalise(abs(x - med)),
                sorted = xs))
  }
  z <- folded <- x
  z[] <- both[, 1L]
  folded[] <- both[, 2L]
  list(z = z, folded = folded, sorted = xs)
}

# The median and the type-7 quantiles (those of median() and quantile()) of
# sorted values.
dpmix_sorted_median <- function(xs) {
  n <- length(xs)
  half <- (n + 1L) %/% 2L
  if (n %% 2L == 1L) xs[half] else mean(xs[half + 0L:1L])
}

dpmix_sorted_quantile <- function(xs, probs) {
  index <- 1 + (length(xs) - 1) * probs
  lo <- floor(index)
  hi <- ceiling(index)
  qs <- xs[lo]
  i <- which(index > lo & xs[hi] != qs)
  h <- (index - lo)[i]
  qs[i] <- (1 - h) * qs[i] + h * xs[hi[i]]
  qs
}

# Autocovariances at lags 0 .. n - 1, each over n (the biased estimate),
# averaged over the chains (the columns) of every draws x chains matrix of
# the list xs, all of equal size: an n x length(xs) matrix.  The series are
# centred and zero-padded to a power of two at least 2 n.  The average of
# the chains' autocovariances is the inverse Fourier transform of the
# average of their power spectra, which needs half the transforms: two
# chains a and b of a matrix go into one transform as a + ib, whose power
# spectrum P gives the sum of theirs as (P_k + P_(len-k)) / 2, and the
# averages of two matrices, both real and even, come back from one inverse
# transform as its real and imaginary parts.
dpmix_mean_autocov <- function(xs) {
  n <- nrow(xs[[1L]])
  chains <- ncol(xs[[1L]])
  len <- 2L^ceiling(log2(2 * n))
  pairs <- (chains + 1L) %/% 2L  # an odd chain out is paired with zeros
  centred <- matrix(0, n, 2L * pairs * length(xs))
  for (i in seq_along(xs)) {
    x <- xs[[i]]
    centred[, 2L * pairs * (i - 1L) + seq_len(chains)] <- x - rep(colMeans(x), each = n)
  }
  odd <- seq(1L, ncol(centred), by = 2L)
  padded <- matrix(0i, len, length(odd))
  padded[seq_len(n), ] <- complex(real = centred[, odd], imaginary = centred[, odd + 1L])
  f <- stats::mvfft(padded)
  power <- Re(f)^2 + Im(f)^2
  total <- power[, seq(1L, by = pairs, length.out = length(xs)), drop = FALSE]
  for (p in seq_len(pairs - 1L)) {
    total <- total + power[, seq(1L + p, by = pairs, length.out = length(xs)), drop = FALSE]
  }
  total <- (total + total[c(1L, len:2L), , drop = FALSE]) / 2
  if (length(xs) %% 2L == 1L) total <- cbind(total, 0)
  odd <- seq(1L, ncol(total), by = 2L)
  back <- stats::mvfft(matrix(complex(real = total[, odd], imaginary = total[, odd + 1L]),
                              nrow = len), inverse = TRUE)[seq_len(n), , drop = FALSE]
  acov <- matrix(0, n, 2L * length(odd))
  acov[, odd] <- Re(back)
  acov[, odd + 1L] <- Im(back)
  acov[, seq_along(xs), drop = FALSE] / (len * n * chains)
}

# Between- and within-chain summaries shared by R-hat and ESS: w, the mean
# of the chains' variances, and var+ = (n - 1) / n w + the variance of the
# chain means (src/geyer.cpp).
dpmix_chain_moments <- function(x) {
  if (!is.double(x)) storage.mode(x) <- "double"
  m <- .Call(C_dpmixmoments, x)
  list(n = nrow(x), w = m[1L], varplus = m[2L])
}

# R-hat of chains as given (the paper's equation 3 on whatever chains it is
# handed): sqrt(var+ / W).  NA when every draw is the same or there is less
# than two draws per chain; Inf when the chains are constant at different
# values.
dpmix_rhat_basic <- function(x) {
  if (nrow(x) < 2L) return(NA_real_)
  m <- dpmix_chain_moments(x)
  if (m$w == 0) return(if (m$varplus == 0) NA_real_ else Inf)
  sqrt(m$varplus / m$w)
}

# Effective sample sizes of several draws x chains matrices of equal size:
# autocorrelations combined over chains (the paper's equation 10), Geyer's
# initial positive sequence of sums of pairs made monotone, and tau bounded
# below by 1 / log10(N M) so that antithetic chains do not report an absurd
# size; NA for a constant statistic or fewer than two draws per chain.  The
# lags before the first negative pair of autocorrelations are summed
# directly (src/geyer.cpp) when there are at most `maxlag` of them; the
# matrices that need more share one pair of Fourier transforms.
dpmix_ess_many <- function(xs, maxlag = 256L) {
  n <- nrow(xs[[1L]])
  chains <- ncol(xs[[1L]])
  if (n < 2L) return(rep(NA_real_, length(xs)))
  moments <- lapply(xs, dpmix_chain_moments)
  vary <- vapply(moments, function(m) m$varplus != 0, TRUE)
  out <- rep(NA_real_, length(xs))
  for (i in which(vary)) {
    x <- xs[[i]]
    if (!is.double(x)) storage.mode(x) <- "double"
    out[i] <- .Call(C_dpmixess, x, moments[[i]]$w, moments[[i]]$varplus, as.integer(maxlag))
  }
  long <- which(vary & is.na(out))
  if (length(long) == 0L) return(out)
  acov <- dpmix_mean_autocov(xs[long]) * (n / (n - 1))  # mean of s_m^2 rho_{t,m}
  pairs <- n %/% 2L
  out[long] <- vapply(seq_along(long), function(i) {
    m <- moments[[long[i]]]
    rho <- 1 - (m$w - acov[, i]) / m$varplus
    rho[1L] <- 1
    p <- rho[2L * seq_len(pairs) - 1L] + rho[2L * seq_len(pairs)]
    neg <- which(p < 0)
    if (length(neg) > 0L) p <- p[seq_len(neg[1L] - 1L)]
    p <- cummin(p)
    tau <- max(-1 + 2 * sum(p), 1 / log10(n * chains))
    n * chains / tau
  }, 0)
  out
}

# Bulk effective sample size: ESS of the normal scores of the split chains.
dpmix_ess_bulk <- function(x) dpmix_convergence(x)[["bulk"]]

# R-hat, bulk and tail ESS of one statistic from one sort of its split
# chains; without `ess`, R-hat alone.  The tail ESS is the smaller ESS of
# the indicators of the split chains being at most the 5 % and 95 %
# quantiles; an indicator that is constant (a quantile at the edge of a
# discrete statistic's values) carries no information and is left out.  The
# draws are folded about the median of all of them, and the tail indicators
# cut at the quantiles of all of them, also when an odd number of draws per
# chain leaves the middle one out of the split chains (those statistics
# describe the distribution of the draws, not the halves).
dpmix_convergence <- function(x, ess = TRUE) {
  whole <- dpmix_chain_matrix(x)
  x <- dpmix_split_chains(whole)
  if (nrow(x) < 2L || all(x == x[1L])) return(c(rhat = NA_real_, bulk = NA_real_, tail = NA_real_))
  all_sorted <- if (nrow(whole) %% 2L == 1L) whole[order(whole, method = "radix")]
  sc <- dpmix_normal_scores(x, if (!is.null(all_sorted)) dpmix_sorted_median(all_sorted))
  if (is.null(all_sorted)) all_sorted <- sc$sorted
  rhat <- max(dpmix_rhat_basic(sc$z), dpmix_rhat_basic(sc$folded), na.rm = TRUE)
  if (!ess) return(c(rhat = rhat, bulk = NA_real_, tail = NA_real_))
  ind <- lapply(dpmix_sorted_quantile(all_sorted, c(0.05, 0.95)), function(v) {
    i <- x <= v
    storage.mode(i) <- "double"
    i
  })
  e <- dpmix_ess_many(c(list(sc$z), ind))
  tail <- e[-1L]
  c(rhat = rhat, bulk = e[1L], tail = if (all(is.na(tail))) NA_real_ else min(tail, na.rm = TRUE))
}

# The thresholds the checks use: R-hat at most 1.01, and bulk and tail ESS
# of at least 100 per chain (Vehtari et al. 2021, section 4).
dpmix_rhat_limit <- 1.01
dpmix_ess_per_chain <- 100

# Diagnostics of every label-free statistic of a fit: `lf` is the list of
# per-chain matrices made by dpmix_label_free().  A data frame with the
# statistic, its R-hat, bulk and tail ESS, and `status`: "ok", "constant"
# (the same value in every draw of every chain, where R-hat and ESS mean
# nothing) or the problems found, and a character vector `problems` per
# statistic for the warning.
dpmix_diagnostics <- function(lf) {
  chains <- length(lf)
  ndraw <- nrow(lf[[1L]])
  stats_names <- colnames(lf[[1L]])
  need <- dpmix_ess_per_chain * chains
  rows <- lapply(stats_names, function(j) {
    x <- vapply(lf, function(m) m[, j], numeric(ndraw))
    x <- matrix(x, nrow = ndraw)
    const <- apply(x, 2L, function(v) all(v == v[1L]))
    out <- list(statistic = j, rhat = NA_real_, ess_bulk = NA_real_, ess_tail = NA_real_,
                status = "ok", problems = character(0))
    # with fewer than 4 draws a chain cannot show that it varies: that is
    # one problem of the fit, reported once below, not a statistic's
    if (ndraw < 4L) {
      out$status <- "check"
      return(out)
    }
    if (all(const) && all(x == x[1L])) {
      out$status <- "constant"
      return(out)
    }
    conv <- dpmix_convergence(x)
    out$rhat <- conv[["rhat"]]
    out$ess_bulk <- conv[["bulk"]]
    out$ess_tail <- conv[["tail"]]
    p <- character(0)
    if (all(const)) {
      p <- c(p, sprintf("%s is constant within every chain but differs between chains", j))
    } else if (any(const)) {
      p <- c(p, sprintf("%s is constant in chain%s %s but varies in the other%s", j,
                        if (sum(const) == 1L) "" else "s",
                        paste(which(const), collapse = ", "),
                        if (sum(!const) == 1L) "" else "s"))
    }
    if (!is.na(out$rhat) && out$rhat > dpmix_rhat_limit) {
      p <- c(p, sprintf("R-hat of %s is %s (above %s)", j,
                        dpmix_format_stat(out$rhat, 3, dpmix_rhat_limit),
                        format(dpmix_rhat_limit)))
    }
    if (!is.na(out$ess_bulk) && out$ess_bulk < need) {
      p <- c(p, sprintf("bulk ESS of %s is %s (below %d, %d per chain)", j,
                        dpmix_format_stat(out$ess_bulk, 0, need), need, dpmix_ess_per_chain))
    }
    if (!is.na(out$ess_tail) && out$ess_tail < need) {
      p <- c(p, sprintf("tail ESS of %s is %s (below %d, %d per chain)", j,
                        dpmix_format_stat(out$ess_tail, 0, need), need, dpmix_ess_per_chain))
    }
    if (length(p) > 0L) out$status <- "check"
    out$problems <- p
    out
  })
  tab <- data.frame(statistic = stats_names,
                    rhat = vapply(rows, `[[`, 0, "rhat"),
                    ess_bulk = vapply(rows, `[[`, 0, "ess_bulk"),
                    ess_tail = vapply(rows, `[[`, 0, "ess_tail"),
                    status = vapply(rows, `[[`, "", "status"),
                    stringsAsFactors = FALSE)
  problems <- unlist(lapply(rows, `[[`, "problems"))
  if (ndraw < 4L) {
    problems <- sprintf(paste("only %d kept draw%s per chain, too few for R-hat and ESS",
                              "(at least 4 are needed, and 100 per chain for the ESS checks)"),
                        ndraw, if (ndraw == 1L) "" else "s")
  }
  attr(tab, "problems") <- problems
  attr(tab, "chains") <- chains
  tab
}

# A statistic with `digits` decimals, or with more when that many would show
# it equal to the threshold it is compared with (an R-hat of 1.0104 reads
# 1.0104, not 1.010, against the limit 1.01).
dpmix_format_stat <- function(v, digits, threshold = NULL) {
  if (is.na(v)) return("NA")
  if (is.infinite(v)) return("Inf")
  shown <- formatC(v, format = "f", digits = digits)
  if (!is.null(threshold) && v != threshold) {
    while (as.numeric(shown) == threshold && digits < 15L) {
      digits <- digits + 1L
      shown <- formatC(v, format = "f", digits = digits)
    }
  }
  shown
}

# The warning text for the problems found, or NULL when there is none.
# The advice fits the call: more chains only to a call that ran fewer than
# four; otherwise more iterations, by extend() of the fit at hand; and to a
# Dirichlet-process fit by the parallel sampler (large n), the mixture of
# finite mixtures, whose chains often mix faster there.
dpmix_convergence_message <- function(problems, chains = 1L, suggest_mfm = FALSE) {
  if (length(problems) == 0L) return(NULL)
  more <- length(problems) - 3L
  shown <- paste(utils::head(problems, 3L), collapse = "; ")
  if (more > 0L) shown <- sprintf("%s; and %d more (see summary(fit))", shown, more)
  advice <- if (chains < 4L) {
    ". Run more iterations (extend(fit, niter) or a larger 'niter') or more chains ('chains = 4')"
  } else {
    ". Run more iterations (extend(fit, niter) or a larger 'niter')"
  }
  if (suggest_mfm) {
    advice <- paste0(advice, ", or try the mixture of finite mixtures (prior = \"mfm\"),",
                     " whose chains often mix faster at this size,")
  }
  paste0("the chains fail the convergence checks: ", shown, advice,
         " before trusting the summaries; see summary(fit) and plot(fit, type = \"trace\")")
}

# Checks a fit's label-free summaries and raises one warning of class
# "quenfold_convergence_warning" naming every statistic that fails (R-hat
# above 1.01, bulk or tail ESS below 100 per chain, constant in some chains
# only).  dpmix() calls it on every new fit, with `tab` the table of the
# fit's default summaries when it has it already.  Returns the diagnostics
# table invisibly.
dpmix_check_convergence <- function(fit, at = NULL, tab = NULL) {
  check_fit(fit, "fit")
  if (is.null(tab)) tab <- dpmix_diagnostics(dpmix_label_free(fit, at))
  msg <- dpmix_convergence_message(
    attr(tab, "problems"), length(fit$draws),
    suggest_mfm = identical(fit$settings$sampler, "slice") &&
      (is.null(fit$settings$prior) || identical(fit$settings$prior, "dp")))
  if (!is.null(msg)) {
    warning(structure(class = c("quenfold_convergence_warning", "warning", "condition"),
                      list(message = paste0("dpmix: ", msg), call = NULL)))
  }
  invisible(tab)
}
