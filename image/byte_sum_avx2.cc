// The byte sum with 32-byte AVX2 vectors. Built with -mavx2, and called only
// where the processor has AVX2.

#include <immintrin.h>

#include "image/byte_sum_vectors.h"

namespace zdk::byte_sum {
namespace {

struct Avx2 : ByWords {
  using V = __m256i;
  static constexpr std::size_t WIDTH = 32;
  static V loadu(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
  }
  static void storeu(std::uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
  // Needs p to be a multiple of 32, which vector_sum ensures by starting its aligned stores head
  // bytes into out.
  static void store(std::uint8_t* p, V v) { _mm256_store_si256(reinterpret_cast<V*>(p), v); }
  static V sad(V v) { return _mm256_sad_epu8(v, _mm256_setzero_si256()); }
  static V add(V a, V b) { return _mm256_add_epi64(a, b); }
  // Slides a 32-byte window over KEEP: k = 5 loads from KEEP + 27, giving 5 bytes of 0xFF and then
  // 27 of zero; k = 0 gives all zero.
  static V keep(std::size_t k) { return loadu(KEEP + 32 - k); }
  static V keep_first(V v, std::size_t k) { return _mm256_and_si256(v, keep(k)); }
  // The intrinsic inverts its first operand, so the mask has to come first.
  static V drop_first(V v, std::size_t k) { return _mm256_andnot_si256(keep(k), v); }
  static std::uint32_t total(V v) {
    // Four 64-bit lanes become two, then one; cutting to 32 bits last leaves the sum modulo 2^32.
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si64(halves) +
                                      _mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
  }
};

}  // namespace

std::uint32_t copy_and_sum_avx2(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  return vector_sum<Avx2, true>(out, in, n);
}

std::uint32_t sum_avx2(const std::uint8_t* in, std::size_t n) {
  return vector_sum<Avx2, false>(nullptr, in, n);
}

}  // namespace zdk::byte_sum
