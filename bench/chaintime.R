# The conjugate sampler's chain time of two builds of the package, measured
# in the same run, the builds taking turns:
#
#   Rscript bench/chaintime.R <library A> <library B> [rounds] [splitmerge]
#
# Each round runs, for each library in turn (in a child Rscript whose R_LIBS
# is that library), dpmix(MASS::galaxies / 1000, chains = 4, cores = 1) from
# the round's seed with splitmerge proposals per sweep (default 5), and
# records the summed chain time, sum(fit$run$chain_elapsed), the least of
# three fits in the child (the same seed each time, so the same chains).  The order of
# the two libraries alternates from round to round.  Prints each round and
# then the medians and the median of the per-round ratios B / A.  The machine
# is shared: only the ratio means anything.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2L) stop("usage: Rscript bench/chaintime.R <libA> <libB> [rounds] [splitmerge]")
libs <- normalizePath(args[1:2])
rounds <- if (length(args) >= 3L) as.integer(args[[3]]) else 7L
sm <- if (length(args) >= 4L) as.integer(args[[4]]) else 5L
rscript <- file.path(R.home("bin"), "Rscript")
one <- function(lib, seed) {
  code <- sprintf(paste(
    "suppressPackageStartupMessages(library(quenfold))",
    "t <- vapply(1:3, function(k) {",
    "  set.seed(%d)",
    "  fit <- dpmix(MASS::galaxies / 1000, chains = 4, cores = 1, splitmerge = %d,",
    "               progress = FALSE)",
    "  sum(fit$run$chain_elapsed)",
    "}, 0)",
    "cat(min(t))", sep = "\n"), seed, sm)
  out <- system2(rscript, c("-e", shQuote(code)), stdout = TRUE, env = paste0("R_LIBS=", lib))
  as.double(out[length(out)])
}
times <- matrix(NA_real_, rounds, 2L, dimnames = list(NULL, c("A", "B")))
for (r in seq_len(rounds)) {
  turn <- if (r %% 2L == 1L) 1:2 else 2:1
  for (k in turn) times[r, k] <- one(libs[k], r)
  cat(sprintf("round %d (seed %d): A %.3f s, B %.3f s, B / A %.3f\n", r, r, times[r, 1],
              times[r, 2], times[r, 2] / times[r, 1]))
}
cat(sprintf("A: %s\nB: %s\nsplitmerge = %d, %d rounds: median A %.3f s, median B %.3f s, median ratio B / A %.3f\n",
            libs[1], libs[2], sm, rounds, median(times[, 1]), median(times[, 2]),
            median(times[, 2] / times[, 1])))
