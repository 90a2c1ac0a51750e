#pragma once

// A stream over memory, where zdk_open_memory reads an image that a caller
// holds in memory.

#include <cstddef>
#include <cstdio>

#include "platform/files.h"

namespace zdk::lib {

// A stream that reads `size` bytes, which stay as they are while it is open;
// null with errno set where it cannot be made.
platform::FilePtr open_bytes(const void* bytes, std::size_t size);

}  // namespace zdk::lib
