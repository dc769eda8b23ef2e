// Included first by every C++ file of the sampler core, before any other header.
//
// The sampler's results are defined bit for bit by the order in which its
// floating-point operations are evaluated.  Contracting a multiply and an add
// into one fused multiply-add (which GCC does by default in GNU modes whenever
// the target has FMA, e.g. under -march=haswell) rounds once instead of twice
// and changes the bits.  Contraction is switched off here, in the sources, so
// that every build of the core gives the same numbers whatever the flags.
#ifndef QUENFOLD_FPCONTRACT_H
#define QUENFOLD_FPCONTRACT_H

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
