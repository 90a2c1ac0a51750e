#include "image/packed_track.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "image/byte_order.h"
#include "image/byte_sum.h"

namespace zdk {
namespace {

constexpr std::uint16_t LONG_LITERAL = 0x8000;
// A short run: a control byte of 0x01-0x08 (a fill) or 0x81-0x88 (a literal).
constexpr std::size_t SHORT_RUN = 8;

// Decodes a stretch of short runs, as long as they last and at most `runs`
// of them. Each is written as one 8-byte block whatever its kind: the next 8
// bytes for a literal, 8 copies of the next byte for a fill, of which the
// first `length` count. The caller has made sure that every run of the
// stretch has 9 bytes to read and 8 to write below the unpacked size, so a
// short run needs no bounds test and cannot run past the unpacked size; the
// bytes a block writes beyond its run are overwritten by the runs behind it.
// The stretch's byte sum is taken afterwards, from the output.
inline void short_runs(const std::uint8_t*& in, std::uint8_t* out, std::size_t& produced,
                       std::size_t runs) {
  for (; runs > 0; --runs) {
    // Read as signed, so that the kind is the sign: its copies, shifted in
    // from the top, make all ones for a literal and zero for a fill. The kind
    // selects by masks, since a branch on it would be mispredicted as often
    // as not, and the mask is one step from the control byte: every run waits
    // for the one before it.
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): the sign is what is wanted
    const std::int64_t control = static_cast<std::int8_t>(*in);
    const std::size_t length = static_cast<std::size_t>(control) & 0x7Fu;
    // Lengths 1 to 8 only: 0 wraps around to the top.
    if (static_cast<std::uint8_t>(length - 1) >= SHORT_RUN) return;
    const auto literal = static_cast<std::uint64_t>(control >> 63);
    std::uint64_t next = 0;
    std::memcpy(&next, in + 1, 8);
    const std::uint64_t fill = std::uint64_t{0x0101010101010101} * (next & 0xFF);
    const std::uint64_t block = (next & literal) | (fill & ~literal);
    std::memcpy(out + produced, &block, 8);
    in += 2 + ((length - 1) & literal);  // a literal's bytes, or a fill's one value
    produced += length;
  }
}

// A fill longer than a run can hold is written as several runs of one value:
// takes the fill runs of that value behind the first, as long as each is whole
// and fits in the room, and gives their length, so that the whole fill is set
// with one memset (set in its pieces of 32 KiB, a fill of a whole track ran at
// 0.93 of memset's speed). What it does not take, the caller decodes as any
// other run.
inline std::size_t fills_behind(const std::uint8_t*& in, const std::uint8_t* end,
                                std::uint8_t value, std::size_t room) {
  std::size_t taken = 0;
  while (true) {
    std::size_t length = 0;
    std::size_t run_size = 0;
    if (end - in >= 4 && in[0] == 0 && (load_le16(in + 1) & LONG_LITERAL) == 0 && in[3] == value) {
      length = load_le16(in + 1);
      run_size = 4;
    } else if (end - in >= 2 && in[0] >= 1 && in[0] <= 0x7F && in[1] == value) {
      length = in[0];
      run_size = 2;
    } else {
      return taken;
    }
    if (length > room - taken) return taken;
    taken += length;
    in += run_size;
  }
}

}  // namespace

UnpackResult decode_packed_area(std::span<const std::uint8_t> area,
                                std::span<std::uint8_t> output) {
  if (area.size() < PACKED_PREFIX_SIZE) return {PackedFault::too_short};
  const std::uint32_t unpacked_size = load_le32(area.data());
  const std::uint32_t byte_sum = load_le32(area.data() + 4);
  if (unpacked_size > output.size()) {
    return {PackedFault::too_large, 0, unpacked_size, output.size()};
  }

  const std::uint8_t* in = area.data() + PACKED_PREFIX_SIZE;
  const std::uint8_t* const end = area.data() + area.size();
  std::uint8_t* const out = output.data();
  std::size_t produced = 0;
  // Summed run by run: a fill adds value times length, a literal its bytes,
  // and a stretch of short runs the bytes it wrote.
  std::uint32_t sum = 0;
  while (in < end) {
    if constexpr (std::endian::native == std::endian::little) {
      const std::size_t runs = std::min(static_cast<std::size_t>(end - in) / (1 + SHORT_RUN),
                                        (unpacked_size - produced) / SHORT_RUN);
      if (runs > 0) {
        const std::size_t start = produced;
        short_runs(in, out, produced, runs);
        sum += sum_bytes(out + start, produced - start);
        if (in == end) break;
      }
    }
    const std::uint8_t control = *in++;
    std::size_t length = 0;
    bool literal = false;
    if (control == 0) {
      if (end - in < 2) return {PackedFault::cut_short};
      const std::uint16_t word = load_le16(in);
      in += 2;
      literal = (word & LONG_LITERAL) != 0;
      length = word & 0x7FFFu;
    } else {
      literal = (control & 0x80u) != 0;
      length = control & 0x7Fu;
    }
    if (length > unpacked_size - produced) return {PackedFault::overrun};
    if (literal) {
      if (length > static_cast<std::size_t>(end - in)) return {PackedFault::cut_short};
      sum += copy_and_sum(out + produced, in, length);
      in += length;
    } else {
      if (in == end) return {PackedFault::cut_short};
      const std::uint8_t value = *in++;
      length += fills_behind(in, end, value, unpacked_size - produced - length);
      std::memset(out + produced, value, length);
      sum += static_cast<std::uint32_t>(value * length);
    }
    produced += length;
  }
  if (produced != unpacked_size) {
    return {PackedFault::length_mismatch, 0, unpacked_size, produced};
  }
  if (sum != byte_sum) return {PackedFault::sum_mismatch, 0, byte_sum, sum};
  return {PackedFault::none, unpacked_size};
}

std::optional<std::size_t> unpack_track(std::span<const std::uint8_t> area,
                                        std::span<std::uint8_t> output) {
  const UnpackResult result = decode_packed_area(area, output);
  if (!result) return std::nullopt;
  return result.length;
}

std::string packed_fault_text(const UnpackResult& result) {
  const std::string values = " (expected " + std::to_string(result.expected) + ", found " +
                             std::to_string(result.found) + ")";
  switch (result.fault) {
    case PackedFault::none:
      return "no fault";
    case PackedFault::too_short:
      return "packed area shorter than its 8-byte size and sum";
    case PackedFault::too_large:
      return "unpacked size " + std::to_string(result.expected) +
             " above what a record can hold (" + std::to_string(result.found) + ")";
    case PackedFault::overrun:
      return "runs longer than the unpacked size";
    case PackedFault::cut_short:
      return "packed data end inside a run";
    case PackedFault::length_mismatch:
      return "decoded length differs" + values;
    case PackedFault::sum_mismatch:
      return "byte sum differs" + values;
  }
  return "unknown fault";
}

UnpackResult expand_packed_data(std::span<std::uint8_t, TRACK_BUFFER_SIZE> track_buffer,
                                std::span<const std::uint8_t> packed_data) {
  const UnpackResult result =
      decode_packed_area(packed_data, track_buffer.subspan(TRACK_HEADER_SIZE));
  if (!result) return result;
  TrackRecordHeader header = decode_track_header(track_buffer.data());
  header.record_size = static_cast<std::uint32_t>(TRACK_HEADER_SIZE + result.length);
  header.track_flags &= static_cast<std::uint16_t>(~TRACK_PACKED);
  encode_track_header(header, track_buffer.data());
  return result;
}

}  // namespace zdk
