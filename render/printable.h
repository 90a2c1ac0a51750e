#pragma once

// How the text reports show a name: whatever it holds, as one piece of one
// line that no terminal takes as commands.

#include <string>
#include <string_view>

namespace zdk::render {

// The text with each byte that is not part of valid UTF-8 as U+FFFD and each
// control character as an escape: \a, \b, \t, \n, \v, \f or \r where C has
// one, else a backslash and three octal digits for each of its bytes (\033,
// \177, \302\233 for U+009B). A backslash is written \\, so that every
// backslash shown begins an escape and no name can pass for another; on
// Windows, whose names hold no control characters and whose paths are made
// of backslashes, it is shown as it is.
//
// For a name, or for a message of the tools' own words that carries names:
// those words hold neither control characters nor backslashes, so only the
// names in it change.
std::string printable(std::string_view text);

}  // namespace zdk::render
