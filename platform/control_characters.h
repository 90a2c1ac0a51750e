#pragma once

// The characters that a terminal takes as commands instead of showing them:
// the C0 controls (U+0000 to U+001F), DEL, and the C1 controls (U+0080 to
// U+009F), which some terminals obey in UTF-8 too, and the bytes 0x80 to 0x9F
// outside UTF-8, which a terminal that takes a byte for a character obeys as
// C1 controls. A name that holds one can end a line early, move the cursor or
// recolour the screen, so the tools never print one as it is where a person
// reads it.

#include <cstddef>
#include <string_view>

namespace zdk::platform {

// The bytes of the UTF-8 character that the text begins with; 0 when it
// begins with none: with a byte that begins no character, a character cut
// short, an overlong form, a surrogate or a code point above U+10FFFF.
std::size_t utf8_character_size(std::string_view text);

// The bytes of the control character that the text begins with: 1 for a C0
// one or DEL, 2 for a C1 one in UTF-8, 1 for a byte 0x80 to 0x9F that begins
// no UTF-8 character, 0 when it begins with none. The text is taken from the
// start of a character: a byte inside a UTF-8 character is no control.
inline std::size_t control_character_size(std::string_view text) {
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

}  // namespace zdk::platform
