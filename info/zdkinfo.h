#pragma once

// zdkinfo's process entry: options, inspecting every image in turn, the
// report and the exit status. It reads images and writes nothing else.

#include <cstdio>

namespace zdk::info {

inline constexpr int STATUS_SOUND = 0;  // every image sound and mergeable, together too
inline constexpr int STATUS_USAGE = 1;
inline constexpr int STATUS_DAMAGED = 2;      // an image is damaged or cannot be read
inline constexpr int STATUS_UNMERGEABLE = 3;  // sound, but zdkmerge would refuse them

// argv holds the program name first.
int run_info(int argc, char* const* argv, std::FILE* out, std::FILE* err);
int run_info(int argc, char** argv);

}  // namespace zdk::info
