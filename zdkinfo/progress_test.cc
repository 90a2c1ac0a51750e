#include "zdkinfo/progress.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zdk::info {
namespace {

// Each line over the one before it, on a screen of 10 columns: the columns
// that the one before took beyond it blanked, so that none of its tail is
// left ("MB/s/s"), and a line cut to the width.
TEST(Progress, DrawsEachLineOverTheLastWithoutItsTail) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"81 MB/s", "\r81 MB/s\r"},
      {"812 MB/s", "\r812 MB/s\r"},
      {"81 MB/s", "\r81 MB/s \r"},
      {"8 MB/s", "\r8 MB/s \r"},
      {"zdkinfo: 1/11 images", "\rzdkinfo: 1\r"},
      {"", "\r          \r"},
  };
  std::size_t shown = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::size_t before = shown;
    EXPECT_EQ(drawn_over(c.text, 10, shown), c.written);
    EXPECT_EQ(shown, std::min<std::size_t>(c.text.size(), 10));
    EXPECT_GE(c.written.size(), before + 2);
  }
}

// Taken away, every column of the line is blanked, its last one too.
TEST(Progress, TakesEveryColumnOfTheLineAway) {
  for (const std::size_t columns : {1U, 8U, 79U}) {
    std::size_t shown = columns;
    std::string blanked(columns + 2, ' ');
    blanked.front() = '\r';
    blanked.back() = '\r';
    EXPECT_EQ(taken_away(shown), blanked);
    EXPECT_EQ(shown, 0U);
  }
}

}  // namespace
}  // namespace zdk::info
