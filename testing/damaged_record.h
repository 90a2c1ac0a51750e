#pragma once

// A packed record whose byte sum fails, for the tests of every layer: unit
// tests take it without the process-level fixture, which is POSIX's alone.

#include <cstdint>
#include <string>

#include "image/image_format.h"
#include "testing/image_builder.h"

namespace zdk::test {

using build::Bytes;

inline std::uint32_t byte_sum(const Bytes& data) {
  std::uint32_t sum = 0;
  for (const std::uint8_t byte : data) sum += byte;
  return sum;
}

// A packed record whose stored byte sum is one off, and the reason the
// decoder gives for it.
struct Damaged {
  Bytes record;
  std::string reason;
};

inline Damaged damaged(unsigned track, unsigned side, std::size_t size = 300) {
  const Bytes data = build::track_data(track, side, 1, size);
  Damaged result{build::packed_record(build::track_header(track, side), data), ""};
  result.record[TRACK_HEADER_SIZE + 4] ^= 1;
  const std::uint32_t sum = byte_sum(data);
  result.reason = "byte sum differs (expected " + std::to_string(sum ^ 1) + ", found " +
                  std::to_string(sum) + ")";
  return result;
}

}  // namespace zdk::test
