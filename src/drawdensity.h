// Densities of the mixtures that the kept draws of a chain stand for, at a
// set of points (see drawdensity.cpp).  No R here: summaryentry.cpp holds
// the .Call glue.
#ifndef QUENFOLD_DRAWDENSITY_H
#define QUENFOLD_DRAWDENSITY_H

#include "fpcontract.h"

#include <cstddef>

namespace quenfold {

// The share p0 of every mixture that is not on its own normal components
// goes to a base density: none, a Student t (location loc, scale sc, df
// degrees of freedom) or a normal (mean loc, standard deviation sc).
enum class basedensity { none, studentt, normal };

// G mixtures ("draws"), one after the other: mixture r has ncl[r] normal
// components, whose values follow those of mixture r - 1 in lw, mu and isd,
// and weight p0[r] on the base density.  A component of weight w, mean mu
// and standard deviation sd is given as lw = log(w) - log(sd) - log(2 pi) /
// 2, mu and isd = 1 / sd, so that its density at u is exp(lw - z^2 / 2)
// with z = (u - mu) isd.  loc and sc hold one value for all mixtures (nloc,
// nsc = 1) or one per mixture (G).
struct drawmixtures {
  std::size_t draws = 0;
  const int* ncl = nullptr;
  const double* lw = nullptr;
  const double* mu = nullptr;
  const double* isd = nullptr;
  basedensity base = basedensity::none;
  const double* p0 = nullptr;
  const double* loc = nullptr;
  std::size_t nloc = 1;
  const double* sc = nullptr;
  std::size_t nsc = 1;
  double df = 1.0;
};

// What drawdensity() writes into out:
//   bydraw  the density f_r(u_j) of every mixture at every point, a G x
//           points matrix by columns
//   total   sum over r of f_r(u_j), one per point
//   loglik  sum over j of weight[j] log f_r(u_j), one per mixture
enum class drawresult { bydraw, total, loglik };

// Fills out (G * points, points or G values); returns false when
// interrupted() (checked every few million terms, may be null) said to
// stop, leaving out partly written.  Throws std::bad_alloc when its working
// storage cannot be had.
bool drawdensity(const drawmixtures& m, const double* u, std::size_t points,
                 const double* weight, drawresult what, double* out, bool (*interrupted)());

// The Dirichlet weights of every draw from its gamma variates g: draw r
// has ncl[r] of its clusters and then one of its base measure, the draws
// one after the other.  Each is divided by the draw's total, summed in
// order from zero: p gets the clusters' weights (sum(ncl) values), p0 the
// base measure's (one per draw).
void dirichletweights(const double* g, const int* ncl, std::size_t draws, double* p, double* p0);

}  // namespace quenfold

#endif
