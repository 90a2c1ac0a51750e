#include "render/printable.h"

#include "inspect/inspector.h"
#include "platform/control_characters.h"

namespace zdk::render {
namespace {

// A Windows name holds no control character, so no backslash in it can pass
// for an escape; and there a backslash parts the folders of every path.
#ifdef _WIN32
constexpr bool BACKSLASH_DOUBLED = false;
#else
constexpr bool BACKSLASH_DOUBLED = true;
#endif

void append_escape(std::string& shown, std::string_view control) {
  // The letters of C's escapes for the controls 0x07 to 0x0D.
  static constexpr std::string_view C_ESCAPES = "abtnvfr";
  const auto first = static_cast<unsigned char>(control.front());
  if (control.size() == 1 && first >= 0x07 && first - 0x07u < C_ESCAPES.size()) {
    shown += '\\';
    shown += C_ESCAPES[first - 0x07u];
    return;
  }
  for (const char byte : control) {
    const auto value = static_cast<unsigned char>(byte);
    shown += '\\';
    shown += static_cast<char>('0' + (value >> 6));
    shown += static_cast<char>('0' + ((value >> 3) & 7u));
    shown += static_cast<char>('0' + (value & 7u));
  }
}

}  // namespace

std::string printable(std::string_view text) {
  const std::string valid = inspect::valid_utf8(text);
  std::string shown;
  shown.reserve(valid.size());
  std::string_view rest = valid;
  while (!rest.empty()) {
    const std::size_t control = platform::control_character_size(rest);
    if (control != 0) {
      append_escape(shown, rest.substr(0, control));
      rest.remove_prefix(control);
      continue;
    }
    if (BACKSLASH_DOUBLED && rest.front() == '\\') shown += '\\';
    // Whole characters, so that no byte inside one is taken for a control.
    const std::size_t length = platform::utf8_character_size(rest);
    shown += rest.substr(0, length);
    rest.remove_prefix(length);
  }
  return shown;
}

}  // namespace zdk::render
