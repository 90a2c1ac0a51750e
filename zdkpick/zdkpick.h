#pragma once

// zdkpick's process entry: options, reading the sources, choosing the copies
// to keep, writing the image, the report and the exit status.

#include <cstdio>

namespace zdk::pick {

// argv holds the program name first.
int run_pick(int argc, char* const* argv, std::FILE* out, std::FILE* err);
int run_pick(int argc, char** argv);

}  // namespace zdk::pick
