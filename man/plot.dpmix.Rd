\name{plot.dpmix}
\alias{plot.dpmix}
\title{Plots of a dpmix fit}
\description{
  The posterior mean density with a pointwise credible band over a
  histogram of the data, the posterior of the number of clusters, traces
  per chain, or the point partition of \code{\link{clusters}}.
}
\usage{
\method{plot}{dpmix}(x, type = c("density", "k", "trace", "clusters"),
     level = 0.9, n = 512, breaks = "Sturges", main = NULL, xlab = NULL, ...)
}
\arguments{
  \item{x}{a fit made by \code{\link{dpmix}}.}
  \item{type}{\code{"density"}: histogram of the data, posterior mean
    density and the pointwise band; \code{"k"}: bar plot of the posterior of
    the number of clusters; \code{"trace"}: the number of clusters and the
    density at the data's median per kept draw, one line per chain;
    \code{"clusters"}: each observation at its value against the probability
    of its assigned group, coloured by group, with the group boundaries.}
  \item{level}{coverage of the pointwise band.}
  \item{n}{number of grid points of the density.}
  \item{breaks}{passed to \code{hist}.}
  \item{main, xlab}{titles.}
  \item{...}{for \code{"clusters"}, arguments of \code{\link{clusters}}
    (such as \code{loss}); otherwise further graphical parameters.}
}
\value{
  Invisibly, what was drawn: for \code{"density"} a data frame with the grid
  \code{x}, the posterior \code{mean} density and the band's \code{lower}
  and \code{upper} limits; for \code{"k"} the probabilities of \eqn{K}; for
  \code{"trace"} the per-chain matrices of label-free summaries; for
  \code{"clusters"} the result of \code{clusters()}.
}
\seealso{\code{\link{dpmix}}, \code{\link{density.dpmix}}.}
\examples{
if (requireNamespace("MASS", quietly = TRUE)) {
  set.seed(1)
  fit <- dpmix(MASS::galaxies / 1000, niter = 1000)
  plot(fit, breaks = 20, xlab = "velocity (1000 km/s)")
  plot(fit, type = "k")
  plot(fit, type = "trace")
  plot(fit, type = "clusters")
}
}
\keyword{hplot}
