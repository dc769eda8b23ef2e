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
     level = 0.9, n = 512, breaks = "FD", at = NULL, partition = NULL,
     col = NULL, lwd = NULL, lty = NULL, main = NULL, xlab = NULL,
     ylab = NULL, legend = TRUE, ...)
}
\arguments{
  \item{x}{a fit made by \code{\link{dpmix}}.}
  \item{type}{what to draw:
    \describe{
      \item{\code{"density"}}{a histogram of the data, the posterior mean
        density and its pointwise credible band.  When a few observations
        (at most 1 \%) lie beyond ten interquartile ranges from the median
        and showing them would squeeze the rest into a quarter of the width,
        the plot shows the rest and names in its top margin how many it left
        out of view (and their values, up to three).  Censored
        observations, whose values are only bounds, are left out of the
        bars (which hold the share of all observations they show), and the
        top margin says how many;}
      \item{\code{"k"}}{a bar plot of the posterior probabilities of the
        number of clusters \eqn{K};}
      \item{\code{"trace"}}{two panels with one line per chain: \eqn{K} and
        the mixture density at the point \code{at} for every kept draw,
        against the iteration each draw was kept at (\code{nburn + thin},
        \code{nburn + 2 thin}, ..., also after \code{\link{extend}}).
        Neither depends on how the clusters are labelled, so the chains can
        be compared directly;}
      \item{\code{"clusters"}}{each observation at its value against the
        probability of its assigned group, coloured by group, with the group
        boundaries (dotted) and a rug per group.}
    }}
  \item{level}{coverage of the pointwise band; \code{NULL} draws no band.}
  \item{n}{number of evenly spaced grid points of the density, to which
    finer ones are added about narrow peaks (see \code{\link{density.dpmix}}).}
  \item{breaks}{the histogram's breaks, as \code{\link{hist}} takes them:
    by default the rule of Freedman and Diaconis, which follows the spread
    of the data and the sample size.  A rule by name or a number of bins is
    applied to the observations in view, with at most 200 bins.}
  \item{at}{for \code{"trace"}, the point at which the density is traced;
    default the median of the data.}
  \item{partition}{for \code{"clusters"}, a result of
    \code{\link{clusters}} for this fit (for instance with another loss);
    \code{NULL} uses \code{clusters(x)}, searched once per fit and kept
    for later calls.}
  \item{col, lwd, lty}{colours, line widths and line types of what is
    drawn: the density curve (its band takes a transparent version of
    \code{col}), the bars of \code{"k"} (\code{col}, \code{lwd}), one per
    chain for \code{"trace"}, or one colour per group for
    \code{"clusters"}.  By default the colours of Okabe and Ito (2008),
    which people with the common forms of colour blindness tell apart; from
    the ninth chain or group on the colours repeat with another line type
    or point symbol.}
  \item{main, xlab, ylab}{titles.  The default \code{xlab} of the data axis
    is the name of the data given to \code{dpmix()} when that was a plain
    variable name (\code{fit$xname}), and \code{"x"} otherwise (for
    instance under \code{lapply()}).  For \code{"trace"},
    \code{ylab} may hold two labels, one per panel.}
  \item{legend}{draw a legend: the curve, band and histogram for
    \code{"density"}, the chains for \code{"trace"} (when there are several),
    the groups with their sizes for \code{"clusters"}.  The legends of
    \code{"trace"} and \code{"clusters"} sit above the plot region, so
    they never hide data.}
  \item{...}{further graphical parameters, for the plot frame (axes and
    titles): for instance \code{xlim}, \code{ylim}, \code{las},
    \code{cex.axis}, \code{cex.lab}, \code{bty}; \code{pch} and \code{cex}
    for the points of \code{"clusters"}; for \code{"k"}, arguments of
    \code{\link{barplot}} such as \code{border} or \code{names.arg}.  For
    \code{"density"}, \code{xlim} also sets the range of the density grid.}
}
\details{
  \code{"trace"} draws two panels and restores the graphical parameters
  afterwards, so it takes a whole page; the other types draw into the
  current figure region and work inside \code{par(mfrow = ...)} layouts.
}
\value{
  Invisibly, what was drawn:
  \describe{
    \item{\code{"density"}}{a data frame with the grid \code{x}, the
      posterior \code{mean} density and the band's \code{lower} and
      \code{upper} limits, with the histogram (of class \code{"histogram"})
      as attribute \code{"histogram"} (of the observations in view, its
      densities scaled by their share of all observations, so that bars
      and curve hold the same mass) and the observations left out of view
      as attribute \code{"out_of_view"};}
    \item{\code{"k"}}{the posterior probabilities of \eqn{K}, named by
      \eqn{K};}
    \item{\code{"trace"}}{one matrix per chain with a row per kept draw
      (named by its iteration) and the columns \code{K}, \code{loglik} and
      the density at \code{at};}
    \item{\code{"clusters"}}{the partition, as returned by
      \code{\link{clusters}}.}
  }
}
\references{
  Freedman, D. and Diaconis, P. (1981) On the histogram as a density
  estimator: \eqn{L_2} theory.  \emph{Zeitschrift für
  Wahrscheinlichkeitstheorie und verwandte Gebiete}, \bold{57}, 453--476.

  Okabe, M. and Ito, K. (2008) Color Universal Design (CUD): how to make
  figures and presentations that are friendly to colorblind people.
}
\seealso{\code{\link{dpmix}}, \code{\link{density.dpmix}},
  \code{\link{clusters}}, \code{\link{summary.dpmix}}.}
\examples{
speed <- MASS::galaxies / 1000   # velocities in 1000 km/s
set.seed(1)
fit <- dpmix(speed, chains = 2, cores = 1)

# the density, with the band and the histogram; the values drawn come back
drawn <- plot(fit, xlab = "velocity (1000 km/s)", las = 1)
drawn[which.max(drawn$mean), ]                # the highest point of the curve
length(attr(drawn, "histogram")$counts)       # Freedman-Diaconis bins

# graphical parameters reach the bars
plot(fit, type = "k", col = "grey40", border = "white")

# K and the density at 20 per chain, with a legend of the chains
traced <- plot(fit, type = "trace", at = 20)
sapply(traced, function(m) mean(m[, "K"]))

# the point partition, one colour per group
part <- plot(fit, type = "clusters", xlab = "velocity (1000 km/s)")
part$sizes
}
\keyword{hplot}
