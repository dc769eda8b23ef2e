\name{predict.dpmix}
\alias{predict.dpmix}
\alias{density.dpmix}
\title{Posterior mean density of a dpmix fit}
\description{
  \code{predict} evaluates the posterior mean density (the average over the
  kept draws of each draw's mixture density) at given points, with pointwise
  posterior quantiles on request.  \code{density} evaluates it on a regular
  grid and returns an object of class \code{"density"}, which
  \code{plot()} and \code{lines()} draw like a kernel density estimate.
}
\usage{
\method{predict}{dpmix}(object, newdata, quantiles = NULL, ...)
\method{density}{dpmix}(x, n = 512, from = NULL, to = NULL, level = NULL, ...)
}
\arguments{
  \item{object, x}{a fit made by \code{\link{dpmix}}.}
  \item{newdata}{finite numbers on the data's scale; default the data.}
  \item{quantiles}{optional probabilities of pointwise posterior quantiles
    of the density.}
  \item{n}{number of grid points.}
  \item{from, to}{ends of the grid; default the data's range widened by a
    tenth of it on each side.}
  \item{level}{optional coverage of a pointwise credible band.}
  \item{...}{unused.}
}
\value{
  \code{predict}: without \code{quantiles} a numeric vector of densities,
  one per point of \code{newdata}; with them a matrix with a column
  \code{mean} and one column per quantile (named like \code{"5\%"}).

  \code{density}: a list of class \code{"density"} with \code{x} (the grid)
  and \code{y} (the posterior mean density), \code{bw = NA}, \code{n},
  \code{call}, \code{data.name} and \code{has.na}, and, with \code{level},
  the band's \code{lower} and \code{upper} limits and \code{level}.
}
\seealso{\code{\link{dpmix}}, \code{\link{plot.dpmix}}.}
\examples{
if (requireNamespace("MASS", quietly = TRUE)) {
  set.seed(1)
  fit <- dpmix(MASS::galaxies / 1000, niter = 1000)
  predict(fit, c(10, 20, 23, 33), quantiles = c(0.05, 0.95))
  d <- density(fit, level = 0.9)
  plot(d, main = "galaxies")
  lines(d$x, d$lower, lty = 2)
  lines(d$x, d$upper, lty = 2)
}
}
\keyword{models}
