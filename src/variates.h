// The five random-variate operations the sampler draws from.  They are the only
// way the core reaches a random number generator: the package build links
// variates.cpp, which forwards to R's generators, and the C++ unit tests link a
// scripted, recording replacement in their place.
#ifndef QUENFOLD_VARIATES_H
#define QUENFOLD_VARIATES_H

namespace quenfold {

// Gamma variate with the given shape and scale (mean shape * scale).
double rgamma(double shape, double scale);
// Normal variate with the given mean and standard deviation.
double rnorm(double mean, double sd);
// Uniform variate between the bounds.
double runif(double lower, double upper);
// Beta variate with the two shapes.
double rbeta(double a, double b);
// Uniform variate on (0, 1) straight from the base generator.
double unifrand();

}  // namespace quenfold

#endif
