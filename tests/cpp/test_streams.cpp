#include "fpcontract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "streams.h"

namespace {

using quenfold::blockstream;
using quenfold::mainstream;
using quenfold::philoxblock;

// The published known answers of Philox4x32-10 (Salmon et al., 2011):
// counter (4 words), key (2 words), output (4 words).  Matching all three
// fixes the multipliers, the Weyl constants, the order of the key bumps and
// the rounds, the word permutation and the number of rounds.
struct philoxcase {
  std::uint32_t c[4];
  std::uint32_t k[2];
  std::uint32_t out[4];
};

const philoxcase philoxcases[] = {
    {{0u, 0u, 0u, 0u}, {0u, 0u}, {0x6627e8d5u, 0xe169c58du, 0xbc57ac4cu, 0x9b00dbd8u}},
    {{0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu},
     {0xffffffffu, 0xffffffffu},
     {0x408f276du, 0x41c83b0eu, 0xa20bc7c6u, 0x6d5451fdu}},
    {{0x243f6a88u, 0x85a308d3u, 0x13198a2eu, 0x03707344u},
     {0xa4093822u, 0x299f31d0u},
     {0xd16cfe09u, 0x94fdccebu, 0x5001e420u, 0x24126ea1u}},
};

TEST(Streams, PhiloxMatchesThePublishedKnownAnswers) {
  for (const philoxcase& t : philoxcases) {
    const philoxblock b = quenfold::philox(t.c[0], t.c[1], t.c[2], t.c[3], t.k[0], t.k[1]);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(b.v[j], t.out[j]) << "word " << j;
  }
}

// xoshiro256++ from the state (1, 2, 3, 4): the first ten outputs of the
// authors' reference code.
TEST(Streams, XoshiroMatchesTheReferenceSequence) {
  blockstream g{{1u, 2u, 3u, 4u}};
  const std::uint64_t expected[] = {41943041ull,
                                    58720359ull,
                                    3588806011781223ull,
                                    3591011842654386ull,
                                    9228616714210784205ull,
                                    9973669472204895162ull,
                                    14011001112246962877ull,
                                    12406186145184390807ull,
                                    15849039046786891736ull,
                                    10450023813501588000ull};
  for (std::uint64_t e : expected) EXPECT_EQ(quenfold::blocknext(g), e);
}

TEST(Streams, OpenUniformStaysInsideTheUnitInterval) {
  EXPECT_EQ(quenfold::openuniform(std::uint64_t{0}), std::ldexp(1.0, -54));
  EXPECT_EQ(quenfold::openuniform(~std::uint64_t{0}), 1.0 - std::ldexp(1.0, -54));
  EXPECT_EQ(quenfold::openuniform(0x80000000u, 0u), 0.5 + std::ldexp(1.0, -54));
}

std::uint64_t joined(std::uint32_t hi, std::uint32_t lo) {
  return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

// A block's generator is seeded with the two Philox blocks tagged 2 and 3 of
// (key, block, pass), the pass split into its low and high words.
TEST(Streams, BlockSeedIsTheTwoTaggedPhiloxBlocks) {
  const std::uint32_t k0 = 0x01234567u, k1 = 0x89abcdefu;
  const std::uint64_t pass = 0x0000000500000007ull;
  const std::uint32_t block = 11u;
  const blockstream g = quenfold::makeblockstream(k0, k1, pass, block);
  const philoxblock a = quenfold::philox(block, 2u, 7u, 5u, k0, k1);
  const philoxblock b = quenfold::philox(block, 3u, 7u, 5u, k0, k1);
  EXPECT_EQ(g.s[0], joined(a.v[0], a.v[1]));
  EXPECT_EQ(g.s[1], joined(a.v[2], a.v[3]));
  EXPECT_EQ(g.s[2], joined(b.v[0], b.v[1]));
  EXPECT_EQ(g.s[3], joined(b.v[2], b.v[3]));
  // the two halves of the state differ: the second block has its own tag
  EXPECT_FALSE(g.s[0] == g.s[2] && g.s[1] == g.s[3]);
}

// Every part of the key of a block stream matters: the two key words, both
// words of the pass and the block.  Changing any one gives another state.
TEST(Streams, BlockStreamsDifferInEveryPartOfTheirKey) {
  struct key {
    std::uint32_t k0, k1;
    std::uint64_t pass;
    std::uint32_t block;
  };
  const key keys[] = {{1u, 2u, 3u, 4u},         {9u, 2u, 3u, 4u},
                      {1u, 9u, 3u, 4u},         {1u, 2u, 9u, 4u},
                      {1u, 2u, 3u | (1ull << 40), 4u}, {1u, 2u, 3u, 9u}};
  std::set<std::vector<std::uint64_t>> seen;
  for (const key& k : keys) {
    blockstream g = quenfold::makeblockstream(k.k0, k.k1, k.pass, k.block);
    std::vector<std::uint64_t> first;
    for (int i = 0; i < 4; ++i) first.push_back(g.s[i]);
    for (int i = 0; i < 4; ++i) first.push_back(quenfold::blocknext(g));
    seen.insert(first);
  }
  EXPECT_EQ(seen.size(), sizeof keys / sizeof keys[0]);
}

// The main stream's i-th uniform is the first 64 bits of the Philox block
// tagged 1 at count i (low word in c0, high word in c2, 0x80000000 in c3),
// so the stream continues from a saved (key, count) exactly.
TEST(Streams, MainStreamIsTheTaggedPhiloxCounter) {
  const std::uint32_t k0 = 0xdeadbeefu, k1 = 0x00c0ffeeu;
  mainstream s = quenfold::makemainstream(k0, k1);
  EXPECT_EQ(s.count, 0u);
  for (std::uint64_t i = 0; i < 5; ++i) {
    const philoxblock b = quenfold::philox(static_cast<std::uint32_t>(i), 1u, 0u, 0x80000000u,
                                           k0, k1);
    EXPECT_EQ(quenfold::streamuniform(s), quenfold::openuniform(b.v[0], b.v[1]));
  }
  EXPECT_EQ(s.count, 5u);
  // a count past 2^32 puts its high word in c2
  mainstream late = s;
  late.count = (1ull << 32) + 3u;
  const philoxblock b = quenfold::philox(3u, 1u, 1u, 0x80000000u, k0, k1);
  EXPECT_EQ(quenfold::streamuniform(late), quenfold::openuniform(b.v[0], b.v[1]));
  EXPECT_EQ(late.count, (1ull << 32) + 4u);
  // the main stream and the block seeds never share a counter
  const philoxblock seed = quenfold::philox(0u, 2u, 0u, 0u, k0, k1);
  mainstream fresh = quenfold::makemainstream(k0, k1);
  EXPECT_NE(quenfold::streamuniform(fresh), quenfold::openuniform(seed.v[0], seed.v[1]));
}

// The variates of the main stream have the moments of their distributions
// (fixed keys, so the checks are deterministic; the bounds are about four
// standard errors).
TEST(Streams, MainStreamVariatesHaveTheirMoments) {
  const int n = 200000;
  mainstream s = quenfold::makemainstream(7u, 8u);
  double sum = 0.0, sum2 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double z = quenfold::streamnormal(s);
    sum += z;
    sum2 += z * z;
  }
  EXPECT_NEAR(sum / n, 0.0, 4.0 / std::sqrt(n));
  EXPECT_NEAR(sum2 / n, 1.0, 4.0 * std::sqrt(2.0 / n));

  for (double shape : {0.3, 1.0, 4.5}) {
    const double scale = 2.0;
    double m = 0.0, logm = 0.0;
    for (int i = 0; i < n; ++i) {
      const double g = quenfold::streamgamma(s, shape, scale);
      m += g;
      logm += std::log(g / scale);
    }
    EXPECT_NEAR(m / n, shape * scale, 4.0 * scale * std::sqrt(shape / n)) << "shape " << shape;
    // E log G = digamma(shape): digamma(0.3), digamma(1), digamma(4.5)
    const double digamma = shape == 0.3 ? -3.502524222200132 : shape == 1.0 ? -0.5772156649015323
                                                                            : 1.3888709263595289;
    const double sdlog = std::sqrt(shape == 0.3 ? 12.245365 : shape == 1.0 ? 1.644934 : 0.248725);
    EXPECT_NEAR(logm / n, digamma, 4.0 * sdlog / std::sqrt(n)) << "shape " << shape;
  }

  // beta(2, 5) as (log v, log(1 - v)): mean 2 / 7, and the two logs agree
  double bm = 0.0, worst = 0.0;
  for (int i = 0; i < n; ++i) {
    const quenfold::logbeta b = quenfold::streamlogbeta(s, 2.0, 5.0);
    const double v = std::exp(b.logv);
    bm += v;
    worst = std::fmax(worst, std::fabs(v + std::exp(b.log1mv) - 1.0));
  }
  EXPECT_NEAR(bm / n, 2.0 / 7.0, 4.0 * std::sqrt(10.0 / (49.0 * 8.0) / n));
  EXPECT_LT(worst, 1e-14);
}

}  // namespace
