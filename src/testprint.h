#ifndef QUENFOLD_TESTPRINT_H
#define QUENFOLD_TESTPRINT_H

#include "fpcontract.h"

#include <ostream>

#include "samplerstate.h"

namespace quenfold {
// Writes a label-to-members table, one line per label, to out.
void printtable(std::ostream& out, const clustertable& table);
}  // namespace quenfold

// Prints a label-to-members table to R's console (gibbsdpmentry.cpp).  The
// argument is a table object of the library's own layout, so this is for C
// and C++ callers only; it is deliberately not registered with R.
extern "C" void testprint(const quenfold::clustertable* table);

#endif
