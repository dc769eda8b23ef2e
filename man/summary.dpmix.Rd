\name{summary.dpmix}
\alias{summary.dpmix}
\alias{print.dpmix}
\alias{print.summary.dpmix}
\title{Summaries of a dpmix fit}
\description{
  \code{print} shows the posterior of the number of clusters \eqn{K}, the
  modes of the posterior mean density and the run time; \code{summary} adds
  the priors and convergence diagnostics of label-free summaries.
}
\usage{
\method{print}{dpmix}(x, ...)
\method{summary}{dpmix}(object, at = NULL, ...)
\method{print}{summary.dpmix}(x, digits = 3L, ...)
}
\arguments{
  \item{x, object}{a fit made by \code{\link{dpmix}}, or its summary.}
  \item{at}{points at which the density ordinates are monitored; default
    the 10, 25, 50, 75 and 90 \% quantiles of the data.}
  \item{digits}{decimals of the probabilities of \eqn{K}.}
  \item{...}{unused.}
}
\details{
  The posterior of \eqn{K} pools the kept draws of all chains.  The modes
  are the local maxima of the posterior mean density on a grid of 1024
  points over the data's range widened by a tenth on each side, keeping
  those at least 1 \% as high as the highest.

  Cluster labels switch between draws, so the diagnostics use summaries that
  have no labels: \eqn{K}, the log-likelihood of the data under each draw's
  mixture, and the mixture density at the points \code{at}.  For each, the
  split \eqn{\hat R} of Gelman et al. (2013) compares the halves of all
  chains (values near 1 indicate agreement; it is computed in base R, so
  coda is not needed), and the effective sample size sums, over chains,
  the estimate from Geyer's initial positive sequence of autocorrelations.
}
\value{
  \code{print} methods return their argument invisibly.  \code{summary}
  returns an object of class \code{"summary.dpmix"} with components
  \code{k} (posterior probabilities of \eqn{K}), \code{k_mode},
  \code{k_mean}, \code{modes} (data frame of locations and heights),
  \code{diagnostics} (data frame of statistic, \code{rhat} and \code{ess}),
  \code{chains} (per-chain mean and mode of \eqn{K}, its effective sample
  size, the mean log-likelihood and the seconds the chain took), \code{run}
  and \code{header} (the settings).
}
\references{
  Gelman, A., Carlin, J. B., Stern, H. S., Dunson, D. B., Vehtari, A. and
  Rubin, D. B. (2013) \emph{Bayesian Data Analysis}, 3rd ed.  CRC Press.
}
\seealso{\code{\link{dpmix}}, \code{\link{as.mcmc.dpmix}}.}
\examples{
if (requireNamespace("MASS", quietly = TRUE)) {
  set.seed(1)
  fit <- dpmix(MASS::galaxies / 1000, niter = 1000, chains = 2, cores = 1)
  print(fit)
  s <- summary(fit)
  s
  s$diagnostics
}
}
\keyword{models}
