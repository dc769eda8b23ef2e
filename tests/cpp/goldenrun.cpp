// Whole runs of both samplers on deterministic variates, every output printed
// as a hex float.  The output depends only on the order of the core's arithmetic,
// so builds for different targets (say -march=haswell, where the compiler may
// fuse a multiply and an add) must print the same bytes.
#include "fpcontract.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "fakevariates.h"
#include "runsampler.h"

namespace {

struct setting {
  const char* name;
  quenfold::model which;
  int k0;
  double alpha;
  double a0;
  double b0;
  double m0;
  double kappa0;
  double aalpha;
  double balpha;
  double minvar;
  int upalpha;
  int niter;
  int nsave;
  std::uint64_t seed;
  quenfold::kernelkind kernel = quenfold::kernelkind::locationscale;
  int nsplitmerge = 0;
};

// Three normal components, drawn from the fakes' own generator.
std::vector<double> simulated(int n) {
  const double means[3] = {-2.0, 0.5, 3.5};
  const double sds[3] = {0.4, 0.8, 0.3};
  fake::fallbackfn gen = fake::pseudorandom(20240601u);
  std::vector<double> x;
  // The components take turns by index, so 200 values split 67, 67 and 66, and neighbours come
  // from different components.
  for (int i = 0; i < n; ++i) x.push_back(gen(fake::op::rnorm, means[i % 3], sds[i % 3]));
  return x;
}

// Keeps the sampler's console text on one output line. Backslashes pass through undoubled, so the
// result is for comparing, not for turning back into the original.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

void run(const setting& s, const std::vector<double>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<int> lab;
  for (int i = 0; i < n; ++i) lab.push_back(i % s.k0);
  std::vector<int> csize(static_cast<std::size_t>(s.k0), 0);
  for (int l : lab) ++csize[static_cast<std::size_t>(l)];
  const int kmax = n;
  const int rows = s.nsave < 0 || s.nsave > s.niter ? s.niter : s.nsave;
  const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(kmax);
  std::vector<int> nclout(static_cast<std::size_t>(rows), -1);
  std::vector<double> wout(cells, -1.0), muout(cells, -1.0), s2out(cells, -1.0);
  int nsave = s.nsave;
  quenfold::runargs a;
  a.which = s.which;
  a.x = x.data();
  a.n = n;
  a.lab = lab.data();
  a.csize = csize.data();
  a.k0 = s.k0;
  a.alpha = s.alpha;
  a.a0 = s.a0;
  a.b0 = s.b0;
  a.m0 = s.m0;
  a.kappa0 = s.kappa0;
  a.aalpha = s.aalpha;
  a.balpha = s.balpha;
  a.minvar = s.minvar;
  a.upalpha = s.upalpha;
  a.niter = s.niter;
  a.nsave = s.nsave;
  a.nsaveout = &nsave;
  a.kernel = s.kernel;
  a.nsplitmerge = s.nsplitmerge;
  quenfold::recorder rec;
  rec.kmax = kmax;
  rec.nclout = nclout.data();
  rec.wout = wout.data();
  rec.muout = muout.data();
  rec.s2out = s2out.data();
  fake::reset();
  fake::setfallback(fake::pseudorandom(s.seed));
  std::ostringstream console;
  quenfold::SamplerState st;
  quenfold::runchain(a, st, rec, console, quenfold::interruptcheck());

  std::printf("run %s\n", s.name);
  std::printf("console %s\n", escaped(console.str()).c_str());
  std::printf("nsave %d draws %zu\n", nsave, fake::log().size());
  for (int r = 0; r < rows; ++r) {
    const int ncl = nclout[static_cast<std::size_t>(r)];
    std::printf("%d %d:", r, ncl);
    for (int j = 0; j < ncl; ++j) {
      const std::size_t c = static_cast<std::size_t>(r * kmax + j);
      std::printf(" %a %a %a", wout[c], muout[c], s2out[c]);
    }
    std::printf("\n");
  }
  fake::reset();
}

}  // namespace

int main() {
  const quenfold::model gibbs = quenfold::model::gibbsdpm, exact = quenfold::model::exact;
  const std::vector<double> x = simulated(200);
  std::printf("data");
  for (double v : x) std::printf(" %a", v);
  std::printf("\n");
  const setting settings[] = {
      {"onestart-upalpha", gibbs, 1, 1.0, 2.0, 1.0, 0.0, 1.0, 2.0, 4.0, 0.01, 1, 250, 50, 11u},
      {"fourstart-fixedalpha", gibbs, 4, 0.5, 1.0, 0.5, 0.0, 1.0, 1.0, 1.0, 0.01, 0, 200, 200,
       22u},
      {"tenstart-upalpha-minvar", gibbs, 10, 3.0, 0.5, 2.0, 0.0, 1.0, 0.5, 0.5, 0.5, 1, 150, -1,
       33u},
      {"exact-onestart-upalpha", exact, 1, 1.0, 2.0, 0.2, 0.0, 0.1, 2.0, 4.0, 0.0, 1, 250, 50,
       44u},
      {"exact-fourstart-minvar", exact, 4, 0.5, 1.5, 0.5, 0.3, 0.5, 1.0, 1.0, 0.05, 0, 150, 150,
       55u},
      {"location-onestart-upalpha-splitmerge", exact, 1, 1.0, 2.0, 0.2, 0.0, 0.1, 2.0, 4.0, 0.0,
       1, 200, 50, 66u, quenfold::kernelkind::location, 3},
      {"location-fourstart-minvar", exact, 4, 0.5, 1.5, 0.5, 0.3, 0.5, 1.0, 1.0, 0.05, 0, 120,
       120, 77u, quenfold::kernelkind::location, 0},
  };
  try {
    for (const setting& s : settings) run(s, x);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "goldenrun: %s\n", e.what());
    return 1;
  }
  return 0;
}
