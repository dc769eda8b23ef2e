// R vectors and named lists made from the core's standard containers, for
// the .Call entry points.  They allocate R memory, so they run on R's thread
// only; the caller protects what they return.
#ifndef QUENFOLD_RVECTORS_H
#define QUENFOLD_RVECTORS_H

#include "fpcontract.h"

#include <cstring>
#include <vector>

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

namespace quenfold {

inline SEXP realvector(const std::vector<double>& v) {
  SEXP out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
  if (!v.empty()) std::memcpy(REAL(out), v.data(), v.size() * sizeof(double));
  return out;
}

inline SEXP intvector(const std::vector<int>& v) {
  SEXP out = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size()));
  if (!v.empty()) std::memcpy(INTEGER(out), v.data(), v.size() * sizeof(int));
  return out;
}

// A list of len elements named names[0 .. len - 1], all NULL.
inline SEXP namedlist(int len, const char** names) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, len));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, len));
  for (int j = 0; j < len; ++j) SET_STRING_ELT(nm, j, Rf_mkChar(names[j]));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  UNPROTECT(2);
  return out;
}

}  // namespace quenfold

#endif
