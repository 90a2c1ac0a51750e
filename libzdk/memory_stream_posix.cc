#include <cstdlib>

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

Capture::Capture() : stream_(open_memstream(&buffer_, &size_)) {}

Capture::~Capture() {
  if (stream_ != nullptr) std::fclose(stream_);
  std::free(buffer_);
}

std::optional<std::string> Capture::take() {
  if (stream_ == nullptr) return std::nullopt;
  const bool written = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!written || buffer_ == nullptr) return std::nullopt;
  return std::string(buffer_, size_);
}

}  // namespace zdk::lib
