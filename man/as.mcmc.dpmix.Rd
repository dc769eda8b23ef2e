\name{as.mcmc.dpmix}
\alias{as.mcmc.dpmix}
\alias{as.mcmc.list.dpmix}
\title{Label-free draws of a dpmix fit for coda}
\description{
  Converts the kept draws of a \code{\link{dpmix}} fit into coda objects
  whose columns do not depend on cluster labels: the number of clusters
  \code{K}, the log-likelihood of the data \code{loglik}, and the mixture
  density at fixed points (columns \code{f(point)}).  The methods are
  registered for coda's generics when coda, a suggested package, is
  loaded.
}
\usage{
\method{as.mcmc}{dpmix}(x, chain = NULL, at = NULL, ...)
\method{as.mcmc.list}{dpmix}(x, at = NULL, ...)
}
\arguments{
  \item{x}{a fit made by \code{\link{dpmix}}.}
  \item{chain}{which chain; may be left out for a fit with one chain.}
  \item{at}{points for the density columns; default the 10, 25, 50, 75 and
    90 \% quantiles of the data.}
  \item{...}{unused.}
}
\value{
  \code{as.mcmc}: an \code{mcmc} object for one chain, its iterations
  numbered as in the run (from \code{nburn + 1}); \code{as.mcmc.list}: an
  \code{mcmc.list} with one element per chain.
}
\seealso{\code{\link{summary.dpmix}}, which reports R-hat and effective
  sample sizes of the same summaries without coda.}
\examples{
speed <- MASS::galaxies / 1000   # velocities in 1000 km/s
set.seed(1)
fit <- dpmix(speed, chains = 2, cores = 1)
if (requireNamespace("coda", quietly = TRUE)) {
  draws <- coda::as.mcmc.list(fit)
  print(coda::gelman.diag(draws))
  print(coda::effectiveSize(draws))
  print(summary(coda::as.mcmc(fit, chain = 1)))
}
}
\keyword{models}
