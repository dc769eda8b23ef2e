# Peak memory (peak resident set size) of dpmix() at n = 1e6.
#
#   R_LIBS=<library with quenfold installed> Rscript bench/memory.R [niter]
#
# Each model runs in a child Rscript of its own, so that nothing of this
# process or of an earlier run is counted.  The child simulates the data (the
# mixture of bench/sweeps.R: three equally weighted normal groups at -3, 0
# and 3, sd 0.5), collects garbage, notes its resident set size, resets the
# kernel's high-water mark (5 > /proc/self/clear_refs) and runs
# dpmix(x, model, niter, chains = 1, progress = FALSE); its VmHWM from
# /proc/self/status afterwards is the peak during the call.  Printed per
# model: the RSS before the call (R itself and the 8 MB of data), the peak
# RSS during it, the difference, the clusters of the last draw, and the
# peak of the whole child as /usr/bin/time -v reports it, when that exists.
# Linux only (/proc).

args <- commandArgs(trailingOnly = TRUE)
niter <- if (length(args) >= 1L) as.integer(args[[1L]]) else 100L
n <- 1e6

child <- function(model, niter, n) {
  sprintf('
    suppressPackageStartupMessages(library(quenfold))
    kb <- function(field) {
      s <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
      as.numeric(gsub("[^0-9]", "", s))
    }
    set.seed(1)
    g <- sample(3, %d, replace = TRUE)
    x <- rnorm(%d, c(-3, 0, 3)[g], 0.5)
    rm(g)
    invisible(gc())
    before <- kb("VmRSS")
    reset <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE },
                      error = function(e) FALSE, warning = function(w) FALSE)
    t <- system.time(fit <- suppressWarnings(dpmix(x, model = "%s", niter = %d, chains = 1,
                                  progress = FALSE)))[["elapsed"]]
    k <- utils::tail(fit$draws[[1]]$ncl, 1)
    if (is.null(k)) k <- NA
    cat(sprintf("RESULT %%s %%.0f %%.0f %%s %%.1f %%s\\n", "%s", before, kb("VmHWM"),
                format(k), t, reset))
  ', n, n, model, niter, model)
}

havetime <- file.exists("/usr/bin/time")
rscript <- file.path(R.home("bin"), "Rscript")
rows <- list()
for (model in c("exact", "gibbsdpm")) {
  script <- tempfile(fileext = ".R")
  writeLines(child(model, niter, n), script)
  timelog <- tempfile()
  out <- if (havetime) {
    system2("/usr/bin/time", c("-v", "-o", timelog, rscript, script), stdout = TRUE)
  } else {
    system2(rscript, script, stdout = TRUE)
  }
  res <- strsplit(grep("^RESULT ", out, value = TRUE), " ")[[1L]]
  if (length(res) == 0L) stop("the child run of model ", model, " printed no result")
  whole <- NA_real_
  if (havetime) {
    line <- grep("Maximum resident set size", readLines(timelog), value = TRUE)
    whole <- as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  before <- as.numeric(res[[3L]]) / 1024
  peak <- as.numeric(res[[4L]]) / 1024
  rows[[model]] <- data.frame(model = model, n = n, niter = niter,
                              K_last = res[[5L]], seconds = as.numeric(res[[6L]]),
                              rss_before_MB = before, peak_rss_MB = peak,
                              peak_minus_before_MB = peak - before,
                              whole_child_peak_MB = whole,
                              hwm_reset = res[[7L]])
  unlink(c(script, timelog))
}
cat(sprintf("\ndpmix() peak memory at n = %.0f (nproc: %s)\n", n,
            paste(system2("nproc", stdout = TRUE), collapse = "")))
print(do.call(rbind, rows), row.names = FALSE, digits = 4)
