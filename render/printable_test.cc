#include "render/printable.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zdk::render {
namespace {

// How a backslash is shown: doubled, or on Windows, where it parts a path's
// folders, as it is.
#ifdef _WIN32
const std::string BACKSLASH = "\\";
#else
const std::string BACKSLASH = "\\\\";
#endif

TEST(Printable, WritesEachControlCharacterAsAnEscape) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"disk.zdk", "disk.zdk"},
      {"", ""},
      {"a\nb", "a\\nb"},
      {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
      {"\033[31mred", "\\033[31mred"},
      {std::string("\0\x01\x06\x0E\x1F", 5), "\\000\\001\\006\\016\\037"},
      {"\x7F", "\\177"},
      {" ~", " ~"},
      {"a\\nb", "a" + BACKSLASH + "nb"},  // a backslash and an n, not a line end
      {"\\033", BACKSLASH + "033"},
      {"disks\\first-read.zdk", "disks" + BACKSLASH + "first-read.zdk"},
      {"\xC2\x9B[2J", "\\302\\233[2J"},  // U+009B, the C1 CSI
      {"\xC2\x80\xC2\x9F", "\\302\\200\\302\\237"},
      {"\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},          // U+00A0 and U+00E9 are shown
      {"\xC4\x9F\xE2\x80\x9B", "\xC4\x9F\xE2\x80\x9B"},  // 0x9F and 0x9B inside characters
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},          // U+10FFFF
      {"\x9B[2J", "\xEF\xBF\xBD[2J"},                    // a lone 0x9B, no C1 CSI
      {"cut\xFF\n", "cut\xEF\xBF\xBD\\n"},               // not UTF-8: U+FFFD
      {"\xC2", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace zdk::render
