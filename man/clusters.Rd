\name{clusters}
\alias{clusters}
\alias{print.dpmix_clusters}
\title{Which observations belong together: co-clustering and a point partition}
\description{
  From the kept draws of a \code{\link{dpmix}} fit, computes without
  cluster labels the posterior probability that two observations belong to
  the same cluster, and the partition of the data that minimises the
  posterior expected variation of information (the default) or Binder's
  loss, with each group's size, weight, mean, standard deviation and range.
}
\usage{
clusters(fit, loss = c("VI", "binder"), maxn = 300, ndraws = 1000,
         coclustering = FALSE)
\method{print}{dpmix_clusters}(x, digits = 3L, ...)
}
\arguments{
  \item{fit}{a fit made by \code{\link{dpmix}}.}
  \item{loss}{\code{"VI"} (the lower bound of the expected variation of
    information of Wade and Ghahramani, 2018) or \code{"binder"} (Binder's
    loss with equal costs); in any case.}
  \item{maxn}{the search works on the distinct values of the data; when
    there are more than \code{maxn} of them, neighbouring values are first
    grouped into \code{maxn} bins of about equal counts (with a message),
    and the bins next to the group boundaries are then split again until
    the boundaries lie between single values; see Details.}
  \item{ndraws}{at most this many kept draws, evenly spaced over all
    chains, are used.}
  \item{coclustering}{return the \eqn{n \times n}{n x n} co-clustering
    matrix of the observations; by default only the smaller matrix of the
    units (distinct values or bins) the search worked on.  The
    \eqn{n \times n}{n x n} matrix is refused, before any work, when it
    would need more than \code{getOption("quenfold.coclustering_memory")}
    bytes (256 MiB by default).}
  \item{x}{a result of \code{clusters()}.}
  \item{digits}{decimals of the printed weights and probabilities.}
  \item{...}{unused.}
}
\details{
  The kept draws hold the clusters' sizes and parameters, not the labels
  of the observations, so the co-clustering comes from the posterior
  allocation given each draw.  In a kept draw with cluster sizes
  \eqn{n_k = n w_k}, means \eqn{\mu_k}, variances \eqn{\sigma^2_k} and
  concentration \eqn{\alpha}, observation \eqn{i} belongs to cluster
  \eqn{k} with probability \eqn{p_{ik} \propto n_k N(x_i \mid \mu_k,
  \sigma^2_k)}, and to a new cluster with probability proportional to
  \eqn{\alpha} times the base predictive density at \eqn{x_i} (the density
  of a new cluster in \code{\link{predict.dpmix}}).  Two distinct
  observations share a cluster with probability \eqn{\sum_k p_{ik}
  p_{jk}}: two observations in new clusters are counted apart (that they
  open the same one has a probability of the order of
  \eqn{(\alpha / n)^2} where a cluster explains them).  Averaged over the
  draws this is the posterior co-clustering probability \eqn{\pi_{ij}},
  which does not depend on how the clusters are labelled; an observation
  far from every cluster co-clusters with none.

  In one dimension a sensible partition groups runs of the sorted data (and
  equal values always together).  The expected Binder loss,
  \eqn{\sum_{i<j} [c_i = c_j](1 - \pi_{ij}) + [c_i \ne c_j]\pi_{ij}}, and
  the lower bound of the expected variation of information,
  \eqn{\frac{1}{n}\sum_i [\log_2 |g_i| - 2 \log_2 \sum_{j \in g_i} \pi_{ij}
  + \log_2 \sum_j \pi_{ij}]}{(1/n) sum_i [log2 |g_i| - 2 log2 sum_{j in g_i}
  pi_ij + log2 sum_j pi_ij]} (\eqn{g_i} the group of \eqn{i},
  \eqn{\pi_{ii} = 1}), are both sums over the runs of a partition, so a
  dynamic programme over the sorted values finds the partition into runs
  with the smallest expected loss exactly.  A partition into runs cannot
  hold a narrow group inside a wide one (a sharp cluster on top of a broad
  one), so the best partition into runs is then improved by a greedy
  search over all partitions (as in Dahl, Johnson and Mueller, 2022): each
  unit in turn moves to the group, or a new group, that lowers the
  expected loss most, and when no move does, the best merge of two groups
  is made while it lowers the loss.  It only takes moves that lower the
  loss, so where runs are best the exact result stands.

  A group whose members belong together in fewer than half of the draws
  (for a group of one: is apart from all others in fewer than half) is not
  supported by the posterior, even if the loss chose it: it is marked
  (\code{supported = FALSE}) and printed with a note.

  The search runs on units: the distinct values, or, with more than
  \code{maxn} of them, bins of neighbouring values.  After each search the
  bins on both sides of every boundary are cut into pieces and the search
  is repeated, until every unit next to a boundary is a single distinct
  value, so a boundary is never placed at a bin edge for want of a finer
  unit and no group is a bin on its own.  Bins far from all boundaries stay
  whole; their observations share the bin's average co-clustering, which is
  exact for Binder's loss and a close approximation for VI.  The cost
  therefore grows with the number of draws and with \code{maxn}, not with
  \eqn{n^2}.
}
\value{
  An object of class \code{"dpmix_clusters"}, a list with
  \item{label}{the group of each observation (in the order of the data),
    numbered by their smallest values.}
  \item{prob}{each observation's probability of its assigned group: its mean
    co-clustering probability with the other members of the group, or, in a
    group of one, 1 minus its largest co-clustering probability.}
  \item{groups}{a data frame with a row per group: \code{group},
    \code{size}, \code{weight} (size over \eqn{n}), \code{mean}, \code{sd}
    (\code{NA} for a group of one), \code{from} and \code{to} (its smallest
    and largest value), \code{prob} (the mean of \code{prob} over its
    members) and \code{supported} (\code{prob} at least 1/2).}
  \item{sizes, ranges}{the groups' sizes, and a matrix of their ranges
    (columns \code{from}, \code{to}).}
  \item{loss, expected_loss}{the loss and its posterior expectation at the
    partition (Binder: per pair of observations; VI: the lower bound in
    bits).}
  \item{coclustering}{with \code{coclustering = TRUE} the
    \eqn{n \times n}{n x n} matrix \eqn{\pi} (1 on the diagonal); otherwise
    the matrix of the units, each entry the mean co-clustering probability
    of an observation of one unit and one of the other (on the diagonal,
    of two distinct observations of the unit; \code{NA} for a unit of one
    observation).  \code{coclustering[unit, unit]} maps it to the
    observations.}
  \item{unit}{the unit of each observation.}
  \item{units}{a data frame with a row per unit: its smallest and largest
    value (\code{from}, \code{to}), its number of distinct \code{values},
    its \code{count} of observations and its \code{group}.}
  \item{binned, ndraws}{whether the values were binned, and the number of
    draws used.}

  \code{print} shows the table of groups and the expected loss, and
  returns its argument invisibly.
}
\references{
  Binder, D. A. (1978) Bayesian cluster analysis.  \emph{Biometrika},
  \bold{65}, 31--38.

  Wade, S. and Ghahramani, Z. (2018) Bayesian cluster analysis: point
  estimation and credible balls.  \emph{Bayesian Analysis}, \bold{13},
  559--626.
}
\seealso{\code{\link{dpmix}}, \code{\link{plot.dpmix}} (\code{type =
  "clusters"}), \code{\link{predict.dpmix}} (\code{type = "cluster"}) for
  the groups of new observations.}
\examples{
speed <- MASS::galaxies / 1000   # velocities in 1000 km/s
set.seed(1)
fit <- dpmix(speed, chains = 2, cores = 1)
part <- clusters(fit)
part
table(part$label)
part$groups[, c("group", "size", "mean", "sd")]

# co-clustering of the five slowest galaxies (here every unit is one value)
round(part$coclustering[1:5, 1:5], 2)

# Binder's loss splits the central galaxies further
clusters(fit, loss = "binder")
}
\keyword{cluster}
