# print() and summary() for "dpmix" fits: the settings, the posterior of the
# number of clusters, the modes of the posterior mean density and the
# convergence checks of the label-free summaries.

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
  if (identical(s$kernel, "location")) cat("Kernel: location (one variance shared by all clusters)\n")
  dropped <- if (isTRUE(x$ndropped > 0L)) sprintf(" (%d non-finite dropped)", x$ndropped)
             else ""
  cat(sprintf("Data: %d observations%s; centre %s, scale %s\n", x$n, dropped,
              dpmix_format(x$centre), dpmix_format(x$scale)))
  measured <- dpmix_measured_line(x)
  if (!is.null(measured)) cat(measured, "\n", sep = "")
  support <- dpmix_support_line(x)
  if (!is.null(support)) cat(support, "\n", sep = "")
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
    if (!is.null(fit$measured)) list(measured = fit$measured),
    if (!is.null(fit$support)) list(support = fit$support),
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
  dpmix_print_extended(x$run, problems, x$settings$niter)
  invisible(x)
}

# One line on the default run's extensions (see dpmix_autoextend()).
dpmix_print_extended <- function(run, problems, niter) {
  r <- run$extended
  if (is.null(r) || r == 0L) return(invisible())
  passed <- length(problems) == 0L
  cat(sprintf("The default run failed the checks and was extended %d time%s to %d iterations%s\n",
              r, if (r == 1L) "" else "s", as.integer(niter),
              if (passed) ", after which it passes them." else
                ", the most it is extended; it still fails them."))
}

summary.dpmix <- function(object, at = NULL, ...) {
  check_fit(object, "object")
  dpmix_no_dots(match.call(expand.dots = FALSE)$..., "summary")
  lf <- dpmix_label_free(object, at, standardised = TRUE)
  diag <- dpmix_diagnostics(lf)
  # the log-likelihood on the data's scale
  shift <- object$n * log(dpmix_scale(object))
  if (!is.null(object$support)) {
    pts <- dpmix_loglik_points(object)
    shift <- shift - dpmix_log_slope(object, pts$y, pts$weight)
  }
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

# The diagnostics table as printed: a constant statistic says so instead of
# showing numbers, and each number shows the digits that set it apart from
# its threshold.
dpmix_diagnostics_table <- function(d) {
  need <- dpmix_ess_per_chain * attr(d, "chains")
  num <- function(v, digits, threshold) {
    vapply(v, dpmix_format_stat, "", digits = digits, threshold = threshold)
  }
  const <- d$status == "constant"
  data.frame(statistic = d$statistic,
             `R-hat` = ifelse(const, "constant", num(d$rhat, 3, dpmix_rhat_limit)),
             `ESS bulk` = ifelse(const, "-", num(d$ess_bulk, 0, need)),
             `ESS tail` = ifelse(const, "-", num(d$ess_tail, 0, need)),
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
      cat(sprintf("  b0 ~ gamma(shape = %s, rate = %s)%s, starting at %s\n",
                  format_value(s$b0_prior[[1L]]), format_value(s$b0_prior[[2L]]),
                  if (is.null(s$b0_floor)) "" else
                    sprintf(" truncated at b0 >= %s (the data's resolution)", format_value(s$b0_floor)),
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
  dpmix_print_extended(x$run, x$problems, x$header$settings$niter)
  invisible(x)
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
