#include "fpcontract.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures.h"
#include "samplerstate.h"

namespace {

using quenfold::SamplerState;

const double untouched = -7.0;

// Two rows of kmax slots, all holding the sentinel.
struct outputs {
  explicit outputs(int kmax)
      : nclout(2, -7),
        wout(static_cast<std::size_t>(2 * kmax), untouched),
        muout(wout),
        s2out(wout) {}
  std::vector<int> nclout;
  std::vector<double> wout, muout, s2out;
  void record(const SamplerState& st, int t, int nburn, int kmax) {
    quenfold::recorditeration(st, t, nburn, kmax, nclout.data(), wout.data(), muout.data(),
                              s2out.data());
  }
  bool allsentinel() const {
    for (int v : nclout)
      if (v != -7) return false;
    for (const std::vector<double>* a : {&wout, &muout, &s2out})
      for (double v : *a)
        if (v != untouched) return false;
    return true;
  }
};

// Clusters labelled 0 and 4, kmax = 3.
SamplerState labelszeroandfour() {
  return qtest::statefrom({0.0, 1.0, 2.0, 3.0, 4.0}, {4, 0, 4, 4, 0}, {{0, 1.5}, {4, -2.5}},
                          {{0, 0.25}, {4, 2.0}});
}

// Row t - nburn holds the clusters in label order in slots 0 and 1; slot 2
// and the other row keep what the caller put there.
TEST(recorditeration, layoutbyposition) {
  SamplerState st = labelszeroandfour();
  outputs out(3);
  out.record(st, 5, 4, 3);
  EXPECT_EQ(out.nclout, (std::vector<int>{-7, 2}));
  EXPECT_EQ(out.wout, (std::vector<double>{untouched, untouched, untouched, 2.0 / 5.0,
                                           3.0 / 5.0, untouched}));
  EXPECT_EQ(out.muout,
            (std::vector<double>{untouched, untouched, untouched, 1.5, -2.5, untouched}));
  EXPECT_EQ(out.s2out,
            (std::vector<double>{untouched, untouched, untouched, 0.25, 2.0, untouched}));
}

TEST(recorditeration, burninwritesnothing) {
  SamplerState st = labelszeroandfour();
  outputs out(3);
  out.record(st, 3, 4, 3);
  EXPECT_TRUE(out.allsentinel());
}

TEST(recorditeration, kmaxequaltoclustersfillsrow) {
  SamplerState st = labelszeroandfour();
  outputs out(2);
  out.record(st, 0, 0, 2);
  EXPECT_EQ(out.nclout, (std::vector<int>{2, -7}));
  EXPECT_EQ(out.muout, (std::vector<double>{1.5, -2.5, untouched, untouched}));
}

// More clusters than kmax: the row is not written at all.
TEST(recorditeration, kmaxexceededwritesnothing) {
  SamplerState st = labelszeroandfour();
  outputs out(1);
  try {
    out.record(st, 5, 4, 1);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "iteration 5 has 2 clusters, more than kmax = 1; increase 'kmax'");
  }
  EXPECT_TRUE(out.allsentinel());
}

// A compact draw holds its K, its alpha and K values each of weight, mean and
// variance, with the values of a row; draws follow each other.
TEST(recordcompact, appendsonedraw) {
  SamplerState st = labelszeroandfour();
  st.alpha = 0.75;
  quenfold::compactdraws d;
  quenfold::recordcompact(st, d);
  quenfold::recordcompact(st, d);
  EXPECT_EQ(d.ncl, (std::vector<int>{2, 2}));
  EXPECT_EQ(d.alpha, (std::vector<double>{0.75, 0.75}));
  EXPECT_EQ(d.w, (std::vector<double>{2.0 / 5.0, 3.0 / 5.0, 2.0 / 5.0, 3.0 / 5.0}));
  EXPECT_EQ(d.mu, (std::vector<double>{1.5, -2.5, 1.5, -2.5}));
  EXPECT_EQ(d.s2, (std::vector<double>{0.25, 2.0, 0.25, 2.0}));
}

}  // namespace
