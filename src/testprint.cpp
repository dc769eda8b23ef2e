/*
 * Ends each line, the heading's included, with std::endl, which flushes out; an empty table prints
 * just the heading.
 */
#include "fpcontract.h"

#include "testprint.h"

namespace quenfold {

void printtable(std::ostream& out, const clustertable& table) {
  out << "Table stb: " << std::endl;
  for (const auto& entry : table) {
    out << "key " << entry.first << ":\t ";
    for (int member : entry.second) out << member << " ";
    out << std::endl;
  }
}

}  // namespace quenfold
