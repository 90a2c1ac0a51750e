#pragma once

// The streams that a face writes its own lines to.

#include <cstdio>

namespace zdk {

// A face's output and error streams, which the image that a run writes may
// be neither of: the image and the face's lines must never go into one file.
// Below the faces nothing writes to them; they are only asked which file
// they are. Null for a face that has none.
struct FaceStreams {
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
};

}  // namespace zdk
