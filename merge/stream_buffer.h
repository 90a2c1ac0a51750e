#pragma once

// The stream buffers of the files a run reads and writes: larger than the C
// library's own, so that a record of a real disk track costs less than a
// read and a write of its own.

#include <array>
#include <cstddef>
#include <cstdio>

namespace zdk {

inline constexpr std::size_t STREAM_BUFFER_SIZE = std::size_t{64} * 1024;

using StreamBuffer = std::array<char, STREAM_BUFFER_SIZE>;

// Done before the first read or write. Should it fail, the stream keeps the
// C library's own buffer, which works as well, only slower.
inline void use_buffer(std::FILE* stream, StreamBuffer& buffer) {
  static_cast<void>(std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size()));
}

}  // namespace zdk
