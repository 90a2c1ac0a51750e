/*
 * Decodes a packed area, an eight-byte prefix followed by runs, and compares the outcome with that
 * of unpack_track. unpack reads the size and sum from the prefix, passes the rest to decode_runs
 * with the declared size as its limit, then checks the result against both fields.
 * differential_mismatch gives both decoders the same area and capacity and compares verdict,
 * length and bytes in that order.
 */
#include "fuzz/reference_unpack.h"

#include <algorithm>
#include <memory>

#include "image/image_format.h"
#include "image/packed_track.h"

namespace zdk::reference {
namespace {

// The caller must make sure that four bytes exist from at onwards; unpack does so with its check
// for eight.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Widened before the shift, so that a top byte of 0x80 or more doesn't reach the sign bit of an
  // int.
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_runs(std::span<const std::uint8_t> runs,
                                                     std::size_t limit) {
  std::vector<std::uint8_t> output;
  std::size_t position = 0;
  while (position < runs.size()) {
    const std::uint8_t control = runs[position];
    position += 1;
    bool literal = false;
    std::size_t length = 0;
    // A zero control byte announces a 16-bit little-endian word: 00 03 80 gives 0x8003, a literal
    // of 3 bytes.
    if (control == 0) {
      if (runs.size() - position < 2) return std::nullopt;
      const unsigned word = runs[position] | (runs[position + 1] << 8);
      position += 2;
      literal = (word & 0x8000) != 0;
      length = word & 0x7FFF;
    } else {
      literal = (control & 0x80) != 0;
      length = control & 0x7F;
    }
    // Checked before any byte is appended, so the output never grows past the limit.
    if (output.size() + length > limit) return std::nullopt;
    if (literal) {
      if (runs.size() - position < length) return std::nullopt;
      for (std::size_t i = 0; i < length; ++i) {
        output.push_back(runs[position]);
        position += 1;
      }
    } else {
      // A fill needs its value byte even when its length is 0, and consumes it.
      if (position == runs.size()) return std::nullopt;
      const std::uint8_t value = runs[position];
      position += 1;
      for (std::size_t i = 0; i < length; ++i) output.push_back(value);
    }
  }
  return output;
}

std::optional<std::vector<std::uint8_t>> unpack(std::span<const std::uint8_t> area,
                                                std::size_t capacity) {
  if (area.size() < 8) return std::nullopt;
  const std::uint32_t unpacked_size = le32(area, 0);
  const std::uint32_t byte_sum = le32(area, 4);
  if (unpacked_size > capacity) return std::nullopt;
  // With the declared size as the limit, longer output is refused during decoding; the comparison
  // below catches output that is too short.
  std::optional<std::vector<std::uint8_t>> output = decode_runs(area.subspan(8), unpacked_size);
  if (!output || output->size() != unpacked_size) return std::nullopt;
  std::uint32_t sum = 0;
  for (const std::uint8_t byte : *output) sum += byte;
  if (sum != byte_sum) return std::nullopt;
  return output;
}

std::string differential_mismatch(std::span<const std::uint8_t> input) {
  if (input.size() < 3) return "";
  // The + 1 lets the capacity reach TRACK_BUFFER_SIZE itself.
  const std::size_t capacity =
      (input[0] | (input[1] << 8) | (input[2] << 16)) % (TRACK_BUFFER_SIZE + 1);
  const std::span<const std::uint8_t> packed = input.subspan(3);
  // Both live in allocations of exactly their size, so that the sanitizers
  // catch any access outside them.
  const auto area = std::make_unique_for_overwrite<std::uint8_t[]>(packed.size());
  std::copy(packed.begin(), packed.end(), area.get());
  const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);

  const std::optional<std::size_t> fast =
      unpack_track({area.get(), packed.size()}, {output.get(), capacity});
  const std::optional<std::vector<std::uint8_t>> expected = unpack(packed, capacity);
  if (fast.has_value() != expected.has_value()) {
    return fast ? "unpack_track accepts an area that the reference refuses"
                : "unpack_track refuses an area that the reference accepts";
  }
  // Both refused, which counts as agreement.
  if (!fast) return "";
  if (*fast != expected->size()) {
    return "unpack_track gives " + std::to_string(*fast) + " bytes, the reference " +
           std::to_string(expected->size());
  }
  // The lengths are equal by now, so this reads only bytes that unpack_track reported as decoded.
  const auto [at, _] = std::mismatch(expected->begin(), expected->end(), output.get());
  if (at != expected->end()) {
    return "the decoded bytes differ at " + std::to_string(at - expected->begin());
  }
  return "";
}

}  // namespace zdk::reference
