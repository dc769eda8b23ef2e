// Which of the iterations a run records it keeps: of the last nsave
// iterations (positions 0 .. nsave - 1 among them), those at first, first +
// every, first + 2 every, ...  The default keeps them all; thinning keeps
// every `every`-th from `first` on, so that a long thinned run never holds
// the draws it drops.
#ifndef QUENFOLD_KEPTDRAWS_H
#define QUENFOLD_KEPTDRAWS_H

#include "fpcontract.h"

namespace quenfold {

struct keptdraws {
  int first = 0;
  int every = 1;

  bool keeps(int position) const {
    return position >= first && (position - first) % every == 0;
  }
  // How many of nsave recorded positions are kept.
  int count(int nsave) const { return nsave > first ? (nsave - first - 1) / every + 1 : 0; }
};

}  // namespace quenfold

#endif
