#pragma once

// The packed form of a track record's data area, and its decoding.
//
// A packed area, little-endian:
//   0  4  unpacked_size  bytes the area decodes to
//   4  4  byte_sum       sum of all decoded bytes as unsigned 8-bit values, mod 2^32
//   8  ..  runs, up to the end of the area, each opened by a control byte c:
//     0x01-0x7F  fill run: c copies of the value byte that follows
//     0x80-0xFF  literal run: the c & 0x7F bytes that follow
//     0x00       long run, by the 16-bit word w that follows: with bit 15 set a
//                literal run of w & 0x7FFF bytes, which follow the word; else a
//                fill run of w copies of the value byte that follows the word
// Runs of length 0 are valid and produce nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image/image_format.h"

namespace zdk {

inline constexpr std::size_t PACKED_PREFIX_SIZE = 8;  // unpacked_size and byte_sum

// Decodes the area into the output, which must not overlap it. Gives the
// unpacked length, or nothing when the area is malformed, does not fit the
// output, or fails its byte sum. Never reads or writes outside the two spans,
// but output bytes behind the unpacked length may be overwritten.
std::optional<std::size_t> unpack_track(std::span<const std::uint8_t> area,
                                        std::span<std::uint8_t> output);

// Turns the packed record in the track buffer into a plain one in place: the
// data are moved to the scratch buffer and decoded back behind the header,
// record_size becomes 16 plus the unpacked length and TRACK_PACKED is cleared.
// Every other header field is kept.
bool expand_packed_record(std::span<std::uint8_t, TRACK_BUFFER_SIZE> track_buffer,
                          std::span<std::uint8_t, TRACK_BUFFER_SIZE> scratch_buffer);

}  // namespace zdk
