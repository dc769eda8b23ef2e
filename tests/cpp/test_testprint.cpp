#include "fpcontract.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "testprint.h"

namespace {

struct printcase {
  const char* name;
  quenfold::clustertable table;
  std::string want;
};
QTEST_PRINTS_NAME(printcase)

class printtable : public testing::TestWithParam<printcase> {};

// A header with its trailing blank, then one line per label: "key ", the
// label, ":\t ", every member followed by a blank.  Every line is flushed as
// soon as its newline is written.
TEST_P(printtable, lines) {
  const printcase& c = GetParam();
  qtest::flushrecorder buf;
  std::ostream out(&buf);
  quenfold::printtable(out, c.table);
  EXPECT_EQ(buf.str(), c.want);
  std::vector<std::size_t> lineends;
  for (std::size_t j = 0; j < c.want.size(); ++j)
    if (c.want[j] == '\n') lineends.push_back(j + 1);
  EXPECT_EQ(buf.flushes, lineends);
}

INSTANTIATE_TEST_SUITE_P(
    cases, printtable,
    testing::Values(
        printcase{"twolabels", {{0, {1}}, {1, {0, 2}}}, "Table stb: \nkey 0:\t 1 \nkey 1:\t 0 2 \n"},
        printcase{"empty", {}, "Table stb: \n"},
        printcase{"emptymemberset", {{3, {}}, {7, {5}}}, "Table stb: \nkey 3:\t \nkey 7:\t 5 \n"},
        printcase{"negatives", {{-2, {-7, -1, 4}}}, "Table stb: \nkey -2:\t -7 -1 4 \n"}),
    qtest::byname());

}  // namespace
