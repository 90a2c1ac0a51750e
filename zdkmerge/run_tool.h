#pragma once

// The process entry: banner, options, the merge, the closing prompt and the
// exit status.

#include <cstdio>

namespace zdk {

struct RunOptions {
  bool overwrite = false;   // -o: an existing destination is replaced
  bool no_prompt = false;   // -b: no closing prompt
  bool verbose = false;     // -v: per-file and per-record progress lines
  bool skip_merge = false;  // -D: no merge at all
};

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
};

// argv holds the program name first. Gives the process's exit status; no
// exception leaves it. The overload without a console is the process entry,
// through cli/process.h, on the standard streams.
int run_tool(int argc, const char* const* argv, const Console& console);
int run_tool(int argc, char** argv);

void print_usage(std::FILE* err);

}  // namespace zdk
