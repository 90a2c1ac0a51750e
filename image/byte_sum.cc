#include "image/byte_sum.h"

#include <array>
#include <cstring>

#include "image/byte_sum_vectors.h"

namespace zdk {
namespace {

// A word at a time, for any host: the eight bytes of a word are added into
// four 16-bit lanes, which take at most 510 a word and so are folded into the
// sum every 128 words.
constexpr std::uint64_t LOW_BYTE_OF_EACH_LANE = 0x00FF00FF00FF00FF;

std::uint64_t lane_sums(std::uint64_t word) {
  return (word & LOW_BYTE_OF_EACH_LANE) + ((word >> 8) & LOW_BYTE_OF_EACH_LANE);
}

std::uint32_t fold_lanes(std::uint64_t lanes) {
  return static_cast<std::uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) +
                                    ((lanes >> 32) & 0xFFFF) + (lanes >> 48));
}

template <bool COPY>
std::uint32_t words_sum(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  constexpr std::size_t WORDS_PER_FOLD = 128;
  std::uint32_t sum = 0;
  while (n >= 8) {
    const std::size_t words = n / 8 < WORDS_PER_FOLD ? n / 8 : WORDS_PER_FOLD;
    std::uint64_t lanes = 0;
    for (std::size_t i = 0; i < words; ++i) {
      std::uint64_t word = 0;
      std::memcpy(&word, in + 8 * i, 8);
      if constexpr (COPY) std::memcpy(out + 8 * i, &word, 8);
      lanes += lane_sums(word);
    }
    sum += fold_lanes(lanes);
    in += 8 * words;
    if constexpr (COPY) out += 8 * words;
    n -= 8 * words;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if constexpr (COPY) out[i] = in[i];
    sum += in[i];
  }
  return sum;
}

struct Implementations {
  std::array<ByteSumImplementation, 4> list;
  std::size_t count = 0;
};

Implementations find_implementations() {
  Implementations found;
  auto add = [&found](const ByteSumImplementation& implementation) {
    found.list[found.count++] = implementation;
  };
#ifdef ZDK_X86_VECTORS
  __builtin_cpu_init();
  // 64-byte vectors only for the copy, which long literals take: the
  // stretches of short runs measured slower when summed with them as well.
  if (__builtin_cpu_supports("avx512bw")) {
    add({"avx512bw", byte_sum::copy_and_sum_avx512, byte_sum::sum_avx2});
  }
  if (__builtin_cpu_supports("avx2")) {
    add({"avx2", byte_sum::copy_and_sum_avx2, byte_sum::sum_avx2});
  }
  add({"sse2", byte_sum::copy_and_sum_sse2, byte_sum::sum_sse2});
#endif
  add({"words", byte_sum::copy_and_sum_words, byte_sum::sum_words});
  return found;
}

const Implementations IMPLEMENTATIONS = find_implementations();

}  // namespace

std::uint32_t byte_sum::copy_and_sum_words(std::uint8_t* out, const std::uint8_t* in,
                                           std::size_t n) {
  return words_sum<true>(out, in, n);
}

std::uint32_t byte_sum::sum_words(const std::uint8_t* in, std::size_t n) {
  return words_sum<false>(nullptr, in, n);
}

std::span<const ByteSumImplementation> byte_sum_implementations() {
  return {IMPLEMENTATIONS.list.data(), IMPLEMENTATIONS.count};
}

std::uint32_t copy_and_sum(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  return IMPLEMENTATIONS.list[0].copy_and_sum(out, in, n);
}

std::uint32_t sum_bytes(const std::uint8_t* in, std::size_t n) {
  return IMPLEMENTATIONS.list[0].sum(in, n);
}

}  // namespace zdk
