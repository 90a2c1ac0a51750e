#pragma once

// The streams the tool talks to.

#include <cstdio>
#include <string>

namespace zdk {

// The streams the tool talks to; tests swap them. On a terminal each control
// character of a name that a line shows is shown as '?', as ls shows names,
// so that no name can end a line early, move the cursor or recolour the
// screen; anywhere else a name is written byte for byte as given.
struct Console {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool out_is_terminal = false;  // asked once, by the process entry
  bool err_is_terminal = false;
  // Where given, set to the name of the file that a failed merge stopped at,
  // a source or the destination, for a caller that tells it.
  std::string* failed_file = nullptr;
};

}  // namespace zdk
