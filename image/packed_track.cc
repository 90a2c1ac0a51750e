#include "image/packed_track.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "image/byte_order.h"

// The byte-sum check reads every literal byte, so that loop is built a second
// time for AVX2 where the compiler can, and the faster one is picked at load.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZDK_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZDK_WIDE_CLONES
#endif

namespace zdk {
namespace {

constexpr std::uint16_t LONG_LITERAL = 0x8000;
constexpr std::size_t SHORT_RUN_BLOCK = 8;
constexpr std::uint64_t LOW_BYTE_OF_EACH_LANE = 0x00FF00FF00FF00FF;

// Sums the eight bytes of a word into four 16-bit lanes.
inline std::uint64_t lane_sums(std::uint64_t word) {
  return (word & LOW_BYTE_OF_EACH_LANE) + ((word >> 8) & LOW_BYTE_OF_EACH_LANE);
}

inline std::uint32_t fold_lanes(std::uint64_t lanes) {
  return static_cast<std::uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) +
                                    ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
}

// Copies n bytes and gives their sum, a word at a time. A 16-bit lane takes
// at most 510 a word, so the lanes are folded every 128 words.
ZDK_WIDE_CLONES std::uint32_t copy_and_sum(std::uint8_t* out, const std::uint8_t* in,
                                           std::size_t n) {
  constexpr std::size_t WORDS_PER_FOLD = 128;
  std::uint32_t sum = 0;
  while (n >= 8) {
    const std::size_t words = std::min(n / 8, WORDS_PER_FOLD);
    std::uint64_t lanes = 0;
    for (std::size_t i = 0; i < words; ++i) {
      std::uint64_t word = 0;
      std::memcpy(&word, in + 8 * i, 8);
      std::memcpy(out + 8 * i, &word, 8);
      lanes += lane_sums(word);
    }
    sum += fold_lanes(lanes);
    in += 8 * words;
    out += 8 * words;
    n -= 8 * words;
  }
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = in[i];
    sum += in[i];
  }
  return sum;
}

// Masks that keep the first n bytes of a little-endian word, for n = 0 to 8.
constexpr std::array<std::uint64_t, 9> FIRST_BYTES = {0,
                                                      0xFF,
                                                      0xFFFF,
                                                      0xFFFFFF,
                                                      0xFFFFFFFF,
                                                      0xFFFFFFFFFF,
                                                      0xFFFFFFFFFFFF,
                                                      0xFFFFFFFFFFFFFF,
                                                      ~std::uint64_t{0}};

// The sum of the bytes of a word: its four lanes, at most 510 each, added up
// by one multiplication into the top lane.
inline std::uint32_t word_sum(std::uint64_t word) {
  return static_cast<std::uint32_t>((lane_sums(word) * std::uint64_t{0x0001000100010001}) >> 48);
}

struct ShortRun {
  std::size_t consumed;  // bytes of the area behind the control byte
  std::uint32_t sum;
};

// Decodes a short-form run of at most 8 bytes without branching on its kind,
// since in dense data the kind is as good as random: a literal and a fill are
// both written as one 8-byte block, of which the first `length` bytes count.
// Needs 8 readable bytes at `in` and 8 writable bytes at `out`.
inline ShortRun short_run(std::uint8_t control, const std::uint8_t* in, std::uint8_t* out) {
  const std::size_t length = control & 0x7Fu;
  const bool literal = (control & 0x80u) != 0;
  const std::uint64_t literal_mask = 0 - static_cast<std::uint64_t>(literal);
  std::uint64_t block = 0;
  std::memcpy(&block, in, 8);
  block = (block & literal_mask) | ((std::uint64_t{0x0101010101010101} * in[0]) & ~literal_mask);
  std::memcpy(out, &block, 8);
  return {literal ? length : 1, word_sum(block & FIRST_BYTES[length])};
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
  // Summed run by run: a fill adds value times length, a literal its bytes.
  std::uint32_t sum = 0;
  while (in < end) {
    const std::uint8_t control = *in++;
    if constexpr (std::endian::native == std::endian::little) {
      const std::size_t length = control & 0x7Fu;
      if (control != 0 && length <= SHORT_RUN_BLOCK &&
          static_cast<std::size_t>(end - in) >= SHORT_RUN_BLOCK &&
          output.size() - produced >= SHORT_RUN_BLOCK) {
        if (length > unpacked_size - produced) return {PackedFault::overrun};
        const ShortRun run = short_run(control, in, out + produced);
        in += run.consumed;
        produced += length;
        sum += run.sum;
        continue;
      }
    }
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
