\name{nobs.dpmix}
\alias{nobs.dpmix}
\alias{coef.dpmix}
\alias{fitted.dpmix}
\alias{residuals.dpmix}
\title{Other generics for dpmix fits}
\description{
  \code{nobs} gives the number of observations a \code{\link{dpmix}} fit
  used.  A fit has no fixed coefficients, fitted values or residuals (the
  number of clusters changes from draw to draw), so \code{coef},
  \code{fitted} and \code{residuals} stop with an error that names the
  function to use instead, rather than returning \code{NULL}.
}
\usage{
\method{nobs}{dpmix}(object, ...)
\method{coef}{dpmix}(object, ...)
\method{fitted}{dpmix}(object, ...)
\method{residuals}{dpmix}(object, ...)
}
\arguments{
  \item{object}{a fit made by \code{\link{dpmix}}.}
  \item{...}{not used; \code{nobs} stops on any other argument.}
}
\value{
  \code{nobs}: the number of observations, an integer (after dropping the
  non-finite values when \code{dpmix()} was called with \code{na.rm =
  TRUE}).  The other three return nothing: they always stop.
}
\seealso{\code{\link{summary.dpmix}} for the posterior of the number of
  clusters, \code{\link{clusters}} for groups with their means,
  \code{\link{predict.dpmix}} for the density.}
\examples{
set.seed(1)
x <- c(rnorm(50, -2), rnorm(30, 2), NA)
fit <- dpmix(x, na.rm = TRUE)
nobs(fit)
try(coef(fit))
}
\keyword{models}
