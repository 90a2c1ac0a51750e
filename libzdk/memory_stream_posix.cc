#include "libzdk/memory_stream.h"

namespace zdk::lib {

// fmemopen refuses no bytes at all: an empty stream is one byte long and at
// its end.
platform::FilePtr open_bytes(const void* bytes, std::size_t size) {
  static char empty = 0;
  void* buffer = size == 0 ? &empty : const_cast<void*>(bytes);
  platform::FilePtr stream(fmemopen(buffer, size == 0 ? 1 : size, "rb"));
  if (stream && size == 0) std::fseek(stream.get(), 0, SEEK_END);
  return stream;
}

}  // namespace zdk::lib
