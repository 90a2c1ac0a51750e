/*
 * Decodes one UTF-8 character to measure it: the lead byte fixes the length, continuation bytes
 * fill the code point, and range checks come last.
 */
#include "platform/control_characters.h"

#include <array>

namespace zdk::platform {

std::size_t utf8_character_size(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned code = 0;
  // 0xC0 and 0xC1 could only begin overlong forms.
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
  // Keeps text[k] below within the text.
  if (text.size() < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  // The lowest code point of each length: below it, an overlong form.
  constexpr std::array<unsigned, 5> LOWEST = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // E0 80 80 passes the byte checks but decodes to 0, below 0x800, so gives 0.
  if (code < LOWEST[length] || code > 0x10FFFF || surrogate) return 0;
  return length;
}

}  // namespace zdk::platform
