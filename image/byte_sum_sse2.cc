// The byte sum with 16-byte SSE2 vectors, which every x86-64 processor has.

#include <immintrin.h>

#include "image/byte_sum_vectors.h"

namespace zdk::byte_sum {
namespace {

struct Sse2 : ByWords {
  using V = __m128i;
  static constexpr std::size_t WIDTH = 16;
  static V loadu(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
  static void storeu(std::uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
  static void store(std::uint8_t* p, V v) { _mm_store_si128(reinterpret_cast<V*>(p), v); }
  // Against zero, each absolute difference is the byte itself, so a lane gets the sum of eight
  // bytes, at most 8 * 255 = 2040.
  static V sad(V v) { return _mm_sad_epu8(v, _mm_setzero_si128()); }
  static V add(V a, V b) { return _mm_add_epi64(a, b); }
  // KEEP is laid out for 32-byte vectors, but the same offset serves 16: k = 3 reads bytes 29 to
  // 44 of the table, 3 of 0xFF and 13 of zero.
  static V keep(std::size_t k) { return loadu(KEEP + 32 - k); }
  static V keep_first(V v, std::size_t k) { return _mm_and_si128(v, keep(k)); }
  // With 5 bytes left over, vector_sum passes k = 11, so only the last 5 bytes of the overlapping
  // vector are counted.
  static V drop_first(V v, std::size_t k) { return _mm_andnot_si128(keep(k), v); }
  static std::uint32_t total(V v) {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si64(v) +
                                      _mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
  }
};

}  // namespace

std::uint32_t copy_and_sum_sse2(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  return vector_sum<Sse2, true>(out, in, n);
}

std::uint32_t sum_sse2(const std::uint8_t* in, std::size_t n) {
  return vector_sum<Sse2, false>(nullptr, in, n);
}

}  // namespace zdk::byte_sum
