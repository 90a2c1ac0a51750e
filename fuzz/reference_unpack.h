#pragma once

// A second decoder of packed track data, written for clarity only: one run at
// a time, one byte at a time, every check where the format states it. The
// differential fuzz target and its tests hold the tool's fast decoder to it;
// the tools never use it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zdk::reference {

// Decodes a stream of runs, without the size and sum in front of it, into at
// most limit bytes; nothing when a run is cut short or would pass the limit.
std::optional<std::vector<std::uint8_t>> decode_runs(std::span<const std::uint8_t> runs,
                                                     std::size_t limit);

// The decoded bytes of a whole packed area, or nothing when the area is malformed, declares more
// bytes than the capacity, or fails its byte sum.
std::optional<std::vector<std::uint8_t>> unpack(std::span<const std::uint8_t> area,
                                                std::size_t capacity);

// The differential check on one input: three bytes that choose the output's
// capacity (little-endian, modulo TRACK_BUFFER_SIZE + 1), then the packed
// area. Decodes it with unpack_track and with the reference decoder and gives
// what differs between them, or an empty text when they agree: the same
// verdict and, on success, the same bytes.
std::string differential_mismatch(std::span<const std::uint8_t> input);

}  // namespace zdk::reference
