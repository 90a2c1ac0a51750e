#include "image/packed_track.h"

#include <cstring>

#include "image/byte_order.h"

namespace zdk {
namespace {

constexpr std::uint16_t LONG_LITERAL = 0x8000;

std::uint32_t sum_bytes(const std::uint8_t* bytes, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += bytes[i];
  return sum;
}

}  // namespace

std::optional<std::size_t> unpack_track(std::span<const std::uint8_t> area,
                                        std::span<std::uint8_t> output) {
  if (area.size() < PACKED_PREFIX_SIZE) return std::nullopt;
  const std::uint32_t unpacked_size = load_le32(area.data());
  const std::uint32_t byte_sum = load_le32(area.data() + 4);
  if (unpacked_size > output.size()) return std::nullopt;

  const std::uint8_t* in = area.data() + PACKED_PREFIX_SIZE;
  const std::uint8_t* const end = area.data() + area.size();
  std::uint8_t* const out = output.data();
  std::size_t produced = 0;
  // Summed run by run: a fill adds value times length, a literal its bytes.
  std::uint32_t sum = 0;
  while (in < end) {
    const std::uint8_t control = *in++;
    std::size_t length = 0;
    bool literal = false;
    if (control == 0) {
      if (end - in < 2) return std::nullopt;
      const std::uint16_t word = load_le16(in);
      in += 2;
      literal = (word & LONG_LITERAL) != 0;
      length = word & 0x7FFFu;
    } else {
      literal = (control & 0x80u) != 0;
      length = control & 0x7Fu;
    }
    if (length > unpacked_size - produced) return std::nullopt;
    if (literal) {
      if (length > static_cast<std::size_t>(end - in)) return std::nullopt;
      std::memcpy(out + produced, in, length);
      sum += sum_bytes(in, length);
      in += length;
    } else {
      if (in == end) return std::nullopt;
      const std::uint8_t value = *in++;
      std::memset(out + produced, value, length);
      sum += static_cast<std::uint32_t>(value * length);
    }
    produced += length;
  }
  if (produced != unpacked_size || sum != byte_sum) return std::nullopt;
  return unpacked_size;
}

bool expand_packed_record(std::span<std::uint8_t, TRACK_BUFFER_SIZE> track_buffer,
                          std::span<std::uint8_t, TRACK_BUFFER_SIZE> scratch_buffer) {
  TrackRecordHeader header = decode_track_header(track_buffer.data());
  if (header.record_size < TRACK_HEADER_SIZE || header.record_size > TRACK_BUFFER_SIZE) {
    return false;
  }
  // The decoded bytes go back to where the packed ones are, so those move out first.
  const std::size_t packed_size = header.record_size - TRACK_HEADER_SIZE;
  const std::span<std::uint8_t> data = track_buffer.subspan(TRACK_HEADER_SIZE);
  std::memcpy(scratch_buffer.data(), data.data(), packed_size);
  const std::optional<std::size_t> unpacked = unpack_track(scratch_buffer.first(packed_size), data);
  if (!unpacked) return false;
  header.record_size = static_cast<std::uint32_t>(TRACK_HEADER_SIZE + *unpacked);
  header.track_flags &= static_cast<std::uint16_t>(~TRACK_PACKED);
  encode_track_header(header, track_buffer.data());
  return true;
}

}  // namespace zdk
