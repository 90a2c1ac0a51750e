#pragma once

// The packed form of a track record's data area, and its decoding: an 8-byte
// prefix (the unpacked size and the byte sum), then runs, each opened by a
// control byte. doc/format.md describes the form in full.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image/image_format.h"

namespace zdk {

inline constexpr std::size_t PACKED_PREFIX_SIZE = 8;  // unpacked_size and byte_sum

// Why a packed area does not decode.
enum class PackedFault {
  none,
  too_short,        // fewer than 8 bytes: no room for the size and the sum
  too_large,        // unpacked_size above the output's capacity
  overrun,          // the runs produce more than unpacked_size
  cut_short,        // the area ends inside a run
  length_mismatch,  // the runs produce fewer than unpacked_size
  sum_mismatch,     // the decoded bytes do not add up to byte_sum
};

struct UnpackResult {
  PackedFault fault = PackedFault::none;
  std::size_t length = 0;  // the unpacked length, on success
  // What the area declares and what was found, for too_large (size and
  // capacity), length_mismatch (size and bytes produced) and sum_mismatch.
  std::uint64_t expected = 0;
  std::uint64_t found = 0;

  explicit operator bool() const { return fault == PackedFault::none; }
};

// Decodes the area into the output, which must not overlap it, and says why
// it fails when the area is malformed, does not fit the output, or fails its
// byte sum. Reads nothing outside the area and writes nothing outside the
// output's first unpacked_size bytes, whether it succeeds or not.
UnpackResult decode_packed_area(std::span<const std::uint8_t> area, std::span<std::uint8_t> output);

// The same decoding; gives the unpacked length, or nothing on any fault.
std::optional<std::size_t> unpack_track(std::span<const std::uint8_t> area,
                                        std::span<std::uint8_t> output);

// The reason, for the user: "byte sum differs (expected 1234, found 1233)".
std::string packed_fault_text(const UnpackResult& result);

// Turns a packed record into a plain one: its packed data, read into the
// scratch buffer, are decoded into the track buffer behind the record's
// header, whose record_size becomes 16 plus the unpacked length and whose
// TRACK_PACKED is cleared. Every other header field is kept.
UnpackResult expand_packed_data(std::span<std::uint8_t, TRACK_BUFFER_SIZE> track_buffer,
                                std::span<const std::uint8_t> packed_data);

}  // namespace zdk
