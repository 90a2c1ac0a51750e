#pragma once

// Streams over memory, where the library's calls read an image that a caller
// holds in memory and take what a program's run writes.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/files.h"

namespace zdk::lib {

// A stream that reads `size` bytes, which stay as they are while it is open;
// null with errno set where it cannot be made.
platform::FilePtr open_bytes(const void* bytes, std::size_t size);

// A stream that a run writes into; its bytes are taken once the run is done.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Null where the stream could not be made.
  std::FILE* stream() const { return stream_; }
  // Everything written, the stream closed; none where it could not be kept.
  std::optional<std::string> take();

 private:
  std::FILE* stream_ = nullptr;
#ifndef _WIN32
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
#endif
};

}  // namespace zdk::lib
