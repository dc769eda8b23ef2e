# Fixtures of the plot tests: fits in the compact layout of R/draws.R.
#
# A fit whose draws are still matrices (one row per kept draw, NA in unused
# slots) is turned into the compact layout; a compact fit is left alone.
# `xname` is set when the fit has none.
as_compact_fit <- function(fit, xname = "x") {
  if (is.null(fit$xname)) fit$xname <- xname
  if (!is.matrix(fit$draws[[1L]]$w)) return(fit)
  rows <- function(m) {
    v <- as.vector(t(m))
    v[!is.na(v)]
  }
  fit$draws <- lapply(fit$draws, function(d) {
    list(ncl = as.integer(d$ncl), alpha = rep(fit$settings$alpha, length(d$ncl)),
         w = rows(d$w), mu = rows(d$mu), s2 = rows(d$s2))
  })
  fit$settings$kmax <- NULL
  fit
}

# The matrix layout of a compact chain (for the stand-ins below).
as_matrix_chain <- function(d) {
  if (is.matrix(d$w)) return(d)
  width <- max(d$ncl)
  spread <- function(v) {
    m <- matrix(NA_real_, length(d$ncl), width)
    m[cbind(rep.int(seq_along(d$ncl), d$ncl), sequence(d$ncl))] <- v
    m
  }
  list(ncl = d$ncl, w = spread(d$w), mu = spread(d$mu), s2 = spread(d$s2))
}

# Until the package's density and partition code reads compact draws, the two
# internal functions that index the draws are wrapped so that they accept
# either layout.  Once the package reads compact fits, nothing is replaced.
local({
  ns <- asNamespace("quenfold")
  probe <- as_compact_fit(structure(list(
    x = c(-1, 0, 1), n = 3L, draws = list(list(ncl = 1L, w = matrix(1), mu = matrix(0),
                                               s2 = matrix(1))),
    settings = list(alpha = 1, niter = 1L, nburn = 0L, nsave = 1L)), class = "dpmix"))
  if (inherits(try(ns$density.dpmix(probe, n = 4), silent = TRUE), "try-error") &&
      exists("dpmix_slots", ns)) {
    slots <- ns$dpmix_slots
    utils::assignInNamespace("dpmix_slots", function(d) slots(as_matrix_chain(d)), ns = ns)
  }
  if (inherits(try(quenfold::clusters(probe), silent = TRUE), "try-error") &&
      exists("dpmix_coclustering", ns)) {
    cocl <- ns$dpmix_coclustering
    utils::assignInNamespace("dpmix_coclustering", function(fit, ...) {
      fit$draws <- lapply(fit$draws, as_matrix_chain)
      cocl(fit, ...)
    }, ns = ns)
  }
})

plot_cache <- new.env()

# Galaxy velocities in 1000 km/s, fitted once with four chains.
galaxies_fit <- function() {
  if (is.null(plot_cache$galaxies)) {
    speed <- MASS::galaxies / 1000
    set.seed(7)
    fit <- dpmix(speed, niter = 600, chains = 4, cores = 1)
    plot_cache$galaxies <- as_compact_fit(fit, "speed")
  }
  plot_cache$galaxies
}

# Runs `code` with the graphics function `fun` traced and returns, for every
# call, a named list of the arguments `args` it received.
calls_of <- function(code, fun = "legend", args = "legend") {
  seen <- new.env()
  seen$calls <- list()
  tracer <- bquote(assign("calls", c(get("calls", envir = .(seen)),
                                     list(mget(.(args), envir = environment()))),
                          envir = .(seen)))
  suppressMessages(trace(fun, tracer = tracer, where = asNamespace("graphics"),
                         print = FALSE))
  on.exit(suppressMessages(untrace(fun, where = asNamespace("graphics"))))
  force(code)
  seen$calls
}
