#include "platform/names.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace zdk {
namespace {

// The bytes of the UTF-8 character that the text begins with; 0 when it
// begins with none.
std::size_t utf8_character_size(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  // The lowest code point of each length: below it, an overlong form.
  constexpr std::array<unsigned, 5> LOWEST = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (code < LOWEST[length] || code > 0x10FFFF || surrogate) return 0;
  return length;
}

// The bytes of the control character that the text begins with: 1 for a C0
// one or DEL, 2 for a C1 one in UTF-8, 1 for a byte 0x80 to 0x9F that begins
// no UTF-8 character, 0 when it begins with none. The text is taken from the
// start of a character: a byte inside a UTF-8 character is no control.
std::size_t control_character_size(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x20 || lead == 0x7F) return 1;
  if (lead >= 0x80 && lead <= 0x9F) return 1;
  if (lead == 0xC2 && text.size() > 1) {
    const auto next = static_cast<unsigned char>(text[1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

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

std::string valid_utf8(std::string_view text) {
  std::string valid;
  append_valid_utf8(valid, text);
  return valid;
}

void append_valid_utf8(std::string& to, std::string_view text) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  while (!text.empty()) {
    const std::size_t length = utf8_character_size(text);
    if (length != 0) {
      to.append(text.substr(0, length));
      text.remove_prefix(length);
    } else {
      to.append(REPLACEMENT);
      text.remove_prefix(1);
    }
  }
}

std::string printable(std::string_view text) {
  const std::string valid = valid_utf8(text);
  std::string shown;
  shown.reserve(valid.size());
  std::string_view rest = valid;
  while (!rest.empty()) {
    const std::size_t control = control_character_size(rest);
    if (control != 0) {
      append_escape(shown, rest.substr(0, control));
      rest.remove_prefix(control);
      continue;
    }
    if (BACKSLASH_DOUBLED && rest.front() == '\\') shown += '\\';
    // Whole characters, so that no byte inside one is taken for a control.
    const std::size_t length = utf8_character_size(rest);
    shown += rest.substr(0, length);
    rest.remove_prefix(length);
  }
  return shown;
}

std::string shown_name(std::string_view name, bool on_terminal) {
  if (!on_terminal) return std::string(name);
  std::string shown;
  for (std::string_view rest = name; !rest.empty();) {
    if (const std::size_t control = control_character_size(rest); control != 0) {
      shown += '?';
      rest.remove_prefix(control);
      continue;
    }
    // Whole characters, so that no byte inside one is taken for a control;
    // any other byte outside UTF-8 as it is.
    const std::size_t length = std::max<std::size_t>(utf8_character_size(rest), 1);
    shown += rest.substr(0, length);
    rest.remove_prefix(length);
  }
  return shown;
}

}  // namespace zdk
