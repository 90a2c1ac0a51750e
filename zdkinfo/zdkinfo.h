#pragma once

// zdkinfo's process entry: options, inspecting every image in turn, the
// report and the exit status. It reads images and writes nothing else.

#include <cstdio>

#include "cli/exit_status.h"

namespace zdk::info {

// argv holds the program name first.
int run_info(int argc, char* const* argv, std::FILE* out, std::FILE* err);
int run_info(int argc, char** argv);

}  // namespace zdk::info
