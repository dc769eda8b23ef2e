# The speed and memory figures of bench/README.md, in one command:
#
#   R_LIBS=<library with quenfold installed> Rscript bench/sweeps.R
#
# (make bench does the same with the default library).  Three steps:
#
#  1. The C++ benchmark bench/bench_sweep.cpp (Google Benchmark; see
#     bench/CMakeLists.txt), configured and built in Release mode into
#     ${QUENFOLD_BENCH_BUILD:-cpp-build-bench} and run with
#     ${QUENFOLD_BENCH_REPS:-5} repetitions: ns per observation x (K + 1) of
#     the allocation sweep of each sampler and of its floor loop, at n = 1e4
#     and 1e5, and their ratio, all measured on the same chains in the same
#     run (medians over the repetitions), with the machine's core count.
#  2. bench/memory.R: the peak resident set size of dpmix() at n = 1e6, each
#     model in a child Rscript (${QUENFOLD_BENCH_MEMITER:-100} iterations).
#  3. Time per sweep of the two samplers run from R on the same data (below).
#
# The machine is shared: compare figures only within one run.
#
# Step 3: the data are a standardised mixture of three equally weighted normal
# groups at -3, 0 and 3 with standard deviation 0.5.  Both samplers start from
# one cluster and redraw alpha (gamma(1, 1) prior); gibbsdpm runs with a0 = b0
# = 1 and minvar = 0.01, the conjugate sampler with the hyperparameters below
# and no split-merge moves (splitmerge = 0), through dpmix_sampler().  A run's
# time divided by its iterations is the time per sweep (one iteration:
# parameter update, allocation sweep, alpha update); the median number of
# clusters over the second half of the run is shown beside it, since a sweep
# costs about n times the number of clusters.

benchdir <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  if (length(file) == 1L) dirname(normalizePath(file)) else normalizePath("bench")
})
root <- dirname(benchdir)
env <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) v else default
}
step <- function(what, cmd, args) {
  status <- system2(cmd, args)
  if (!identical(status, 0L)) stop(what, " failed (exit status ", status, ")")
}

cat(sprintf("nproc: %s\n\n", paste(system2("nproc", stdout = TRUE), collapse = "")))

# Step 1.
build <- env("QUENFOLD_BENCH_BUILD", file.path(root, "cpp-build-bench"))
step("configuring the C++ benchmark", "cmake",
     c("-S", shQuote(benchdir), "-B", shQuote(build), "-DCMAKE_BUILD_TYPE=Release",
       ">", shQuote(file.path(tempdir(), "cmake-configure.log"))))
step("building the C++ benchmark", "cmake",
     c("--build", shQuote(build), "-j2", ">", shQuote(file.path(tempdir(), "cmake-build.log"))))
step("the C++ benchmark", file.path(build, "benchsweep"),
     c(paste0("--benchmark_repetitions=", env("QUENFOLD_BENCH_REPS", "5")),
       "--benchmark_report_aggregates_only=true", "--benchmark_color=false"))

# Step 2.
cat("\n")
step("the memory step", file.path(R.home("bin"), "Rscript"),
     c(shQuote(file.path(benchdir, "memory.R")), env("QUENFOLD_BENCH_MEMITER", "100")))

# Step 3.
cat("\nTime per sweep from R:\n")
suppressPackageStartupMessages(library(quenfold))

exactprior <- list(m0 = 0, kappa0 = 0.1, a0 = 2, b0 = 0.2)

mixture <- function(n) {
  g <- sample(3, n, replace = TRUE)
  x <- rnorm(n, c(-3, 0, 3)[g], 0.5)
  (x - mean(x)) / sd(x)
}

run <- function(model, x, niter) {
  n <- length(x)
  nsave <- niter %/% 2L
  if (model == "gibbsdpm") {
    t <- system.time(out <- .C("gibbsdpm", as.double(x), integer(n), n, 1L, n, 1.0, 1.0, 1.0,
                               1.0, 1.0, 0.01, 1L, as.integer(niter), as.integer(nsave), n,
                               nclout = integer(nsave), double(nsave * n), double(nsave * n),
                               double(nsave * n), PACKAGE = "quenfold"))[["elapsed"]]
    ncl <- out$nclout
  } else {
    task <- c(list(model = "exact", z = as.double(x), alpha = 1, aalpha = 1, balpha = 1,
                   minvar = 0, upalpha = TRUE, splitmerge = 0L, niter = as.integer(niter),
                   nsave = as.integer(nsave)), exactprior)
    t <- system.time(out <- quenfold:::dpmix_sampler(task))[["elapsed"]]
    ncl <- out$ncl
  }
  c(ms = 1000 * t / niter, k = median(ncl))
}

set.seed(2024)
sizes <- c(100L, 1000L, 10000L)
iters <- c(4000L, 1000L, 100L)
rows <- list()
for (j in seq_along(sizes)) {
  x <- mixture(sizes[j])
  old <- run("gibbsdpm", x, iters[j])
  new <- run("exact", x, iters[j])
  rows[[j]] <- data.frame(n = sizes[j], iterations = iters[j],
                          gibbsdpm_ms = old[["ms"]], gibbsdpm_k = old[["k"]],
                          exact_ms = new[["ms"]], exact_k = new[["k"]],
                          ratio = new[["ms"]] / old[["ms"]],
                          gibbsdpm_ns_per_obs_cluster = 1e6 * old[["ms"]] / (sizes[j] * old[["k"]]),
                          exact_ns_per_obs_cluster = 1e6 * new[["ms"]] / (sizes[j] * new[["k"]]))
}
cat("\n")
print(do.call(rbind, rows), row.names = FALSE, digits = 3)
