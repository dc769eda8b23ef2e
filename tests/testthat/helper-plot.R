# Fixtures of the plot tests.

plot_cache <- new.env()

# Galaxy velocities in 1000 km/s, fitted once with four chains of the
# default run.
galaxies_fit <- function() {
  if (is.null(plot_cache$galaxies)) {
    speed <- MASS::galaxies / 1000
    set.seed(7)
    fit <- dpmix(speed, chains = 4, cores = 1)
    plot_cache$galaxies <- fit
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
