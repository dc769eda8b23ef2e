# Time to a converged answer: what a user runs, dpmix(x, chains = 4) with
# every default (cores = 4; burn-in and any extension of the run counted in
# the wall time), beside BNPmix's samplers (PYdensity, a Dirichlet process:
# discount 0, its default hyperparameters), mclust::densityMclust() and, on
# small data, dirichletprocess.  For every sampler, 4 chains from its own
# starts, and per chain the traces of
#   K       the number of occupied clusters of the draw,
#   loglik  the log-likelihood of the data under the draw's mixture,
#   q1..q3  the log density of the draw's mixture at the quartiles of x;
# split R-hat and bulk ESS over the 4 chains from the posterior package
# (posterior::rhat, posterior::ess_bulk on a draws x chains matrix), and
# ESS per second of wall time.  A sampler has converged when every R-hat is
# at most 1.01 and every bulk ESS at least 400; t_conv projects the wall
# time to that ESS at the rate measured (seconds times 400 / the least ESS,
# at least the seconds themselves; meaningful only where the R-hats pass).
# The quenfold rows also give their ESS per second as a ratio to the best
# BNPmix sampler's for each statistic.
#
#   R_LIBS=<library with quenfold> Rscript bench/timetoconverge.R [n ...]
#   nohup Rscript bench/timetoconverge.R 82 1e3 1e4 1e5 > ttc.log 2>&1 &
#
# The sizes (default 82 1e3 1e4 1e5): 82 is the galaxies data (MASS,
# velocities / 1000); every other n runs two simulated data sets,
# "separated" (weights 0.5, 0.3, 0.2, means -4, 0, 5, sd 1, 0.7, 1) and
# "overlapping" (weights 0.3, 0.3, 0.2, 0.2, means -3, -1, 1.5, 4, sd 1,
# 0.6, 0.8, 1), drawn with seed QUENFOLD_BENCH_DATA_SEED (default 2027).
# Environment:
#   QUENFOLD_BENCH_METHODS  comma-separated subset of quenfold, ICS, SLI,
#                           MAR, mclust, dirichletprocess (default all)
#   QUENFOLD_BENCH_SETS     the simulated data sets to run (default both)
#   QUENFOLD_BENCH_CSV      a file the rows are appended to as they finish
#   QUENFOLD_BENCH_PEER_ITER  iterations of the peers' chains, half of them
#                           burn-in (default: as many iterations and as
#                           much burn-in as quenfold's run, extensions
#                           included, where BNPmix's kept labels fit in
#                           QUENFOLD_BENCH_BNP_MEM, otherwise quenfold's
#                           default run before any extension: 4500, 500 of
#                           them burn-in, below n = 10,000; 2000, half of
#                           them burn-in, above); the peers keep every draw
#                           after the burn-in
#   QUENFOLD_BENCH_BNP_MEM  bytes one BNPmix chain may use for its kept
#                           labels (8 n per kept draw; default 2e9): a run
#                           that needs more is skipped with a note
#   QUENFOLD_BENCH_DP_MAX_N  the largest n dirichletprocess runs at
#                           (default 1000; about 60 ms per sweep at 1000)
#   QUENFOLD_BENCH_MAR_MAX_N  the largest n BNPmix's marginal sampler runs
#                           at (default 1000: at 10,000 its 2000
#                           iterations take more than 8 minutes)
#   QUENFOLD_BENCH_FROM     comma-separated CSV files written by earlier
#                           runs: print their tables and run nothing (a row
#                           of a later file replaces one of an earlier file
#                           for the same data, method and n)
#   QUENFOLD_BENCH_MARKDOWN=1  print the tables as Markdown
#   QUENFOLD_BENCH_CORES    cores for quenfold's chains and for the peers'
#                           chains, which run as parallel processes
#                           (default 4)
# A peer that is not installed is skipped with a note.
#
# What the statistics are, per sampler.  quenfold: K is the draw's number
# of clusters, loglik the package's label-free log-likelihood
# (quenfold:::dpmix_label_free), and the log density is that of the draw's
# clusters (weights n_k / n, means and variances mapped from the
# standardised scale the draws are kept on to the data's).  A second row,
# "quenfold f_r", gives the same fit with the log density of the package's
# own density draw f_r (R/density.R: Dirichlet weights on the clusters and
# the base measure's share), the statistic of its convergence checks and the
# nearer match to BNPmix's, which draws the weights afresh every iteration.
# BNPmix: K is the
# number of distinct labels of the iteration, the log density its own
# per-iteration density at the quartiles (output$grid: the mixture of its
# per-iteration weights, means and variances, which for ICS include
# components with no observation), and loglik that of
# its per-iteration weights, means and variances (out_param = TRUE) at the
# same points and weights as quenfold's label-free log-likelihood (the
# distinct data values, or 1000 spread order statistics each standing for
# n / 1000 observations).  dirichletprocess: on the standardised data, as
# its documentation advises, its weights and cluster parameters per
# iteration, mapped back to the data's scale.  mclust: the wall time of
# densityMclust(x) alone (an optimiser, not a sampler).

args <- commandArgs(TRUE)
sizes <- if (length(args)) as.numeric(args) else c(82, 1e3, 1e4, 1e5)
suppressPackageStartupMessages(library(quenfold))
options(width = 250, warn = 1)
env <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) v else default
}
methods <- strsplit(env("QUENFOLD_BENCH_METHODS", "quenfold,ICS,SLI,MAR,mclust,dirichletprocess"),
                    ",")[[1L]]
setnames <- strsplit(env("QUENFOLD_BENCH_SETS", "separated,overlapping"), ",")[[1L]]
csv <- env("QUENFOLD_BENCH_CSV", "")
peer_iter <- env("QUENFOLD_BENCH_PEER_ITER", "")
bnp_mem <- as.numeric(env("QUENFOLD_BENCH_BNP_MEM", "2e9"))
dp_max_n <- as.numeric(env("QUENFOLD_BENCH_DP_MAX_N", "1000"))
mar_max_n <- as.numeric(env("QUENFOLD_BENCH_MAR_MAX_N", "1000"))
cores <- as.integer(env("QUENFOLD_BENCH_CORES", "4"))
data_seed <- as.integer(env("QUENFOLD_BENCH_DATA_SEED", "2027"))
chains <- 4L
Sys.setenv(OMP_NUM_THREADS = "1")

have <- function(pkg) {
  ok <- requireNamespace(pkg, quietly = TRUE)
  if (!ok) message(sprintf("note: %s is not installed; its rows are skipped", pkg))
  ok
}
have_bnp <- any(c("ICS", "SLI", "MAR") %in% methods) && have("BNPmix")
have_mclust <- "mclust" %in% methods && have("mclust")
have_dp <- "dirichletprocess" %in% methods && have("dirichletprocess")
if (!requireNamespace("posterior", quietly = TRUE)) stop("the posterior package is needed")

sets <- list(
  separated = list(p = c(0.5, 0.3, 0.2), m = c(-4, 0, 5), s = c(1, 0.7, 1)),
  overlapping = list(p = c(0.3, 0.3, 0.2, 0.2), m = c(-3, -1, 1.5, 4), s = c(1, 0.6, 0.8, 1)))
simulate <- function(d, n) {
  set.seed(data_seed)
  g <- sample(length(d$p), n, TRUE, d$p)
  rnorm(n, d$m[g], d$s[g])
}

# The length of the peers' chains: that of quenfold's run (qlen, NULL when
# it did not run) where their kept labels fit in memory, else that of
# quenfold's default run before any extension.
peer_length <- function(n, qlen) {
  if (nzchar(peer_iter)) {
    it <- as.integer(peer_iter)
    return(c(niter = it, nburn = it %/% 2L))
  }
  if (!is.null(qlen) && 8 * n * (qlen[["niter"]] - qlen[["nburn"]]) <= bnp_mem) return(qlen)
  if (n < 1e4) c(niter = 4500L, nburn = 500L) else c(niter = 2000L, nburn = 1000L)
}

# The statistics of one sampler: a list of 4 matrices, one per chain, with
# columns K, loglik, q1, q2, q3 and a row per kept draw (chains cut to the
# shortest).
summarise <- function(method, data, n, seconds, traces, note = "") {
  out <- data.frame(data = data, method = method, n = n, seconds = signif(seconds, 3))
  stats <- c("K", "loglik", "q1", "q2", "q3")
  if (is.null(traces)) {
    for (s in stats) out[[paste0("rhat_", s)]] <- NA_real_
    for (s in stats) out[[paste0("ess_", s)]] <- NA_real_
    for (s in stats) out[[paste0("esss_", s)]] <- NA_real_
  } else {
    len <- min(vapply(traces, nrow, 0L))
    for (s in stats) {
      m <- vapply(traces, function(t) t[seq_len(len), s], numeric(len))
      ok <- all(is.finite(m)) && length(unique(as.vector(m))) > 1L
      out[[paste0("rhat_", s)]] <- if (ok) round(posterior::rhat(m), 3) else NA_real_
      out[[paste0("ess_", s)]] <- if (ok) round(posterior::ess_bulk(m)) else NA_real_
    }
    for (s in stats) out[[paste0("esss_", s)]] <- signif(out[[paste0("ess_", s)]] / seconds, 3)
  }
  rh <- unlist(out[paste0("rhat_", stats)])
  es <- unlist(out[paste0("ess_", stats)])
  out$converged <- !is.null(traces) && all(is.finite(rh)) && all(rh <= 1.01) && all(es >= 400)
  out$t_conv <- if (is.null(traces) || !all(is.finite(es))) NA_real_ else
    round(seconds * max(1, 400 / min(es)), 1)
  out$kept <- if (is.null(traces)) NA_integer_ else min(vapply(traces, nrow, 0L))
  out$note <- note
  out
}

# The log density of a mixture (per draw: weights, means, variances, a draw
# index per component) at the points y, one row per draw.
mixture_logdens <- function(w, mu, s2, idx, y) {
  vapply(y, function(v) log(rowsum(w * dnorm(v, mu, sqrt(s2)), idx, reorder = FALSE)[, 1L]),
         numeric(max(idx)))
}
# The weighted log-likelihood at points (pts$y, pts$weight), per draw.
mixture_loglik <- function(w, mu, s2, idx, pts) {
  ll <- numeric(max(idx))
  for (j in seq_along(pts$y)) {
    f <- rowsum(w * dnorm(pts$y[j], mu, sqrt(s2)), idx, reorder = FALSE)[, 1L]
    ll <- ll + pts$weight[j] * log(f)
  }
  ll
}

run_quenfold <- function(x, q) {
  set.seed(1)
  t <- system.time(fit <- suppressWarnings(
    dpmix(x, chains = chains, cores = cores, progress = FALSE)))[["elapsed"]]
  lf <- quenfold:::dpmix_label_free(fit, at = q)
  traces <- lapply(seq_along(fit$draws), function(i) {
    d <- fit$draws[[i]]
    idx <- quenfold:::draws_index(d)
    # the draws are on the standardised scale: a mean is centre + scale mu,
    # a variance scale^2 s2
    ld <- mixture_logdens(d$w, fit$centre + fit$scale * d$mu, fit$scale^2 * d$s2, idx, q)
    m <- cbind(d$ncl, lf[[i]][, "loglik"], matrix(ld, ncol = 3L))
    colnames(m) <- c("K", "loglik", "q1", "q2", "q3")
    m
  })
  # the package's own density draw f_r instead (Dirichlet weights and the
  # base measure's share), the statistic its convergence checks use
  posterior_draw <- lapply(lf, function(m) {
    m <- cbind(m[, 1:2], log(m[, 3:5]))
    colnames(m) <- c("K", "loglik", "q1", "q2", "q3")
    m
  })
  ext <- fit$run$extended
  note <- sprintf("%s sampler, %d iterations%s", fit$settings$sampler, fit$settings$niter,
                  if (!is.null(ext) && ext > 0L) sprintf(" (extended %d times)", ext) else "")
  list(seconds = t, traces = traces, note = note,
       length = c(niter = as.integer(fit$settings$niter), nburn = as.integer(fit$settings$nburn)),
       also = list(method = "quenfold f_r", traces = posterior_draw))
}

# The peers' chains run as parallel processes, at most `cores` at a time;
# each returns its traces only.
peer_chains <- function(one) {
  seeds <- 100L + seq_len(chains)
  t <- system.time(res <- parallel::mclapply(seeds, function(s) {
    set.seed(s)
    one()
  }, mc.cores = min(cores, chains), mc.preschedule = FALSE))[["elapsed"]]
  bad <- vapply(res, function(r) inherits(r, "try-error") || !is.matrix(r), TRUE)
  if (any(bad)) {
    msg <- vapply(res[bad], function(r) paste(as.character(r), collapse = " "), "")
    stop(paste(unique(msg), collapse = "; "))
  }
  list(seconds = t, traces = res)
}

run_bnpmix <- function(x, q, method, pts, len) {
  one <- function() {
    fit <- BNPmix::PYdensity(
      x, mcmc = list(niter = len[["niter"]], nburn = len[["nburn"]], method = method,
                     model = "LS", print_message = FALSE),
      prior = list(strength = 1, discount = 0),
      output = list(grid = q, out_param = TRUE))
    kept <- nrow(fit$clust)
    k <- apply(fit$clust, 1L, function(r) length(unique(r)))
    ncomp <- vapply(fit$probs, length, 0L)
    idx <- rep.int(seq_len(kept), ncomp)
    w <- unlist(fit$probs)
    mu <- unlist(fit$mean)
    s2 <- unlist(fit$sigma2)
    m <- cbind(k, mixture_loglik(w, mu, s2, idx, pts), log(fit$density))
    colnames(m) <- c("K", "loglik", "q1", "q2", "q3")
    m
  }
  peer_chains(one)
}

run_dirichletprocess <- function(x, q, pts, len) {
  ctr <- mean(x)
  sc <- sd(x)
  z <- (x - ctr) / sc
  one <- function() {
    dp <- dirichletprocess::DirichletProcessGaussian(z)
    dp <- dirichletprocess::Fit(dp, len[["niter"]], progressBar = FALSE)
    keep <- seq.int(len[["nburn"]] + 1L, len[["niter"]])
    w <- unlist(dp$weightsChain[keep])
    ncomp <- vapply(dp$weightsChain[keep], length, 0L)
    idx <- rep.int(seq_along(keep), ncomp)
    # theta = (mean, sd) of each cluster, on the standardised scale
    mu <- ctr + sc * unlist(lapply(dp$clusterParametersChain[keep], function(p) p[[1L]]))
    s2 <- sc^2 * unlist(lapply(dp$clusterParametersChain[keep], function(p) p[[2L]]))^2
    m <- cbind(ncomp, mixture_loglik(w, mu, s2, idx, pts),
               matrix(mixture_logdens(w, mu, s2, idx, q), ncol = 3L))
    colnames(m) <- c("K", "loglik", "q1", "q2", "q3")
    m
  }
  peer_chains(one)
}

print_table <- function(tab) {
  cols <- c("method", "n", "seconds", "rhat_K", "ess_K", "rhat_loglik", "ess_loglik",
            "rhat_q1", "ess_q1", "rhat_q2", "ess_q2", "rhat_q3", "ess_q3",
            "esss_K", "esss_loglik", "esss_q1", "esss_q2", "esss_q3", "converged", "t_conv")
  print(tab[, cols], row.names = FALSE)
}

# quenfold's ESS per second over the best BNPmix sampler's, per statistic.
ratios <- function(tab) {
  stats <- c("K", "loglik", "q1", "q2", "q3")
  out <- list()
  for (n in unique(tab$n)) for (qm in c("quenfold", "quenfold f_r")) {
    qr <- tab[tab$n == n & tab$method == qm, ]
    br <- tab[tab$n == n & tab$method %in% c("BNPmix ICS", "BNPmix SLI", "BNPmix MAR"), ]
    if (nrow(qr) != 1L || nrow(br) == 0L) next
    r <- data.frame(data = qr$data, n = n, method = qm)
    for (s in stats) {
      best <- suppressWarnings(max(br[[paste0("esss_", s)]], na.rm = TRUE))
      r[[paste0("ratio_", s)]] <- round(qr[[paste0("esss_", s)]] / best, 2)
      r[[paste0("best_", s)]] <- if (is.finite(best))
        sub("BNPmix ", "", br$method[which.max(br[[paste0("esss_", s)]])]) else NA
    }
    out[[length(out) + 1L]] <- r
  }
  if (length(out)) do.call(rbind, out)
}

from <- env("QUENFOLD_BENCH_FROM", "")
markdown <- env("QUENFOLD_BENCH_MARKDOWN", "0") == "1"
run_all <- function() {
  cat(sprintf("nproc: %s; load average: %s; cores used: %d\n", parallel::detectCores(),
              paste(readLines("/proc/loadavg"), collapse = " "), cores))
  cat(sprintf("quenfold %s from %s\n", utils::packageVersion("quenfold"),
              dirname(system.file(package = "quenfold"))))
  all_rows <- list()
  jobs <- list()
  for (n in sizes) {
    if (n == 82) {
      jobs[[length(jobs) + 1L]] <- list(data = "galaxies", n = 82L, x = MASS::galaxies / 1000)
    } else {
      for (nm in setnames) jobs[[length(jobs) + 1L]] <- list(data = nm, n = n,
                                                          x = simulate(sets[[nm]], n))
    }
  }
  for (job in jobs) {
    x <- job$x
    n <- length(x)
    q <- unname(quantile(x, c(0.25, 0.5, 0.75)))
    pts <- quenfold:::dpmix_loglik_points(list(x = x))
    add <- function(row) {
      print(row, row.names = FALSE)
      all_rows[[length(all_rows) + 1L]] <<- row
      if (nzchar(csv)) utils::write.table(row, csv, sep = ",", row.names = FALSE,
                                          col.names = !file.exists(csv), append = file.exists(csv))
    }
    attempt <- function(method, code) {
      r <- tryCatch(code, error = function(e) e)
      if (inherits(r, "error")) {
        add(summarise(method, job$data, n, NA_real_, NULL, paste("failed:", conditionMessage(r))))
        return(NULL)
      } else {
        note <- if (!is.null(r$note)) r$note else if (method != "quenfold")
          sprintf("%d iterations, %d burn-in", len[["niter"]], len[["nburn"]]) else ""
        add(summarise(method, job$data, n, r$seconds, r$traces, note))
        if (!is.null(r$also)) add(summarise(r$also$method, job$data, n, r$seconds, r$also$traces,
                                            "the same fit, log f of its density draws f_r"))
      }
      r
    }
    cat(sprintf("\n== %s, n = %d ==\n", job$data, n))
    len <- NULL
    qr <- if ("quenfold" %in% methods) attempt("quenfold", run_quenfold(x, q))
    len <- peer_length(n, qr$length)
    if (have_bnp) for (m in intersect(c("ICS", "SLI", "MAR"), methods)) {
      if (m == "MAR" && n > mar_max_n) {
        add(summarise(paste("BNPmix", m), job$data, n, NA_real_, NULL,
                      sprintf("skipped above n = %g (QUENFOLD_BENCH_MAR_MAX_N)", mar_max_n)))
        next
      }
      need <- 8 * n * (len[["niter"]] - len[["nburn"]])
      if (need > bnp_mem) {
        add(summarise(paste("BNPmix", m), job$data, n, NA_real_, NULL,
                      sprintf("skipped: its kept labels need %.1f GB per chain", need / 1e9)))
        next
      }
      attempt(paste("BNPmix", m), run_bnpmix(x, q, m, pts, len))
    }
    if (have_dp && n <= dp_max_n) attempt("dirichletprocess", run_dirichletprocess(x, q, pts, len))
    if (have_mclust) {
      r <- tryCatch({
        t <- system.time(fm <- mclust::densityMclust(x, plot = FALSE, verbose = FALSE))[["elapsed"]]
        list(seconds = t, note = sprintf("model %s, G = %d", fm$modelName, fm$G))
      }, error = function(e) list(seconds = NA_real_, note = paste("failed:", conditionMessage(e))))
      add(summarise("mclust", job$data, n, r$seconds, NULL, r$note))
    }
  }
  do.call(rbind, all_rows)
}

# One cell per statistic: R-hat / bulk ESS.
md_table <- function(tab) {
  tab <- tab[!is.na(tab$seconds), ]  # the skipped ones are in the notes
  stats <- c("K", "loglik", "q1", "q2", "q3")
  cell <- function(s) ifelse(is.na(tab[[paste0("rhat_", s)]]), "",
                             sprintf("%.3f / %d", tab[[paste0("rhat_", s)]],
                                     as.integer(tab[[paste0("ess_", s)]])))
  fg <- function(v) ifelse(is.na(v), "", trimws(formatC(v, digits = 3, format = "fg")))
  rate <- function(s) fg(tab[[paste0("esss_", s)]])
  m <- cbind(tab$method, format(tab$n, scientific = FALSE, trim = TRUE), fg(tab$seconds),
             sapply(stats, cell), sapply(stats, rate),
             ifelse(is.na(tab$t_conv), "", ifelse(tab$converged, "yes", "no")),
             ifelse(is.na(tab$t_conv), "", format(tab$t_conv, trim = TRUE)))
  head <- c("method", "n", "seconds", "K", "loglik", "log f(q1)", "log f(q2)", "log f(q3)",
            "ESS/s K", "ESS/s loglik", "ESS/s q1", "ESS/s q2", "ESS/s q3", "converged",
            "t_conv")
  cat(paste0("| ", paste(head, collapse = " | "), " |\n"))
  cat(paste0("|", paste(rep("---", length(head)), collapse = "|"), "|\n"))
  cat(paste0("| ", apply(m, 1L, paste, collapse = " | "), " |\n"), sep = "")
}
md_ratios <- function(r) {
  stats <- c("K", "loglik", "q1", "q2", "q3")
  m <- cbind(format(r$n, scientific = FALSE, trim = TRUE), r$method,
             sapply(stats, function(s) ifelse(is.na(r[[paste0("ratio_", s)]]), "",
                                              sprintf("%.2f (%s)", r[[paste0("ratio_", s)]],
                                                      r[[paste0("best_", s)]]))))
  head <- c("n", "row", "K", "loglik", "log f(q1)", "log f(q2)", "log f(q3)")
  cat(paste0("| ", paste(head, collapse = " | "), " |\n"))
  cat(paste0("|", paste(rep("---", length(head)), collapse = "|"), "|\n"))
  cat(paste0("| ", apply(m, 1L, paste, collapse = " | "), " |\n"), sep = "")
}

tab <- if (nzchar(from)) {
  saved <- do.call(rbind, lapply(strsplit(from, ",")[[1L]], utils::read.csv,
                                 stringsAsFactors = FALSE))
  # a row of a later file replaces the same method, data and n of an earlier
  saved[!duplicated(saved[c("data", "method", "n")], fromLast = TRUE), ]
} else run_all()
tab$note[is.na(tab$note)] <- ""
for (d in unique(tab$data)) {
  cat(sprintf("\n==== %s ====\n", d))
  sub <- tab[tab$data == d, ]
  sub <- sub[order(sub$n), ]
  if (markdown) md_table(sub) else print_table(sub)
  cat("\n")
  print(sub[nzchar(sub$note), c("method", "n", "note")], row.names = FALSE)
  r <- ratios(sub)
  if (!is.null(r)) {
    cat("\nquenfold's ESS per second over the best BNPmix sampler's:\n")
    if (markdown) md_ratios(r) else print(r, row.names = FALSE)
  }
}
