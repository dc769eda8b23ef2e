\name{predict.dpmix}
\alias{predict.dpmix}
\alias{density.dpmix}
\alias{print.dpmix_density}
\alias{plot.dpmix_density}
\title{Posterior density, and groups of new observations, from a dpmix fit}
\description{
  \code{predict} evaluates the posterior mean density at given points, with
  pointwise posterior quantiles on request, or (\code{type = "cluster"})
  gives each point the group of a point partition it most probably belongs
  to.  \code{density} evaluates the posterior mean density on a grid that
  holds its mass and returns an object of class \code{"density"}, which
  \code{plot()} and \code{lines()} draw like a kernel density estimate.
}
\usage{
\method{predict}{dpmix}(object, newdata, type = c("density", "cluster"),
        quantiles = NULL, partition = NULL, ...)
\method{density}{dpmix}(x, n = 512, from = NULL, to = NULL, level = NULL, ...)
\method{print}{dpmix_density}(x, digits = NULL, ...)
\method{plot}{dpmix_density}(x, main = NULL, xlab = NULL, ylab = "Density", ...)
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
    \code{NULL} uses \code{clusters(object)}, which is searched once per
    fit and kept for later calls.}
  \item{n}{number of evenly spaced grid points; more are added about
    components too narrow for their spacing (see Details).}
  \item{from, to}{ends of the grid; default the data's range widened by a
    tenth of it on each side, and further when more than 0.2 \% of the
    density's mass lies outside that range.}
  \item{level}{optional coverage of a pointwise credible band.}
  \item{digits}{for \code{print}, digits of the summary of the grid and
    the density.}
  \item{main, xlab, ylab}{for \code{plot}, titles; by default they name the
    data and the number of observations (there is no bandwidth to show).}
  \item{...}{for \code{predict} and \code{density}, not used: any other
    argument is an error.  For \code{print} and \code{plot}, passed on to
    \code{print} and to \code{plot} of a \code{"density"}.}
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

  \strong{The grid of \code{density}.}  A grid of evenly spaced points
  misses what is narrower than its spacing: a spike of rounded or tied
  values, or the bulk of the data when one observation lies a million
  standard deviations away and sets the range.  So the \code{n} evenly
  spaced points are joined by points at half a standard deviation about
  every mixture component narrower than their spacing (components that
  together hold less than 0.1 \% of the mass are left out), and the range
  is widened until it holds all but 0.1 \% of the mass.  The grid is
  therefore sorted but not evenly spaced when the fit has such components;
  integrate over it with the trapezoidal rule, as in
  \code{sum(diff(d$x) * (head(d$y, -1) + tail(d$y, -1)) / 2)}, which then
  gives 1 up to the mass outside the grid.  \code{summary()} and
  \code{print()} look for the modes on such grids too.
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

  \code{density}: a list of class \code{c("dpmix_density", "density")}
  with \code{x} (the grid) and \code{y} (the posterior mean density),
  \code{bw = NA} (there is no bandwidth, and the print and plot methods
  do not show one), \code{n}, \code{call}, \code{data.name} and \code{has.na},
  and, with \code{level}, the band's \code{lower} and \code{upper} limits
  and \code{level}.
}
\seealso{\code{\link{dpmix}}, \code{\link{plot.dpmix}},
  \code{\link{clusters}}, \code{\link{simulate.dpmix}}.}
\examples{
speed <- MASS::galaxies / 1000   # velocities in 1000 km/s
set.seed(1)
fit <- dpmix(speed, chains = 2, cores = 1)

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
