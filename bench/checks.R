# Time of the convergence checks that end every dpmix() call, of the whole
# call, and of the methods built on the same density code, on the galaxy
# velocities.
#
#   R_LIBS=<library with quenfold> Rscript bench/checks.R [seeds [rounds]]
#
# After one call to warm up (loading, the byte-code compiler), for each seed
# (1 .. seeds, default 5) the fit is dpmix(MASS::galaxies / 1000, chains =
# 4, cores = 1) (4 chains of 2000 kept draws, n = 82; its convergence
# warnings are muffled), timed whole, and its chains alone (fit$run$elapsed,
# column chains); then,
# each the median of 5 runs on that fit: dpmix_check_convergence(fit) (the
# label-free statistics, dpmix_label_free(), and their R-hat and ESS,
# dpmix_diagnostics()), those two parts alone, predict(fit) at the data,
# density(fit, level = 0.9) (512 points with the pointwise band) and
# summary(fit).  The table shows the medians over the seeds, in ms.
#
# With QUENFOLD_BASELINE_LIB naming a library that holds another build of
# the package, every round (default 3) runs the measurement in a child
# process for the baseline and then for the current build, and the table
# shows the medians over the rounds and their ratio (baseline / current);
# the machine may be shared, so only figures of one run compare.  The last
# lines give the largest relative difference between the two builds'
# label-free statistics, diagnostics and densities of the first seed's fit.

args <- commandArgs(trailingOnly = TRUE)

measure <- function(seeds, out) {
  suppressPackageStartupMessages(library(quenfold))
  ns <- asNamespace("quenfold")
  x <- MASS::galaxies / 1000
  med5 <- function(expr) {
    e <- substitute(expr)
    env <- parent.frame()
    stats::median(replicate(5, system.time(eval(e, env))[["elapsed"]]))
  }
  quiet <- function(expr) suppressWarnings(expr, classes = "quenfold_convergence_warning")
  set.seed(0)
  invisible(quiet(dpmix(x, chains = 4, cores = 1)))
  rows <- lapply(seq_len(seeds), function(seed) {
    set.seed(seed)
    call <- system.time(fit <- quiet(dpmix(x, chains = 4, cores = 1)))[["elapsed"]]
    lf <- ns$dpmix_label_free(fit)
    if (seed == 1L && nzchar(out)) {
      saveRDS(list(lf = lf, diag = ns$dpmix_diagnostics(lf), pred = predict(fit),
                   band = density(fit, level = 0.9)$upper), out)
    }
    1000 * c(call = call, chains = fit$run$elapsed,
             checks = med5(quiet(ns$dpmix_check_convergence(fit))),
             label_free = med5(ns$dpmix_label_free(fit)),
             diagnostics = med5(ns$dpmix_diagnostics(lf)),
             predict = med5(predict(fit)), density_band = med5(density(fit, level = 0.9)),
             summary = med5(summary(fit)))
  })
  apply(do.call(rbind, rows), 2L, stats::median)
}

if (length(args) >= 1L && args[[1L]] == "--child") {
  res <- measure(as.integer(args[[2L]]), args[[3L]])
  cat("RESULT", paste(names(res), res, sep = "=", collapse = " "), "\n")
  quit(save = "no")
}

seeds <- if (length(args) >= 1L) as.integer(args[[1L]]) else 5L
rounds <- if (length(args) >= 2L) as.integer(args[[2L]]) else 3L
baseline <- Sys.getenv("QUENFOLD_BASELINE_LIB")
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))

child <- function(lib, out) {
  libs <- paste(c(lib, .libPaths()), collapse = .Platform$path.sep)
  lines <- system2(file.path(R.home("bin"), "Rscript"),
                   c(shQuote(script), "--child", seeds, shQuote(out)),
                   stdout = TRUE, env = paste0("R_LIBS=", shQuote(libs)))
  res <- sub("^RESULT ", "", grep("^RESULT ", lines, value = TRUE))
  if (length(res) != 1L) stop("the measurement in ", lib, " failed:\n", paste(lines, collapse = "\n"))
  kv <- strsplit(strsplit(trimws(res), " ")[[1L]], "=")
  stats::setNames(as.numeric(vapply(kv, `[`, "", 2L)), vapply(kv, `[`, "", 1L))
}

cat(sprintf("%d seeds, %d cores, load %s\n", seeds, parallel::detectCores(),
            paste(tryCatch(strsplit(readLines("/proc/loadavg"), " ")[[1L]][1:3],
                           error = function(e) "?"), collapse = " ")))
if (!nzchar(baseline)) {
  print(round(measure(seeds, ""), 1))
  quit(save = "no")
}
current <- Sys.getenv("R_LIBS")
files <- c(baseline = tempfile(fileext = ".rds"), current = tempfile(fileext = ".rds"))
runs <- list(baseline = list(), current = list())
for (r in seq_len(rounds)) {
  runs$baseline[[r]] <- child(baseline, files[["baseline"]])
  runs$current[[r]] <- child(current, files[["current"]])
}
med <- lapply(runs, function(v) apply(do.call(rbind, v), 2L, stats::median))
tab <- rbind(baseline = med$baseline, current = med$current, ratio = med$baseline / med$current)
print(round(tab, 2))
a <- readRDS(files[["baseline"]])
b <- readRDS(files[["current"]])
reldiff <- function(x, y) {
  x <- unlist(x)
  y <- unlist(y)
  same <- (is.na(x) & is.na(y)) | x == y
  d <- abs(x - y) / pmax(abs(x), abs(y))
  max(c(0, d[!same]), na.rm = TRUE)
}
cat(sprintf("largest relative difference: label-free %.1e, R-hat and ESS %.1e, predict %.1e, band %.1e\n",
            reldiff(a$lf, b$lf), reldiff(a$diag[2:4], b$diag[2:4]), reldiff(a$pred, b$pred),
            reldiff(a$band, b$band)))
cat(sprintf("statuses and problems equal: %s\n",
            identical(a$diag$status, b$diag$status) &&
              identical(attr(a$diag, "problems"), attr(b$diag, "problems"))))
