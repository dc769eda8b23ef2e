// The boundary between R and the C++ core, shared by the entry points.
#ifndef QUENFOLD_RBOUNDARY_H
#define QUENFOLD_RBOUNDARY_H

#include "fpcontract.h"

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#include "runsampler.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

// The boundary between R and the C++ core.  Every entry point runs the C++
// work inside a scope that catches everything, so that no exception reaches R
// and every destructor has run before R's error or interrupt (which long-jump)
// is raised.  R's generator state is loaded before the run and saved after it
// on every path, so that a run continues the stream of the R session (also in
// a fresh session whose generator has not been seeded yet) and leaves
// .Random.seed advanced past the draws it made.

// R's own interrupt: raises the "interrupt" condition as if the user had
// pressed Ctrl-C outside compiled code.
extern "C" void Rf_onintr(void);

namespace quenfold {
namespace boundary {

inline void checkinterruptfn(void* /*unused*/) { R_CheckUserInterrupt(); }

// R_CheckUserInterrupt long-jumps when an interrupt is pending.
// R_ToplevelExec keeps that jump inside its own C frame and reports it.
inline bool interruptpending() {
  return R_ToplevelExec(checkinterruptfn, nullptr) == FALSE;
}

enum class outcome { done, interrupted, failed };

// Runs body() and turns whatever it throws into a message in buf.
template <typename Body>
outcome guarded(const char* routine, char* buf, std::size_t len, Body body) {
  try {
    return body() ? outcome::done : outcome::interrupted;
  } catch (const quenfold::argumenterror& e) {
    std::snprintf(buf, len, "%s: %s", routine, e.what());
  } catch (const std::bad_alloc&) {
    std::snprintf(buf, len, "%s: cannot obtain working storage for the run", routine);
  } catch (const std::length_error& e) {
    std::snprintf(buf, len, "%s: cannot obtain working storage for the run (%s)", routine,
                  e.what());
  } catch (const std::exception& e) {
    std::snprintf(buf, len, "%s: %s", routine, e.what());
  } catch (...) {
    std::snprintf(buf, len, "%s: unknown failure in the sampler", routine);
  }
  return outcome::failed;
}

// Called with no C++ object alive: saves R's generator state, then raises
// R's error or interrupt when the run did not finish.
inline void finish(outcome result, const char* buf) {
  PutRNGstate();
  if (result == outcome::failed) Rf_error("%s", buf);
  if (result == outcome::interrupted) Rf_onintr();
}

}  // namespace boundary
}  // namespace quenfold

#endif
