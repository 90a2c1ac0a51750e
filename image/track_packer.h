#pragma once

// Writes the packed form of a byte string: fill runs for repeated bytes,
// literal runs otherwise, and the long forms for runs over 127 bytes. zdkpick
// --pack writes its records so; the examples, tests, fuzzers and benchmarks
// build their images with it.

#include <cstdint>
#include <span>
#include <vector>

namespace zdk {

std::vector<std::uint8_t> pack_track(std::span<const std::uint8_t> data);

}  // namespace zdk
