// The boundary between R and the C++ core, shared by the entry points.
#ifndef QUENFOLD_RBOUNDARY_H
#define QUENFOLD_RBOUNDARY_H

#include "fpcontract.h"

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <new>
#include <ostream>
#include <stdexcept>
#include <streambuf>

#include "runsampler.h"

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Utils.h>

// Every entry point runs the C++ work inside a scope that catches
// everything, so that no exception reaches R and every destructor has run
// before R's error, interrupt or any other long jump is raised.
//
// R calls that may long-jump while C++ objects are alive (the interrupt
// check, the progress callback, console output) run through protectedcall:
// R_UnwindProtect stops the jump at its own frame, a C++ exception (rjump)
// unwinds the C++ frames, and the entry point resumes the jump with
// R_ContinueUnwind once its C++ scope has closed.  The generators of
// variates.cpp do not jump: for arguments outside a distribution's domain
// they return NaN without a warning.
//
// R's generator state is loaded before the run and saved after it on every
// path, so that a run continues the stream of the R session (also in a fresh
// session whose generator has not been seeded yet) and leaves .Random.seed
// advanced past the draws it made.

// R's own interrupt: raises the "interrupt" condition as if the user had
// pressed Ctrl-C outside compiled code.
extern "C" void Rf_onintr(void);

namespace quenfold {
namespace boundary {

// What an argument is, for the message that rejects it: "a vector of type
// double and length 3" for a vector, "NULL", "a function", "an environment",
// or "an object of type X" for anything else.  R's length macros long-jump
// on a non-vector (NULL, a function, an environment), so a message about an
// argument of any type takes its text from here, never from XLENGTH.
struct argumenttext {
  char text[96];
};

inline argumenttext describeargument(SEXP s) {
  argumenttext t;
  switch (TYPEOF(s)) {
    case NILSXP:
      std::snprintf(t.text, sizeof t.text, "NULL");
      break;
    case CLOSXP:
    case BUILTINSXP:
    case SPECIALSXP:
      std::snprintf(t.text, sizeof t.text, "a function");
      break;
    case ENVSXP:
      std::snprintf(t.text, sizeof t.text, "an environment");
      break;
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case STRSXP:
    case VECSXP:
    case RAWSXP:
    case EXPRSXP:
      std::snprintf(t.text, sizeof t.text, "a vector of type %s and length %lld",
                    Rf_type2char(TYPEOF(s)), static_cast<long long>(XLENGTH(s)));
      break;
    default:
      std::snprintf(t.text, sizeof t.text, "an object of type %s", Rf_type2char(TYPEOF(s)));
  }
  return t;
}

// An R long jump stopped by protectedcall; token (of the entry point) holds it.
struct rjump {};

// Runs fn(), which calls R; a long jump out of it throws rjump.
template <typename F>
void protectedcall(SEXP token, F& fn) {
  std::jmp_buf jump;
  if (setjmp(jump)) throw rjump();
  R_UnwindProtect(
      [](void* data) -> SEXP {
        (*static_cast<F*>(data))();
        return R_NilValue;
      },
      &fn,
      [](void* buf, Rboolean jumping) {
        if (jumping) std::longjmp(*static_cast<std::jmp_buf*>(buf), 1);
      },
      &jump, token);
  SETCAR(token, R_NilValue);
}

// R_CheckUserInterrupt raises R's interrupt when one is pending.
inline void checkinterrupt(SEXP token) {
  auto fn = [] { R_CheckUserInterrupt(); };
  protectedcall(token, fn);
}

// An unbuffered stream buffer over R's console: every write is an Rprintf
// followed by R_FlushConsole.  The stream over it must have badbit in its
// exceptions() so that an rjump from a write reaches the entry point.
class rconsolebuf : public std::streambuf {
 public:
  explicit rconsolebuf(SEXP token) : token_(token) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize count) override {
    write(s, count);
    return count;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    write(&ch, 1);
    return c;
  }
  int sync() override {
    auto fn = [] { R_FlushConsole(); };
    protectedcall(token_, fn);
    return 0;
  }

 private:
  void write(const char* s, std::streamsize count) {
    auto fn = [s, count] {
      Rprintf("%.*s", static_cast<int>(count), s);
      R_FlushConsole();
    };
    protectedcall(token_, fn);
  }
  SEXP token_;
};

// How the C++ work of an entry point ended.
enum class outcome { done, interrupted, jumped, failed, rejected, nostorage };

// Runs body() and turns whatever it throws into an outcome and a message in
// buf.
template <typename Body>
outcome guarded(const char* routine, char* buf, std::size_t len, Body body) {
  try {
    return body() ? outcome::done : outcome::interrupted;
  } catch (const rjump&) {
    return outcome::jumped;
  } catch (const quenfold::argumenterror& e) {
    std::snprintf(buf, len, "%s: %s", routine, e.what());
    return outcome::rejected;
  } catch (const std::bad_alloc&) {
    std::snprintf(buf, len, "%s: cannot obtain working storage for the run", routine);
    return outcome::nostorage;
  } catch (const std::length_error& e) {
    std::snprintf(buf, len, "%s: cannot obtain working storage for the run (%s)", routine,
                  e.what());
    return outcome::nostorage;
  } catch (const std::exception& e) {
    std::snprintf(buf, len, "%s: %s", routine, e.what());
  } catch (...) {
    std::snprintf(buf, len, "%s: unknown failure in the sampler", routine);
  }
  return outcome::failed;
}

// Called with no C++ object alive: saves R's generator state, then resumes
// a stopped long jump or raises R's interrupt when the run was interrupted.
// Returns for the other outcomes.
inline void finishjumps(outcome result, SEXP token) {
  PutRNGstate();
  if (result == outcome::jumped) R_ContinueUnwind(token);
  if (result == outcome::interrupted) Rf_onintr();
}

}  // namespace boundary
}  // namespace quenfold

#endif
