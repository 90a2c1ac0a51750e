/*
 * Encodes bytes as a prefix holding their number and byte sum, followed by runs. One pass looks
 * for repeats; the bytes between two fills are held back as a pending literal and written just
 * before the next fill, or at the end. Empty input gives the prefix alone.
 */
#include "image/track_packer.h"

#include <algorithm>
#include <cstddef>

#include "image/byte_order.h"
#include "image/packed_track.h"

namespace zdk {
namespace {

// A run's first byte has 7 bits for the length and the top bit for literals; 0 there announces a
// 16-bit word laid out alike.
constexpr std::size_t SHORT_RUN_MAX = 0x7F;
constexpr std::size_t LONG_RUN_MAX = 0x7FFF;
// Shorter repeats cost as much as a fill run and are left in literals.
constexpr std::size_t MIN_FILL = 3;

void put_word(std::vector<std::uint8_t>& out, std::uint16_t word) {
  out.push_back(static_cast<std::uint8_t>(word));
  out.push_back(static_cast<std::uint8_t>(word >> 8));
}

// `length` must be 1 to 0x7FFF, which the cap in pack_track ensures. 300 of a byte become 00 2C 01
// and the byte.
void put_fill(std::vector<std::uint8_t>& out, std::size_t length, std::uint8_t value) {
  if (length <= SHORT_RUN_MAX) {
    out.push_back(static_cast<std::uint8_t>(length));
  } else {
    out.push_back(0);
    put_word(out, static_cast<std::uint16_t>(length));
  }
  out.push_back(value);
}

void put_literals(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t length = std::min(bytes.size(), LONG_RUN_MAX);
    if (length <= SHORT_RUN_MAX) {
      out.push_back(static_cast<std::uint8_t>(0x80 | length));
    } else {
      out.push_back(0);
      put_word(out, static_cast<std::uint16_t>(0x8000 | length));
    }
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    bytes = bytes.subspan(length);
  }
}

}  // namespace

std::vector<std::uint8_t> pack_track(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(PACKED_PREFIX_SIZE);
  std::uint32_t sum = 0;
  for (const std::uint8_t byte : data) sum += byte;
  store_le32(out.data(), static_cast<std::uint32_t>(data.size()));
  store_le32(out.data() + 4, sum);

  std::size_t literal_start = 0;
  std::size_t i = 0;
  while (i < data.size()) {
    // Capped at 32767, so 40000 equal bytes become fills of 32767 and 7233.
    std::size_t run = 1;
    while (i + run < data.size() && run < LONG_RUN_MAX && data[i + run] == data[i]) ++run;
    if (run >= MIN_FILL) {
      put_literals(out, data.subspan(literal_start, i - literal_start));
      put_fill(out, run, data[i]);
      literal_start = i + run;
    }
    i += run;
  }
  put_literals(out, data.subspan(literal_start));
  return out;
}

}  // namespace zdk
