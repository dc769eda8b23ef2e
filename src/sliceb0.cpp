#include "fpcontract.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "sampleb0.h"
#include "slicesampler.h"

namespace quenfold {

// b0 given the labels, with every cluster's parameters integrated out: the
// conditional of the sequential sampler from the label summaries of the
// occupied labels (ascending), drawn by the same slice sampler with the
// main stream's uniforms.
void slicedrawb0(slicechain& ch, const slicesettings& set) {
  const labelstats& st = ch.stats;
  std::vector<double> count, mean, ss;
  for (std::size_t j = 0; j < st.count.size(); ++j) {
    const double nk = st.count[j];
    if (!(nk > 0.0)) continue;
    count.push_back(nk);
    mean.push_back(st.shift[j] + st.dsum[j] / nk);
    const double s = st.dsq[j] - (st.dsum[j] * st.dsum[j]) / nk;
    ss.push_back(s > 0.0 ? s : 0.0);
  }
  b0conditional c;
  if (set.b0floor > 0.0) c.tmin = std::log(set.b0floor);
  fillb0conditional(c, count.size(), count.data(), mean.data(), ss.data(), set.prior.m0,
                    set.prior.kappa0, set.prior.a0, set.b0shape, set.b0rate);
  ch.b0 = slicedrawb0(c, ch.b0, [&ch] { return streamuniform(ch.stream); });
}

}  // namespace quenfold
