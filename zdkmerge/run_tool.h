#pragma once

// The process entry: banner, options, the merge, the closing prompt and the
// exit status.

#include "merge/merge.h"

namespace zdk {

struct RunOptions {
  bool overwrite = false;   // -o: an existing destination is replaced
  bool no_prompt = false;   // -b: no closing prompt
  bool verbose = false;     // -v: per-file and per-record progress lines
  bool skip_merge = false;  // -D: no merge at all
};

// argv holds the program name first. Gives the process's exit status; no
// exception leaves it. The overload without a console is the process entry,
// through cli/process.h, on the standard streams.
int run_tool(int argc, const char* const* argv, const Console& console);
int run_tool(int argc, char** argv);

void print_usage(std::FILE* err);

}  // namespace zdk
