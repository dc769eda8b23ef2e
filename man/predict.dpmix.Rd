\name{predict.dpmix}
\alias{predict.dpmix}
\alias{density.dpmix}
\title{Posterior density, and groups of new observations, from a dpmix fit}
\description{
  \code{predict} evaluates the posterior mean density at given points, with
  pointwise posterior quantiles on request, or (\code{type = "cluster"})
  gives each point the group of a point partition it most probably belongs
  to.  \code{density} evaluates the posterior mean density on a regular
  grid and returns an object of class \code{"density"}, which
  \code{plot()} and \code{lines()} draw like a kernel density estimate.
}
\usage{
\method{predict}{dpmix}(object, newdata, type = c("density", "cluster"),
        quantiles = NULL, partition = NULL, ...)
\method{density}{dpmix}(x, n = 512, from = NULL, to = NULL, level = NULL, ...)
}
\arguments{
  \item{object, x}{a fit made by \code{\link{dpmix}}.}
  \item{newdata}{finite numbers on the data's scale; default the data.}
  \item{type}{\code{"density"} for the posterior mean density, or
    \code{"cluster"} for the group of every point.}
  \item{quantiles}{for \code{type = "density"}, optional probabilities of
    pointwise posterior quantiles of the density.}
  \item{partition}{for \code{type = "cluster"}, the point partition whose
    groups are predicted, a result of \code{\link{clusters}} for this fit;
    \code{NULL} computes \code{clusters(object)}.}
  \item{n}{number of grid points.}
  \item{from, to}{ends of the grid; default the data's range widened by a
    tenth of it on each side.}
  \item{level}{optional coverage of a pointwise credible band.}
  \item{...}{not used: any other argument is an error.}
}
\details{
  \strong{The density of a draw.}  Given a kept draw, a partition into
  clusters of sizes \eqn{n_1, \dots, n_K} with their means and variances
  and a concentration \eqn{\alpha}, the random mixing distribution of the
  Dirichlet process gives the clusters and the rest of the line the weights
  \eqn{(\pi_1, \dots, \pi_K, \pi_0) \sim \mathrm{Dirichlet}(n_1, \dots, n_K,
  \alpha)}{(pi_1, ..., pi_K, pi_0) ~ Dirichlet(n_1, ..., n_K, alpha)}, so the
  draw's density is
  \eqn{f(y) = \sum_k \pi_k N(y \mid \mu_k, \sigma^2_k) + \pi_0 g_0(y)}{f(y) =
  sum_k pi_k N(y | mu_k, s2_k) + pi_0 g0(y)}, with \eqn{g_0}{g0} the density
  of an observation in a new cluster: for the exact model the Student t
  prior predictive of the base measure, for \code{"gibbsdpm"} the normal
  kernel its sampler opens a new cluster with.  The quantiles and bands
  are those of \eqn{f} over the kept draws; the Dirichlet weights come from
  a random stream seeded from the fit, so the same fit always gives the same
  quantiles, and the session's random numbers are not touched.  The
  posterior mean density needs no Dirichlet draw: it is the average over
  draws of \eqn{\sum_k n_k N(y \mid \mu_k, \sigma^2_k) / (n + \alpha) +
  \alpha g_0(y) / (n + \alpha)}{sum_k n_k N(y | mu_k, s2_k) / (n + alpha) +
  alpha g0(y) / (n + alpha)}.

  \strong{Groups of new points.}  In a draw, a point \eqn{y} falls in
  cluster \eqn{k} with its allocation probability \eqn{a_k(y) \propto w_k
  N(y \mid \mu_k, \sigma^2_k)}{a_k(y), proportional to w_k N(y | mu_k,
  s2_k)}, and the cluster is shared among the groups of the partition as
  the expected numbers of their members allocated to it.  The probability
  of a group is the average over up to 1000 kept draws, evenly spaced over
  the chains, of the sum over clusters of these two factors; each point
  gets the most probable group.  The groups are those of \code{partition},
  numbered from the smallest values up, so the labels of the data
  themselves mostly agree with \code{partition$label}.
}
\value{
  \code{predict} with \code{type = "density"}: without \code{quantiles} a
  numeric vector of densities, one per point of \code{newdata}; with them a
  matrix with a column \code{mean} and one column per quantile (named like
  \code{"5\%"}).

  \code{predict} with \code{type = "cluster"}: a data frame with the points
  \code{x}, their most probable group \code{label} and its probability
  \code{prob}, and as attribute \code{"probabilities"} the matrix of the
  probabilities of every group (a row per point, a column per group).

  \code{density}: a list of class \code{"density"} with \code{x} (the grid)
  and \code{y} (the posterior mean density), \code{bw = NA} (there is no
  bandwidth), \code{n}, \code{call}, \code{data.name} and \code{has.na},
  and, with \code{level}, the band's \code{lower} and \code{upper} limits
  and \code{level}.
}
\seealso{\code{\link{dpmix}}, \code{\link{plot.dpmix}},
  \code{\link{clusters}}, \code{\link{simulate.dpmix}}.}
\examples{
speed <- MASS::galaxies / 1000   # velocities in 1000 km/s
set.seed(1)
fit <- dpmix(speed, niter = 1000, chains = 2, cores = 1)

# the density at four velocities, with a 90 \% pointwise interval
predict(fit, c(10, 20, 23, 33), quantiles = c(0.05, 0.95))

# which group of the point partition new galaxies would join
part <- clusters(fit)
new <- predict(fit, c(10, 20, 23, 33), type = "cluster", partition = part)
new
round(attr(new, "probabilities"), 3)

# the density on a grid, drawn with its band
d <- density(fit, level = 0.9)
plot(d, ylim = c(0, max(d$upper)), main = "galaxies",
     xlab = "velocity (1000 km/s)")
lines(d$x, d$lower, lty = 2)
lines(d$x, d$upper, lty = 2)
d$x[which.max(d$y)]   # the highest mode
}
\keyword{models}
