# Methods for "dpmix" fits, and the label-free quantities they are built on:
# the mixture density of every kept draw, the posterior of the number of
# clusters, effective sample sizes and split R-hat.

# ---- densities of the kept draws -----------------------------------------

# The occupied slots of one chain's draws as flat vectors: weight, mean,
# standard deviation and the draw (row) they belong to.
dpmix_slots <- function(d) {
  used <- !is.na(d$w)
  list(w = d$w[used], mu = d$mu[used], sd = sqrt(d$s2[used]), draw = row(d$w)[used],
       ndraw = length(d$ncl))
}

# Mixture density of every kept draw of one chain at the points y: a matrix
# with a row per draw and a column per point.  With log = TRUE the logarithm,
# computed without underflow.  Works through the points in chunks so that
# the intermediate slots x points matrix stays small.
dpmix_chain_density <- function(d, y, log = FALSE) {
  s <- dpmix_slots(d)
  out <- matrix(0, s$ndraw, length(y))
  if (length(y) == 0L) return(out)
  step <- max(1L, floor(4e6 / length(s$w)))
  for (from in seq(1L, length(y), by = step)) {
    cols <- from:min(length(y), from + step - 1L)
    z <- outer(s$mu, y[cols], function(m, v) v - m) / s$sd
    if (log) {
      # log(w / sd) - z^2 / 2, shifted per point by its largest term; a draw
      # whose sum still underflows is summed again with its own largest term.
      lt <- log(s$w / s$sd) - 0.5 * z^2
      top <- apply(lt, 2L, max)
      sums <- rowsum(exp(lt - rep(top, each = nrow(lt))), s$draw, reorder = TRUE)
      res <- log(sums) + rep(top, each = s$ndraw)
      for (k in which(sums == 0)) {
        r <- (k - 1L) %% s$ndraw + 1L
        v <- lt[s$draw == r, (k - 1L) %/% s$ndraw + 1L]
        res[k] <- max(v) + log(sum(exp(v - max(v))))
      }
      out[, cols] <- res - 0.5 * log(2 * pi)
    } else {
      out[, cols] <- rowsum(stats::dnorm(z) * (s$w / s$sd), s$draw, reorder = TRUE)
    }
  }
  out
}

# The same for all chains, stacked in chain order.
dpmix_draw_density <- function(fit, y) {
  do.call(rbind, lapply(fit$draws, dpmix_chain_density, y = y))
}

# Posterior mean density at y and, when probs is given, its pointwise
# quantiles (columns named like quantile() names them).
dpmix_density_summary <- function(fit, y, probs = NULL) {
  f <- dpmix_draw_density(fit, y)
  out <- cbind(mean = colMeans(f))
  if (length(probs) > 0L) {
    q <- apply(f, 2L, stats::quantile, probs = probs, names = FALSE)
    q <- matrix(q, nrow = length(probs))
    out <- cbind(out, t(q))
    colnames(out)[-1L] <- paste0(format(100 * probs, trim = TRUE), "%")
  }
  out
}

# A default grid: the range of the data widened by a tenth on each side.
dpmix_grid <- function(fit, n = 512L, from = NULL, to = NULL) {
  r <- range(fit$x)
  pad <- 0.1 * diff(r)
  if (is.null(from)) from <- r[1L] - pad
  if (is.null(to)) to <- r[2L] + pad
  seq(from, to, length.out = n)
}

# Local maxima of the posterior mean density on a fine grid, keeping those at
# least 1 % as high as the highest.
dpmix_modes <- function(fit, n = 1024L) {
  y <- dpmix_grid(fit, n)
  f <- dpmix_density_summary(fit, y)[, "mean"]
  k <- length(f)
  peak <- which(c(FALSE, f[-c(1L, k)] > f[-c(k - 1L, k)] & f[-c(1L, k)] >= f[-c(1L, 2L)],
                  FALSE))
  peak <- peak[f[peak] >= 0.01 * max(f)]
  data.frame(location = y[peak], density = f[peak])
}

# ---- label-free chain summaries and diagnostics ----------------------------

# Default fixed points for density ordinates: five quantiles of the data.
dpmix_default_points <- function(fit) {
  unname(stats::quantile(fit$x, c(0.1, 0.25, 0.5, 0.75, 0.9)))
}

# Per chain, a matrix with a row per kept draw: the number of clusters, the
# log-likelihood of the data, and the density at the points `at`.
dpmix_label_free <- function(fit, at = NULL) {
  if (is.null(at)) at <- dpmix_default_points(fit)
  if (!is.numeric(at) || any(!is.finite(at))) {
    stop("'at' must be a vector of finite numbers", call. = FALSE)
  }
  lapply(fit$draws, function(d) {
    ll <- rowSums(dpmix_chain_density(d, fit$x, log = TRUE))
    f <- dpmix_chain_density(d, at)
    m <- cbind(d$ncl, ll, f)
    colnames(m) <- c("K", "loglik", sprintf("f(%s)", dpmix_format(at)))
    m
  })
}

# Effective sample size of one series from its autocorrelations, summed over
# Geyer's initial positive sequence of pairs.  NA for a constant series.
dpmix_ess <- function(v) {
  m <- length(v)
  if (m < 4L || stats::var(v) == 0) return(NA_real_)
  rho <- stats::acf(v, lag.max = m - 1L, plot = FALSE, demean = TRUE)$acf[-1L]
  total <- 0
  for (k in seq(1L, length(rho) - 1L, by = 2L)) {
    pair <- rho[k] + rho[k + 1L]
    if (pair < 0) break
    total <- total + pair
  }
  m / (1 + 2 * total)
}

# Split R-hat (Gelman et al., Bayesian Data Analysis, 3rd ed.): every chain is
# cut into two halves, and the between- and within-half variances compared.
# 1 when every draw is the same; NA with fewer than 4 draws per chain.
dpmix_rhat <- function(series) {
  half <- length(series[[1L]]) %/% 2L
  if (half < 2L) return(NA_real_)
  parts <- unlist(lapply(series, function(v) {
    list(v[seq_len(half)], v[length(v) - half + seq_len(half)])
  }), recursive = FALSE)
  means <- vapply(parts, mean, 0)
  within <- mean(vapply(parts, stats::var, 0))
  between <- half * stats::var(means)
  if (within == 0) return(if (between == 0) 1 else Inf)
  sqrt(((half - 1) / half * within + between / half) / within)
}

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
  cat("Dirichlet-process mixture of normals fitted by dpmix()\n")
  cat("Model:", dpmix_model_name(x$model), "\n")
  cat(sprintf("Data: %d observations%s; centre %s, scale %s\n", x$n,
              if (x$ndropped > 0L) sprintf(" (%d non-finite dropped)", x$ndropped) else "",
              format(signif(x$centre, 4)), format(signif(x$scale, 4))))
  cat(sprintf("Draws: %d chain%s of %d kept draws (iterations %d .. %d of %d)\n",
              s$chains, if (s$chains == 1L) "" else "s", s$nsave, s$nburn + 1L, s$niter,
              s$niter))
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

# Numbers to 4 significant digits, each formatted on its own.
dpmix_format <- function(v) vapply(v, function(a) format(signif(a, 4)), "")

dpmix_print_modes <- function(modes) {
  cat("\nModes of the posterior mean density:",
      paste(dpmix_format(modes$location), collapse = ", "), "\n")
}

print.dpmix <- function(x, ...) {
  dpmix_header(x)
  dpmix_print_k(dpmix_k_table(x))
  dpmix_print_modes(dpmix_modes(x))
  cat(sprintf("Run time: %.2f s\n", x$run$elapsed))
  invisible(x)
}

summary.dpmix <- function(object, at = NULL, ...) {
  lf <- dpmix_label_free(object, at)
  stats_names <- colnames(lf[[1L]])
  rhat <- vapply(stats_names, function(j) dpmix_rhat(lapply(lf, function(m) m[, j])), 0)
  ess <- vapply(stats_names, function(j) {
    sum(vapply(lf, function(m) dpmix_ess(m[, j]), 0))
  }, 0)
  per_chain <- data.frame(
    chain = seq_along(lf),
    mean_K = vapply(lf, function(m) mean(m[, "K"]), 0),
    mode_K = vapply(lf, function(m) {
      t <- table(m[, "K"])
      as.integer(names(t)[which.max(t)])
    }, 0L),
    ess_K = vapply(lf, function(m) dpmix_ess(m[, "K"]), 0),
    mean_loglik = vapply(lf, function(m) mean(m[, "loglik"]), 0),
    seconds = object$run$chain_elapsed
  )
  p <- dpmix_k_table(object)
  structure(list(
    call = object$call, header = object[c("n", "ndropped", "centre", "scale", "model",
                                          "settings")],
    k = p, k_mode = as.integer(names(p)[which.max(p)]),
    k_mean = sum(as.numeric(names(p)) * p), modes = dpmix_modes(object),
    diagnostics = data.frame(statistic = stats_names, rhat = unname(rhat),
                             ess = unname(ess)),
    chains = per_chain, run = object$run
  ), class = "summary.dpmix")
}

print.summary.dpmix <- function(x, digits = 3L, ...) {
  dpmix_header(x$header)
  s <- x$header$settings
  cat("\nPriors (on the standardised data):\n")
  if (x$header$model == "exact") {
    cat(sprintf("  sigma2 ~ inverse-gamma(a0 = %s, b0 = %s); mu | sigma2 ~ N(m0 = %s, sigma2 / kappa0), kappa0 = %s\n",
                format(s$a0), format(s$b0), format(s$m0), format(s$kappa0)))
  } else {
    cat(sprintf("  a0 = %s, b0 = %s, minvar = %s\n", format(s$a0), format(s$b0),
                format(s$minvar)))
  }
  if (s$update_alpha) {
    cat(sprintf("  alpha ~ gamma(aalpha = %s, rate balpha = %s), starting at %s\n",
                format(s$aalpha), format(s$balpha), format(s$alpha)))
  } else {
    cat(sprintf("  alpha fixed at %s\n", format(s$alpha)))
  }
  if (x$header$model == "exact" && s$minvar > 0) {
    cat(sprintf("  variances floored at minvar = %s\n", format(s$minvar)))
  }
  dpmix_print_k(x$k, digits)
  dpmix_print_modes(x$modes)
  cat("\nConvergence of label-free summaries (split R-hat over all chains; ESS summed):\n")
  d <- x$diagnostics
  print(data.frame(statistic = d$statistic, rhat = round(d$rhat, 3),
                   ess = round(d$ess)), row.names = FALSE)
  cat("\nPer chain:\n")
  ch <- x$chains
  print(data.frame(chain = ch$chain, mean_K = round(ch$mean_K, 2), mode_K = ch$mode_K,
                   ess_K = round(ch$ess_K), mean_loglik = round(ch$mean_loglik, 2)),
        row.names = FALSE)
  cat(sprintf("\nRun time: %.2f s (%s, %d worker%s)\n", x$run$elapsed, x$run$method,
              x$run$workers, if (x$run$workers == 1L) "" else "s"))
  invisible(x)
}

# ---- predict and the density grid ------------------------------------------

dpmix_check_points <- function(y, name) {
  if (!is.numeric(y) || length(y) == 0L || any(!is.finite(y))) {
    stop(sprintf("'%s' must be a non-empty vector of finite numbers", name), call. = FALSE)
  }
  as.double(y)
}

dpmix_check_probs <- function(probs, name) {
  if (is.null(probs)) return(NULL)
  if (!is.numeric(probs) || length(probs) == 0L || any(!is.finite(probs)) ||
      any(probs < 0 | probs > 1)) {
    stop(sprintf("'%s' must be probabilities in [0, 1]", name), call. = FALSE)
  }
  probs
}

predict.dpmix <- function(object, newdata, quantiles = NULL, ...) {
  if (missing(newdata)) newdata <- object$x
  y <- dpmix_check_points(newdata, "newdata")
  quantiles <- dpmix_check_probs(quantiles, "quantiles")
  out <- dpmix_density_summary(object, y, quantiles)
  if (is.null(quantiles)) unname(out[, "mean"]) else out
}

density.dpmix <- function(x, n = 512, from = NULL, to = NULL, level = NULL, ...) {
  n <- check_count(n, "n", min = 2, call = sys.call())
  if (!is.null(level) && (!is_scalar_number(level) || level <= 0 || level >= 1)) {
    stop("'level' must be a single number between 0 and 1", call. = FALSE)
  }
  grid <- dpmix_grid(x, n, from, to)
  probs <- if (is.null(level)) NULL else c((1 - level) / 2, (1 + level) / 2)
  s <- dpmix_density_summary(x, grid, probs)
  out <- list(x = grid, y = unname(s[, "mean"]), bw = NA_real_, n = x$n,
              call = match.call(), data.name = deparse1(x$call$x), has.na = FALSE)
  if (!is.null(level)) {
    out$lower <- unname(s[, 2L])
    out$upper <- unname(s[, 3L])
    out$level <- level
  }
  structure(out, class = "density")
}
