\name{simulate.dpmix}
\alias{simulate.dpmix}
\title{Data sets from the posterior predictive of a dpmix fit}
\description{
  Draws data sets of the fit's size from the posterior predictive
  distribution: each picks a kept draw at random and draws \eqn{n} values
  from that draw's density.
}
\usage{
\method{simulate}{dpmix}(object, nsim = 1, seed = NULL, rounded = FALSE, ...)
}
\arguments{
  \item{object}{a fit made by \code{\link{dpmix}}.}
  \item{nsim}{number of data sets.}
  \item{seed}{\code{NULL}, or a seed for \code{set.seed()}: the data sets
    are then drawn from it and the session's random numbers are left as
    they were, as in \code{\link[stats]{simulate}}.}
  \item{rounded}{\code{TRUE} measures the values as the data were
    measured, for a fit of rounded, binned or censored data: rounded data
    give values on the data's grid (see \code{rounding} in
    \code{\link{dpmix}}); binned data the midpoint of the bin of each
    value (\code{NA} for a value outside the breaks); censored data a
    \code{survival::Surv} object per data set, of type
    \code{"interval2"}, in which a value at or beyond a censoring limit is
    censored there: the limit of the \eqn{i}-th observation applies to
    the \eqn{i}-th value, and a limit shared by every censored observation
    of a side (a detection limit) to every value.  The fit's density is
    that of the variable before rounding or censoring either way.}
  \item{...}{not used: any other argument is an error.}
}
\details{
  A draw's density is the mixture of its clusters, with weights from the
  Dirichlet distribution of the process given the draw, and of the
  density of a new cluster (see \code{\link{predict.dpmix}}); each value
  comes from a cluster, or from the part of new clusters, chosen by these
  weights.  The values that fall into new clusters share them as the
  Polya urn of the process says (the \eqn{j}-th opens one with probability
  \eqn{\alpha / (\alpha + j - 1)}), each new cluster drawing its
  parameters once from the base measure, so that a data set can hold new
  groups of many values, as a draw from the random measure does.  The
  kept draw of each data set is chosen with equal probabilities over all
  kept draws of all chains.  Comparing statistics of the simulated data
  sets with those of the data is a posterior predictive check.
}
\value{
  A data frame with \eqn{n} rows and one column per data set
  (\code{sim_1}, \code{sim_2}, \dots), on the scale of the data (with
  \code{rounded = TRUE} on censored data, columns of class \code{Surv}), with the
  attributes \code{"seed"} (the generator state before the draws, or
  \code{seed} with the generator kinds, as \code{simulate()} records it)
  and \code{"draw"} (a data frame giving the \code{chain} and the kept
  \code{draw} of every data set).
}
\seealso{\code{\link{dpmix}}, \code{\link{predict.dpmix}}.}
\examples{
speed <- MASS::galaxies / 1000   # velocities in 1000 km/s
set.seed(1)
fit <- dpmix(speed, chains = 2, cores = 1)
sims <- simulate(fit, nsim = 200, seed = 2)
dim(sims)
attr(sims, "draw")[1:3, ]

# posterior predictive check of the spread: where does the data's fall?
spread <- vapply(sims, sd, 0)
quantile(spread, c(0.05, 0.5, 0.95))
sd(speed)
mean(spread >= sd(speed))
}
\keyword{models}
