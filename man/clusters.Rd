\name{clusters}
\alias{clusters}
\alias{print.dpmix_clusters}
\title{Which observations belong together: co-clustering and a point partition}
\description{
  From the kept draws of a \code{\link{dpmix}} fit, computes without
  cluster labels the posterior probability that two observations belong to
  the same cluster, and the partition of the data into runs of the sorted
  values that minimises the posterior expected Binder loss or variation of
  information.
}
\usage{
clusters(fit, loss = c("binder", "VI"), maxn = NULL, ndraws = 1000)
\method{print}{dpmix_clusters}(x, digits = 3L, ...)
}
\arguments{
  \item{fit}{a fit made by \code{\link{dpmix}}.}
  \item{loss}{\code{"binder"} (Binder's loss with equal costs) or
    \code{"VI"} (the lower bound of the expected variation of information
    of Wade and Ghahramani, 2018).}
  \item{maxn}{the search works on the distinct values of the data; when
    there are more than \code{maxn} of them, neighbouring values are grouped
    into \code{maxn} bins of about equal counts (with a message).  Default
    1000 for Binder and 300 for VI (whose search costs the cube of the
    number of units).}
  \item{ndraws}{at most this many kept draws, evenly spaced over all
    chains, are used.}
  \item{x}{a result of \code{clusters()}.}
  \item{digits}{decimals of the printed probabilities.}
  \item{...}{unused.}
}
\details{
  In a kept draw with weights \eqn{w_k}, means \eqn{\mu_k} and variances
  \eqn{\sigma^2_k}, observation \eqn{i} belongs to component \eqn{k} with
  probability \eqn{p_{ik} \propto w_k N(x_i \mid \mu_k, \sigma^2_k)}, and two
  distinct observations share a component with probability
  \eqn{\sum_k p_{ik} p_{jk}}.  Averaged over the draws this is the posterior
  co-clustering probability \eqn{\pi_{ij}}, which does not depend on how the
  clusters are labelled.

  In one dimension a sensible partition groups runs of the sorted data (and
  equal values always together), and both losses are sums over the runs of
  a partition, so a dynamic programme over the sorted values finds the
  partition into runs with the smallest expected loss exactly, in
  \eqn{O(m^2)} operations for Binder's loss and \eqn{O(m^3)} for VI, with
  \eqn{m} the number of distinct values (or bins).  The expected Binder loss
  is \eqn{\sum_{i<j} [c_i = c_j](1 - \pi_{ij}) + [c_i \ne c_j]\pi_{ij}}.
}
\value{
  An object of class \code{"dpmix_clusters"}, a list with
  \item{label}{the group of each observation (in the order of the data),
    numbered from the smallest values up.}
  \item{prob}{each observation's probability of its assigned group: its mean
    co-clustering probability with the other members of the group, or, in a
    group of one, 1 minus its largest co-clustering probability.}
  \item{sizes, ranges}{size and range of each group.}
  \item{loss, expected_loss}{the loss and its posterior expectation at the
    partition (Binder: in pairs; VI: the lower bound in bits).}
  \item{coclustering}{the \eqn{n \times n}{n x n} matrix \eqn{\pi} (with 1 on
    the diagonal), or \code{NULL} when the values were binned.}
  \item{binned, ndraws}{whether values were binned, and the number of draws
    used.}
}
\references{
  Binder, D. A. (1978) Bayesian cluster analysis.  \emph{Biometrika},
  \bold{65}, 31--38.

  Wade, S. and Ghahramani, Z. (2018) Bayesian cluster analysis: point
  estimation and credible balls.  \emph{Bayesian Analysis}, \bold{13},
  559--626.
}
\seealso{\code{\link{dpmix}}, \code{\link{plot.dpmix}}.}
\examples{
if (requireNamespace("MASS", quietly = TRUE)) {
  speed <- MASS::galaxies / 1000
  set.seed(1)
  fit <- dpmix(speed, niter = 1000)
  cl <- clusters(fit)
  cl
  table(cl$label)
  round(cl$coclustering[1:5, 1:5], 2)
  clusters(fit, loss = "VI")
}
}
\keyword{cluster}
