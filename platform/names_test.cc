#include "platform/names.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zdk {
namespace {

// A backslash as printable shows it: doubled, or on Windows, where it parts
// a path's folders, as it is.
#ifdef _WIN32
const std::string BACKSLASH = "\\";
#else
const std::string BACKSLASH = "\\\\";
#endif

const std::string REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// Each text as each output shows it. Off a terminal shown_name gives every
// text byte for byte.
TEST(Names, ShowEachTextAsItsOutputNeeds) {
  struct Case {
    std::string text;
    std::string utf8;         // valid_utf8
    std::string escaped;      // printable
    std::string on_terminal;  // shown_name
  };
  const std::string R = REPLACEMENT;
  const std::vector<Case> cases = {
      {"disk.zdk", "disk.zdk", "disk.zdk", "disk.zdk"},
      {"", "", "", ""},
      {" ~", " ~", " ~", " ~"},
      {"a\nb", "a\nb", "a\\nb", "a?b"},
      {"\a\b\t\n\v\f\r", "\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r", "???????"},
      {"\033[31mred\033[0m", "\033[31mred\033[0m", "\\033[31mred\\033[0m", "?[31mred?[0m"},
      {std::string("\0\x01\x06\x0E\x1F", 5), std::string("\0\x01\x06\x0E\x1F", 5),
       "\\000\\001\\006\\016\\037", "?????"},
      {"\x7F", "\x7F", "\\177", "?"},
      // A backslash and an n, not a line end; a Windows path.
      {"a\\nb", "a\\nb", "a" + BACKSLASH + "nb", "a\\nb"},
      {"disks\\first-read.zdk", "disks\\first-read.zdk", "disks" + BACKSLASH + "first-read.zdk",
       "disks\\first-read.zdk"},
      // U+009B (the C1 CSI) and U+0080, two bytes each.
      {"\xC2\x9B[2J\xC2\x80", "\xC2\x9B[2J\xC2\x80", "\\302\\233[2J\\302\\200", "?[2J?"},
      // U+00A0, U+00E9, U+011F, U+201B (0x9F and 0x9B inside characters),
      // U+1F4BE and U+10FFFF, the last.
      {"\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
      {"\xC4\x9F\xE2\x80\x9B", "\xC4\x9F\xE2\x80\x9B", "\xC4\x9F\xE2\x80\x9B",
       "\xC4\x9F\xE2\x80\x9B"},
      {"\xF0\x9F\x92\xBE\xF4\x8F\xBF\xBF", "\xF0\x9F\x92\xBE\xF4\x8F\xBF\xBF",
       "\xF0\x9F\x92\xBE\xF4\x8F\xBF\xBF", "\xF0\x9F\x92\xBE\xF4\x8F\xBF\xBF"},
      // Lone bytes 0x80 to 0x9F: no C1 CSI in UTF-8, but C1 controls where a
      // byte is a character.
      {"\x9B[2J\x80\x9F", R + "[2J" + R + R, R + "[2J" + R + R, "?[2J??"},
      // Not UTF-8: a byte that begins nothing, a character cut short, an
      // overlong form, a surrogate, a code point above U+10FFFF.
      {"cut\xFF\n", "cut" + R + "\n", "cut" + R + "\\n", "cut\xFF?"},
      {"\xC2", R, R, "\xC2"},
      {"\xC0\xAF", R + R, R + R, "\xC0\xAF"},
      {"\xED\xA0\x80", R + R + R, R + R + R, "\xED\xA0?"},
      // The lowest low surrogate, U+DC00, and the overlong forms of four
      // bytes (U+0000 and U+FFFF written so).
      {"\xED\xB0\x80", R + R + R, R + R + R, "\xED\xB0?"},
      {"\xF0\x80\x80\x80", R + R + R + R, R + R + R + R, "\xF0???"},
      {"\xF0\x8F\xBF\xBF", R + R + R + R, R + R + R + R, "\xF0?\xBF\xBF"},
      {"\xF4\x90\x80\x80", R + R + R + R, R + R + R + R, "\xF4???"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_utf8(c.text), c.utf8) << c.escaped;
    EXPECT_EQ(printable(c.text), c.escaped) << c.escaped;
    EXPECT_EQ(shown_name(c.text, true), c.on_terminal) << c.escaped;
    EXPECT_EQ(shown_name(c.text, false), c.text) << c.escaped;
  }
}

}  // namespace
}  // namespace zdk
