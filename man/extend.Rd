\name{extend}
\alias{extend}
\alias{extend.dpmix}
\title{Continue the chains of a fit}
\description{
  Runs more iterations of every chain of a \code{\link{dpmix}} fit, each
  from the state it stopped in (its partition, cluster parameters, alpha
  and its own random stream), and appends the new draws to the fit.
}
\usage{
extend(object, ...)

\method{extend}{dpmix}(object, niter, cores = NULL, cl = NULL,
       progress = interactive(), ...)
}
\arguments{
  \item{object}{a fit made by \code{\link{dpmix}} (or by an earlier
    \code{extend}).}
  \item{niter}{number of iterations to add to every chain; every
    \code{thin}-th of them is kept, as in the fit (all of them when
    \code{thin} is 1).}
  \item{cores, cl, progress}{how the chains run and whether a progress line
    is shown, as in \code{\link{dpmix}}; they need not be the ones the fit
    was made with.  Chains of the slice sampler (\code{sampler = "slice"})
    go on with it, on threads chosen from \code{cores} as \code{dpmix()}
    does with \code{threads = NULL}.}
  \item{\dots}{not used.}
}
\details{
  The burn-in and the thinning stay as they were, and every new iteration
  that the thinning keeps (iterations \code{nburn + thin},
  \code{nburn + 2 * thin}, \ldots, counted from the chains' first
  iteration) is appended to the draws: \code{settings$niter} grows by
  \code{niter} and \code{settings$nsave} by the number of those, and
  the call is updated to the call of one run of that length (with
  \code{nburn} given).

  \strong{One longer run.}  For whole numbers \eqn{a > B} and \eqn{b \ge 1},
  \preformatted{set.seed(s); fit <- extend(dpmix(x, niter = a, nburn = B), b)}
  gives the same fit as
  \preformatted{set.seed(s); fit <- dpmix(x, niter = a + b, nburn = B)}
  (with the same \code{thin} in both, when it is given)
  draw for draw, with the same \code{settings}, \code{seed}, \code{call}
  and chain states; only \code{run} (the timings and how the chains ran)
  differs.  This holds whatever ran the chains in either call, and for any
  number of extensions in a row.  \code{run$elapsed} and
  \code{run$chain_elapsed} add up the time of every part.

  A fit whose chains lack their final \code{state} (a fit from an older
  version of the package, or one whose draws were edited) cannot be
  extended.
}
\value{
  The fit with the new draws appended, of class \code{"dpmix"}.
}
\seealso{
  \code{\link{dpmix}}, \code{\link{summary.dpmix}} for convergence
  diagnostics that show whether more iterations are needed.
}
\examples{
set.seed(1)
x <- c(rnorm(60, -2), rnorm(40, 2))
set.seed(2)
# a short run, too short to pass the convergence checks (it warns)
fit <- dpmix(x, niter = 400, nburn = 200, chains = 2, cores = 1)
summary(fit)$problems          # the checks that fail
fit <- extend(fit, 1600, cores = 1)
unlist(fit$settings[c("niter", "nburn", "nsave")])
summary(fit)$problems

# the same as one run of 2000 iterations from the same seed
set.seed(2)
same <- dpmix(x, niter = 2000, nburn = 200, chains = 2, cores = 1)
identical(fit$draws, same$draws)   # TRUE
}
\keyword{models}
