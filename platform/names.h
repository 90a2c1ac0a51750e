#pragma once

// How the programs show a name, or a message of their own words that
// carries names, so that no name can end a line early, move the cursor or
// recolour the screen, nor pass for another.
//
// The characters that a terminal takes as commands are the C0 controls
// (U+0000 to U+001F), DEL, the C1 controls (U+0080 to U+009F), which some
// terminals obey in UTF-8 too, and the bytes 0x80 to 0x9F outside UTF-8,
// which a terminal that takes a byte for a character obeys as C1 controls.

#include <string>
#include <string_view>

namespace zdk {

// The text with each byte that is not part of valid UTF-8 as U+FFFD: a byte
// that begins no character, a character cut short, an overlong form, a
// surrogate or a code point above U+10FFFF. For JSON, which holds UTF-8 only.
std::string valid_utf8(std::string_view text);
// The same behind what the string holds.
void append_valid_utf8(std::string& to, std::string_view text);

// The text as valid UTF-8 with each control character as an escape: \a, \b,
// \t, \n, \v, \f or \r where C has one, else a backslash and three octal
// digits for each of its bytes (\033, \177, \302\233 for U+009B). A
// backslash is written \\, so that every backslash shown begins an escape
// and no name can pass for another; on Windows, whose names hold no control
// characters and whose paths are made of backslashes, it is shown as it is.
// The programs' own words hold neither control characters nor backslashes,
// so in a message only the names change.
std::string printable(std::string_view text);

// zdkmerge's lines: on a terminal each control character as '?', as ls
// shows names, every other byte as it is; anywhere else the name byte for
// byte as given.
std::string shown_name(std::string_view name, bool on_terminal);

}  // namespace zdk
