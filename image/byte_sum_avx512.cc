// The copying byte sum with 64-byte AVX-512BW vectors, whose partial first
// and last vectors are counted through byte masks. Built with -mavx512f
// -mavx512bw, and called only where the processor has AVX-512BW.

#include <immintrin.h>

#include "image/byte_sum_vectors.h"

namespace zdk::byte_sum {
namespace {

struct Avx512 {
  using V = __m512i;
  static constexpr std::size_t WIDTH = 64;
  static V loadu(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static void storeu(std::uint8_t* p, V v) { _mm512_storeu_si512(p, v); }
  static void store(std::uint8_t* p, V v) { _mm512_store_si512(p, v); }
  static V sad(V v) { return _mm512_sad_epu8(v, _mm512_setzero_si512()); }
  static V add(V a, V b) { return _mm512_add_epi64(a, b); }
  // k is below 64 for both.
  static V keep_first(V v, std::size_t k) {
    return _mm512_maskz_mov_epi8((__mmask64{1} << k) - 1, v);
  }
  static V drop_first(V v, std::size_t k) { return _mm512_maskz_mov_epi8(~__mmask64{0} << k, v); }
  static std::uint32_t total(V v) {
    // An unaligned store: 64-bit Windows compilers do not align the stack to
    // more than 16 bytes.
    std::uint64_t lanes[8];
    _mm512_storeu_si512(lanes, v);
    std::uint64_t sum = 0;
    for (const std::uint64_t lane : lanes) sum += lane;
    return static_cast<std::uint32_t>(sum);
  }
  // Shorter than a vector: 32 bytes at a time.
  template <bool COPY>
  static std::uint32_t shorter(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
    static_assert(COPY, "only the copy takes 64-byte vectors");
    return copy_and_sum_avx2(out, in, n);
  }
};

}  // namespace

std::uint32_t copy_and_sum_avx512(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  return vector_sum<Avx512, true>(out, in, n);
}

}  // namespace zdk::byte_sum
