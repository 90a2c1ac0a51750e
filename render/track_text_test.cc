/*
 * Compares what wrapped and ranges return with exact strings, so that one changed space, comma or
 * line end fails a case.
 */
#include "render/track_text.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zdk::render {
namespace {

// The label takes 18 characters, the one-digit numbers 15, the eleven two-digit ones 44 and 103
// the last 3, so a cut at 76 keeps the comma after 31 and drops the space behind it.
const std::string EIGHTY_COLUMNS =
    "  side 0: missing 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 103";

TEST(Wrapped, BreaksListsOfTracksAndClausesNeverLabels) {
  struct Case {
    std::string line;
    unsigned width;
    std::string wrapped;
  };
  const std::vector<Case> cases = {
      {"  side 0: 2 records, tracks 0-1", 80, "  side 0: 2 records, tracks 0-1\n"},
      {"  side 0: missing 1, 3, 5, 7", 20, "  side 0: missing 1,\n    3, 5, 7\n"},
      {"  side 0: 9 records; 3 times, differ: 12", 30,
       "  side 0: 9 records;\n    3 times, differ: 12\n"},
      // 80 columns fit in 80; 79 do not.
      {EIGHTY_COLUMNS, 80, EIGHTY_COLUMNS + "\n"},
      {EIGHTY_COLUMNS, 79, EIGHTY_COLUMNS.substr(0, 76) + "\n    103\n"},
      // Nowhere to break: the line stays whole.
      {"  twice, identical: 1-40", 10, "  twice, identical: 1-40\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(wrapped(c.line, c.width), c.wrapped) << c.line;
}

// Two neighbours already make a range, as 7 and 8 do.
TEST(Ranges, WritesRunsOfTracksAsRanges) {
  EXPECT_EQ(ranges({}), "");
  EXPECT_EQ(ranges({4}), "4");
  EXPECT_EQ(ranges({0, 1, 2, 5, 7, 8}), "0-2, 5, 7-8");
}

}  // namespace
}  // namespace zdk::render
