#include "fpcontract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "parameterproposal.h"
#include "slicesampler.h"

namespace quenfold {

namespace {

using namespace proposal;

// A chunk's share of a pass over the members of a proposal: the sum of
// their terms and, per side, the count, the sums of x - shift and its
// square, and the least next-iteration uniform.
struct membersums {
  double sum;
  double count[2];
  double dsum[2];
  double dsq[2];
  double umin[2];
};

void clear(membersums& c) {
  c.sum = 0.0;
  for (int s = 0; s < 2; ++s) {
    c.count[s] = 0.0;
    c.dsum[s] = 0.0;
    c.dsq[s] = 0.0;
    c.umin[s] = 1.0;
  }
}

membersums total(const std::vector<membersums>& parts) {
  membersums t;
  clear(t);
  for (const membersums& c : parts) {
    t.sum += c.sum;
    for (int s = 0; s < 2; ++s) {
      t.count[s] += c.count[s];
      t.dsum[s] += c.dsum[s];
      t.dsq[s] += c.dsq[s];
      t.umin[s] = std::min(t.umin[s], c.umin[s]);
    }
  }
  return t;
}

void setside(labelstats& st, std::size_t j, const membersums& t, int s, double shift) {
  setlabelstats(st, j, t.count[s], shift, t.dsum[s], t.dsq[s], t.umin[s]);
}

// The working state of the proposals: the occupied labels (ascending) and,
// by label, their place among them and their parameters.
struct clustertable {
  std::vector<int> labels;
  std::vector<int> position;
  std::vector<double> mean;
  std::vector<double> variance;
};

void index(clustertable& ct, const labelstats& st) {
  const std::size_t top = st.count.size();
  ct.labels.clear();
  ct.position.assign(top + 1, -1);
  if (ct.mean.size() < top + 1) {
    ct.mean.resize(top + 1, 0.0);
    ct.variance.resize(top + 1, 1.0);
  }
  for (std::size_t j = 0; j < top; ++j) {
    if (!(st.count[j] > 0.0)) continue;
    ct.position[j] = static_cast<int>(ct.labels.size());
    ct.labels.push_back(static_cast<int>(j));
  }
}

clusterview viewof(const clustertable& ct) {
  return clusterview{ct.labels, ct.mean, ct.variance, ct.position};
}

// The labels a split may give its new cluster: the empty labels below the
// top and the top itself.
std::size_t freecount(const std::vector<double>& count) {
  std::size_t e = 1;
  for (double c : count)
    if (c == 0.0) ++e;
  return e;
}

int freelabel(const std::vector<double>& count, std::size_t pick) {
  for (std::size_t j = 0; j < count.size(); ++j)
    if (count[j] == 0.0 && pick-- == 0) return static_cast<int>(j);
  return static_cast<int>(count.size());
}

// The counts by label of the state that merges label drop into keep, its
// trailing empty labels dropped; false when drop is then above the top, so
// that no split of that state gives it back.
bool mergedcounts(const std::vector<double>& count, int keep, int drop,
                  std::vector<double>& after) {
  after = count;
  after[static_cast<std::size_t>(keep)] += after[static_cast<std::size_t>(drop)];
  after[static_cast<std::size_t>(drop)] = 0.0;
  while (!after.empty() && after.back() == 0.0) after.pop_back();
  return static_cast<std::size_t>(drop) <= after.size();
}

struct movecontext {
  const double* x;
  slicechain& ch;
  const nigprior& pr;
  const double* unext;
  slicemembers& mem;
  workerpool& pool;
  clustertable ct;
  std::vector<membersums> parts;
  std::vector<char> side;
  std::vector<double> after;
  std::vector<double> kern;
  std::uint64_t pass = 0;
  int changed[2] = {-1, -1};  // the labels an accepted move changed
};

double stickprior(const slicechain& ch, const std::vector<double>& count) {
  return ch.discount > 0.0 ? logstickprior(count, ch.alpha, ch.discount)
                           : logstickprior(count, ch.alpha);
}

// One parallel pass over the members of labels a and then b (a alone when b
// < 0), chunk by chunk: softplus(odds(x)) + extra(x) is added to the sum;
// with sides, the member takes side 1 when its chunk's next uniform lies
// below 1 / (1 + exp(-odds(x))) (and its side goes to c.side), else side 0;
// without, every member counts on side 0.  Deviations are taken from shift.
template <class Odds, class Extra>
membersums memberpass(movecontext& c, int a, int b, double shift, bool sides, Odds odds,
                      Extra extra) {
  const std::vector<int>& first = c.mem.of[static_cast<std::size_t>(a)];
  const std::vector<int>* second =
      b >= 0 ? &c.mem.of[static_cast<std::size_t>(b)] : nullptr;
  const std::size_t na = first.size();
  const std::size_t m = na + (second != nullptr ? second->size() : 0);
  const std::size_t nc = chunkcount(m);
  c.parts.resize(nc);
  if (sides) c.side.resize(m);
  const std::uint32_t k0 = c.ch.stream.k0, k1 = c.ch.stream.k1;
  const std::uint64_t pass = c.pass;
  const double* x = c.x;
  const double* unext = c.unext;
  char* sidedata = c.side.data();
  std::vector<membersums>& parts = c.parts;
  runpass(c.pool, nc, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t k = lo; k < hi; ++k) {
      membersums& cs = parts[k];
      clear(cs);
      blockstream g = makeblockstream(k0, k1, pass, static_cast<std::uint32_t>(k));
      const std::size_t end = std::min(m, (k + 1) * chunkmembers);
      for (std::size_t t = k * chunkmembers; t < end; ++t) {
        const std::size_t i =
            static_cast<std::size_t>(t < na ? first[t] : (*second)[t - na]);
        const double xi = x[i];
        double chance;
        cs.sum += softpluschance(odds(xi), chance) + extra(xi);
        int s = 0;
        if (sides) {
          s = blockuniform(g) < chance ? 1 : 0;
          sidedata[t] = static_cast<char>(s);
        }
        const double d = xi - shift;
        cs.count[s] += 1.0;
        cs.dsum[s] += d;
        cs.dsq[s] += d * d;
        if (unext[i] < cs.umin[s]) cs.umin[s] = unext[i];
      }
    }
  });
  return total(parts);
}

// Moves the members of label c on side `moved` (c.side, in the order of
// the last pass) to label e.
void applysplit(movecontext& c, int from, int e, char moved) {
  std::vector<int>& set = c.mem.of[static_cast<std::size_t>(from)];
  std::vector<int> stay, move;
  stay.reserve(set.size());
  for (std::size_t t = 0; t < set.size(); ++t) {
    if (c.side[t] == moved) {
      move.push_back(set[t]);
      c.ch.labels[static_cast<std::size_t>(set[t])] = e;
    } else {
      stay.push_back(set[t]);
    }
  }
  set.swap(stay);
  c.mem.of[static_cast<std::size_t>(e)].swap(move);
}

// Moves every member of drop to keep.
void applymerge(movecontext& c, int keep, int drop) {
  std::vector<int>& a = c.mem.of[static_cast<std::size_t>(keep)];
  std::vector<int>& b = c.mem.of[static_cast<std::size_t>(drop)];
  for (int o : b) c.ch.labels[static_cast<std::size_t>(o)] = keep;
  std::vector<int> merged(a.size() + b.size());
  std::merge(a.begin(), a.end(), b.begin(), b.end(), merged.begin());
  a.swap(merged);
  b.clear();
}

void setparams(clustertable& ct, int j, double mu, double v) {
  const std::size_t u = static_cast<std::size_t>(j);
  if (ct.mean.size() <= u) {
    ct.mean.resize(u + 1, 0.0);
    ct.variance.resize(u + 1, 1.0);
  }
  ct.mean[u] = mu;
  ct.variance[u] = v;
}

int pickcluster(movecontext& c) {
  return c.ct.labels[pickposition(streamuniform(c.ch.stream), c.ct.labels.size())];
}

bool keepsplit(movecontext& c) {
  labelstats& st = c.ch.stats;
  mainstream& ms = c.ch.stream;
  const std::size_t k = c.ct.labels.size();
  const int b = pickcluster(c);
  const std::size_t ub = static_cast<std::size_t>(b);
  const int n = static_cast<int>(st.count[ub]);
  if (n < 2) return false;
  const double mub = c.ct.mean[ub], vb = c.ct.variance[ub];
  const double scale = streamuniform(ms) < 0.5 ? narrowscale : widescale;
  const double mus = mub + std::sqrt(vb) * (scale * streamnormal(ms));
  const double vs = vb * std::exp(logscalesd * streamnormal(ms));
  const double rho = weightfrom(streamuniform(ms), halfwidthof(n));
  const std::size_t nfree = freecount(st.count);
  const int e = freelabel(st.count, pickposition(streamuniform(ms), nfree));
  const double logu = std::log(streamuniform(ms));
  if (!(rho > 0.0 && rho < 1.0) || !(vs > 0.0) || !std::isfinite(vs)) return false;
  const mixture m = mixtureof(rho, mus, vs, mub, vb);
  const membersums t = memberpass(
      c, b, -1, mub, true, [&m](double x) { return logodds(x, m); },
      [](double) { return 0.0; });
  const int ns = static_cast<int>(t.count[1]);
  if (ns == 0 || ns == n) return false;
  const int nb = n - ns;
  c.after = st.count;
  if (c.after.size() <= static_cast<std::size_t>(e))
    c.after.resize(static_cast<std::size_t>(e) + 1, 0.0);
  c.after[ub] = nb;
  c.after[static_cast<std::size_t>(e)] = ns;
  const double sum = t.sum + static_cast<double>(n) * std::log1p(-rho);
  const double logchoice = logmergechoice(viewof(c.ct), -1, false, mus, vs, b, c.kern);
  const double lrho = std::log(rho), l1rho = std::log1p(-rho);
  const double logratio =
      logkeepcommon(c.pr, rho, mus, vs, mub, vb, n, logchoice, static_cast<long>(k)) +
      (stickprior(c.ch, c.after) - stickprior(c.ch, st.count)) +
      (sum - static_cast<double>(ns) * lrho - static_cast<double>(nb) * l1rho) +
      logbetadensity(rho, static_cast<double>(ns), static_cast<double>(nb)) +
      std::log(static_cast<double>(nfree));
  if (!(logu < logratio)) return false;
  applysplit(c, b, e, 1);
  setside(st, ub, t, 0, mub);
  setside(st, static_cast<std::size_t>(e), t, 1, mub);
  setparams(c.ct, e, mus, vs);
  c.changed[0] = b;
  c.changed[1] = e;
  return true;
}

bool keepmerge(movecontext& c) {
  labelstats& st = c.ch.stats;
  mainstream& ms = c.ch.stream;
  const std::size_t k = c.ct.labels.size();
  if (k < 2) return false;
  const int s = pickcluster(c);
  const int b = drawneighbour(viewof(c.ct), s, streamuniform(ms), c.kern);
  const std::size_t us = static_cast<std::size_t>(s), ub = static_cast<std::size_t>(b);
  const int ns = static_cast<int>(st.count[us]), nb = static_cast<int>(st.count[ub]);
  const logbeta lb = streamlogbeta(ms, static_cast<double>(ns), static_cast<double>(nb));
  const double rho = std::exp(lb.logv);
  const double logu = std::log(streamuniform(ms));
  if (!(rho > 0.0 && rho < 1.0)) return false;
  if (!mergedcounts(st.count, b, s, c.after)) return false;
  const double mus = c.ct.mean[us], vs = c.ct.variance[us];
  const double mub = c.ct.mean[ub], vb = c.ct.variance[ub];
  const mixture m = mixtureof(rho, mus, vs, mub, vb);
  const membersums t = memberpass(
      c, s, b, mub, false, [&m](double x) { return logodds(x, m); },
      [](double) { return 0.0; });
  const int n = ns + nb;
  const double sum = t.sum + static_cast<double>(n) * std::log1p(-rho);
  const double logchoice = logmergechoice(viewof(c.ct), s, true, mus, vs, b, c.kern);
  const double lrho = std::log(rho), l1rho = std::log1p(-rho);
  const double logsplit =
      logkeepcommon(c.pr, rho, mus, vs, mub, vb, n, logchoice, static_cast<long>(k - 1)) +
      (stickprior(c.ch, st.count) - stickprior(c.ch, c.after)) +
      (sum - static_cast<double>(ns) * lrho - static_cast<double>(nb) * l1rho) +
      logbetadensity(rho, static_cast<double>(ns), static_cast<double>(nb)) +
      std::log(static_cast<double>(freecount(c.after)));
  if (!(logu < -logsplit)) return false;
  applymerge(c, b, s);
  setside(st, ub, t, 0, mub);
  clearlabelstats(st, us);
  trimlabelstats(st);
  c.changed[0] = b;
  c.changed[1] = s;
  return true;
}

bool matchedsplit(movecontext& c) {
  labelstats& st = c.ch.stats;
  mainstream& ms = c.ch.stream;
  const std::size_t k = c.ct.labels.size();
  const int j = pickcluster(c);
  const std::size_t uj = static_cast<std::size_t>(j);
  const int n = static_cast<int>(st.count[uj]);
  if (n < 2) return false;
  matched m;
  m.mu = c.ct.mean[uj];
  m.v = c.ct.variance[uj];
  m.t = std::fabs(gapscale * streamnormal(ms));
  m.r = ratioscale * streamnormal(ms);
  m.rho = weightfrom(streamuniform(ms), halfwidthof(n));
  const std::size_t nfree = freecount(st.count);
  const int e = freelabel(st.count, pickposition(streamuniform(ms), nfree));
  const double logu = std::log(streamuniform(ms));
  if (!(m.rho > 0.0 && m.rho < 1.0) || !childrenof(m)) return false;
  const matchedterms terms = matchedtermsof(m);
  // Side 1 is child 1, which keeps the label; child 2 takes e.
  const membersums t = memberpass(
      c, j, -1, m.mu, true, [&terms](double x) { return matchedlogodds(x, terms); },
      [&terms](double x) { return matchedextra(x, terms); });
  const int n1 = static_cast<int>(t.count[1]);
  if (n1 == 0 || n1 == n) return false;
  const int n2 = n - n1;
  c.after = st.count;
  if (c.after.size() <= static_cast<std::size_t>(e))
    c.after.resize(static_cast<std::size_t>(e) + 1, 0.0);
  c.after[uj] = n1;
  c.after[static_cast<std::size_t>(e)] = n2;
  const double sum = t.sum + static_cast<double>(n) * std::log1p(-m.rho);
  const double choice = logpairchoice(viewof(c.ct), j, -1, m);
  const double lrho = std::log(m.rho), l1rho = std::log1p(-m.rho);
  const double logratio =
      logmatchedcommon(c.pr, m, n, sum, choice, static_cast<long>(k)) +
      (stickprior(c.ch, c.after) - stickprior(c.ch, st.count)) -
      (static_cast<double>(n1) * lrho + static_cast<double>(n2) * l1rho) +
      logbetadensity(m.rho, static_cast<double>(n1), static_cast<double>(n2)) +
      std::log(static_cast<double>(nfree));
  if (!(logu < logratio)) return false;
  applysplit(c, j, e, 0);
  setside(st, uj, t, 1, m.mu);
  setside(st, static_cast<std::size_t>(e), t, 0, m.mu);
  setparams(c.ct, j, m.mu1, m.v1);
  setparams(c.ct, e, m.mu2, m.v2);
  c.changed[0] = j;
  c.changed[1] = e;
  return true;
}

bool matchedmerge(movecontext& c) {
  labelstats& st = c.ch.stats;
  mainstream& ms = c.ch.stream;
  const std::size_t k = c.ct.labels.size();
  if (k < 2) return false;
  const int a = pickcluster(c);
  const int b = drawneighbour(viewof(c.ct), a, streamuniform(ms), c.kern);
  // Child 1 is the one of smaller mean; the merged cluster takes its label.
  const bool afirst =
      c.ct.mean[static_cast<std::size_t>(a)] < c.ct.mean[static_cast<std::size_t>(b)];
  const int c1 = afirst ? a : b, c2 = afirst ? b : a;
  const std::size_t u1 = static_cast<std::size_t>(c1), u2 = static_cast<std::size_t>(c2);
  const int n1 = static_cast<int>(st.count[u1]), n2 = static_cast<int>(st.count[u2]);
  matched m;
  const logbeta lb = streamlogbeta(ms, static_cast<double>(n1), static_cast<double>(n2));
  m.rho = std::exp(lb.logv);
  const double logu = std::log(streamuniform(ms));
  if (!(m.rho > 0.0 && m.rho < 1.0)) return false;
  m.mu1 = c.ct.mean[u1];
  m.v1 = c.ct.variance[u1];
  m.mu2 = c.ct.mean[u2];
  m.v2 = c.ct.variance[u2];
  mergedof(m);
  if (!(m.u1 < 1.0) || !(m.v > 0.0)) return false;
  if (!mergedcounts(st.count, c1, c2, c.after)) return false;
  const matchedterms terms = matchedtermsof(m);
  const membersums t = memberpass(
      c, c1, c2, m.mu, false, [&terms](double x) { return matchedlogodds(x, terms); },
      [&terms](double x) { return matchedextra(x, terms); });
  const int n = n1 + n2;
  const double sum = t.sum + static_cast<double>(n) * std::log1p(-m.rho);
  const double choice = logpairchoice(viewof(c.ct), c1, c2, m);
  const double lrho = std::log(m.rho), l1rho = std::log1p(-m.rho);
  const double logsplit =
      logmatchedcommon(c.pr, m, n, sum, choice, static_cast<long>(k - 1)) +
      (stickprior(c.ch, st.count) - stickprior(c.ch, c.after)) -
      (static_cast<double>(n1) * lrho + static_cast<double>(n2) * l1rho) +
      logbetadensity(m.rho, static_cast<double>(n1), static_cast<double>(n2)) +
      std::log(static_cast<double>(freecount(c.after)));
  if (!(logu < -logsplit)) return false;
  applymerge(c, c1, c2);
  setside(st, u1, t, 0, m.mu);
  clearlabelstats(st, u2);
  trimlabelstats(st);
  setparams(c.ct, c1, m.mu, m.v);
  c.changed[0] = c1;
  c.changed[1] = c2;
  return true;
}

}  // namespace

int sliceparametermoves(const double* x, slicechain& ch, const slicesettings& set,
                        int nprop, const double* unext, slicemembers& mem,
                        bool memberscurrent, workerpool& pool,
                        std::vector<int>& touched) {
  if (nprop <= 0) return 0;
  labelstats& st = ch.stats;
  if (!memberscurrent) buildmembers(ch.labels, st.count.size(), mem);
  movecontext c{x, ch, set.prior, unext, mem, pool, {}, {}, {}, {}, {}, 0};
  index(c.ct, st);
  // The parameters of every cluster from their conditional given the
  // allocation, ascending labels.
  {
    sticktable drawn;
    redrawlabels(ch, set, c.ct.labels, drawn);
    for (int l : c.ct.labels) {
      const std::size_t u = static_cast<std::size_t>(l);
      c.ct.mean[u] = drawn.mean[u];
      c.ct.variance[u] = drawn.variance[u];
    }
  }
  int accepted = 0;
  for (int p = 0; p < nprop; ++p) {
    // room for a split's new label (at most the top)
    if (mem.of.size() < st.count.size() + 1) mem.of.resize(st.count.size() + 1);
    c.pass = (std::uint64_t{3} << 62) | (ch.iteration << 8) |
             static_cast<std::uint64_t>(p & 0xff);
    const double u = streamuniform(ch.stream);
    const bool done = u < 0.25   ? keepsplit(c)
                      : u < 0.5  ? keepmerge(c)
                      : u < 0.75 ? matchedsplit(c)
                                 : matchedmerge(c);
    if (!done) continue;
    ++accepted;
    index(c.ct, st);
    for (int l : c.changed)
      if (std::find(touched.begin(), touched.end(), l) == touched.end())
        touched.push_back(l);
  }
  std::sort(touched.begin(), touched.end());
  return accepted;
}

}  // namespace quenfold
