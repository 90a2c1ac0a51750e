#include "image/byte_sum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZDK_X86_VECTORS 1
#endif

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

#ifdef ZDK_X86_VECTORS

// 32 bytes of 0xFF, then 32 of 0. Loaded from KEEP + 32 - k, a vector that
// keeps the first k bytes of another (k from 0 to 32) when the two are and-ed.
alignas(64) constexpr std::uint8_t KEEP[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Bytes from p to the next multiple of width.
std::size_t to_boundary(const std::uint8_t* p, std::size_t width) {
  return (width - (reinterpret_cast<std::uintptr_t>(p) & (width - 1))) & (width - 1);
}

// The loops below are one algorithm for 16-byte (SSE2), 32-byte (AVX2) and,
// with masks for the partial vectors, 64-byte (AVX-512BW) vectors. (One
// template would need each width's intrinsics inlined into code built
// without that width's target, which GCC refuses.) psadbw adds each group of
// eight bytes into a 64-bit lane. The stores (or, without a copy, the loads)
// go to aligned addresses: a first unaligned vector covers the bytes up to
// the first boundary, of which only those are counted, and a last one, which
// may overlap the one before it, the rest, of which only the bytes not yet
// counted are.

template <bool COPY>
std::uint32_t vectors_sse2(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  constexpr std::size_t WIDTH = 16;
  if (n < WIDTH) return words_sum<COPY>(out, in, n);
  using V = __m128i;
  const V zero = _mm_setzero_si128();
  const std::size_t head = to_boundary(COPY ? out : in, WIDTH);
  const V first = _mm_loadu_si128(reinterpret_cast<const V*>(in));
  if constexpr (COPY) _mm_storeu_si128(reinterpret_cast<V*>(out), first);
  const V keep_head = _mm_loadu_si128(reinterpret_cast<const V*>(KEEP + 32 - head));
  V total = _mm_sad_epu8(_mm_and_si128(first, keep_head), zero);
  std::size_t i = head;
  for (; i + 4 * WIDTH <= n; i += 4 * WIDTH) {
    const V a = _mm_loadu_si128(reinterpret_cast<const V*>(in + i));
    const V b = _mm_loadu_si128(reinterpret_cast<const V*>(in + i + WIDTH));
    const V c = _mm_loadu_si128(reinterpret_cast<const V*>(in + i + 2 * WIDTH));
    const V d = _mm_loadu_si128(reinterpret_cast<const V*>(in + i + 3 * WIDTH));
    if constexpr (COPY) {
      _mm_store_si128(reinterpret_cast<V*>(out + i), a);
      _mm_store_si128(reinterpret_cast<V*>(out + i + WIDTH), b);
      _mm_store_si128(reinterpret_cast<V*>(out + i + 2 * WIDTH), c);
      _mm_store_si128(reinterpret_cast<V*>(out + i + 3 * WIDTH), d);
    }
    const V ab = _mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero));
    const V cd = _mm_add_epi64(_mm_sad_epu8(c, zero), _mm_sad_epu8(d, zero));
    total = _mm_add_epi64(total, _mm_add_epi64(ab, cd));
  }
  for (; i + WIDTH <= n; i += WIDTH) {
    const V a = _mm_loadu_si128(reinterpret_cast<const V*>(in + i));
    if constexpr (COPY) _mm_store_si128(reinterpret_cast<V*>(out + i), a);
    total = _mm_add_epi64(total, _mm_sad_epu8(a, zero));
  }
  if (i < n) {
    const V last = _mm_loadu_si128(reinterpret_cast<const V*>(in + n - WIDTH));
    if constexpr (COPY) _mm_storeu_si128(reinterpret_cast<V*>(out + n - WIDTH), last);
    const V counted = _mm_loadu_si128(reinterpret_cast<const V*>(KEEP + 32 - (WIDTH - (n - i))));
    total = _mm_add_epi64(total, _mm_sad_epu8(_mm_andnot_si128(counted, last), zero));
  }
  return static_cast<std::uint32_t>(_mm_cvtsi128_si64(total) +
                                    _mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
}

template <bool COPY>
__attribute__((target("avx2"))) std::uint32_t vectors_avx2(std::uint8_t* out,
                                                           const std::uint8_t* in, std::size_t n) {
  constexpr std::size_t WIDTH = 32;
  if (n < WIDTH) return words_sum<COPY>(out, in, n);
  using V = __m256i;
  const V zero = _mm256_setzero_si256();
  const std::size_t head = to_boundary(COPY ? out : in, WIDTH);
  const V first = _mm256_loadu_si256(reinterpret_cast<const V*>(in));
  if constexpr (COPY) _mm256_storeu_si256(reinterpret_cast<V*>(out), first);
  const V keep_head = _mm256_loadu_si256(reinterpret_cast<const V*>(KEEP + 32 - head));
  V total = _mm256_sad_epu8(_mm256_and_si256(first, keep_head), zero);
  std::size_t i = head;
  for (; i + 4 * WIDTH <= n; i += 4 * WIDTH) {
    const V a = _mm256_loadu_si256(reinterpret_cast<const V*>(in + i));
    const V b = _mm256_loadu_si256(reinterpret_cast<const V*>(in + i + WIDTH));
    const V c = _mm256_loadu_si256(reinterpret_cast<const V*>(in + i + 2 * WIDTH));
    const V d = _mm256_loadu_si256(reinterpret_cast<const V*>(in + i + 3 * WIDTH));
    if constexpr (COPY) {
      _mm256_store_si256(reinterpret_cast<V*>(out + i), a);
      _mm256_store_si256(reinterpret_cast<V*>(out + i + WIDTH), b);
      _mm256_store_si256(reinterpret_cast<V*>(out + i + 2 * WIDTH), c);
      _mm256_store_si256(reinterpret_cast<V*>(out + i + 3 * WIDTH), d);
    }
    const V ab = _mm256_add_epi64(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero));
    const V cd = _mm256_add_epi64(_mm256_sad_epu8(c, zero), _mm256_sad_epu8(d, zero));
    total = _mm256_add_epi64(total, _mm256_add_epi64(ab, cd));
  }
  for (; i + WIDTH <= n; i += WIDTH) {
    const V a = _mm256_loadu_si256(reinterpret_cast<const V*>(in + i));
    if constexpr (COPY) _mm256_store_si256(reinterpret_cast<V*>(out + i), a);
    total = _mm256_add_epi64(total, _mm256_sad_epu8(a, zero));
  }
  if (i < n) {
    const V last = _mm256_loadu_si256(reinterpret_cast<const V*>(in + n - WIDTH));
    if constexpr (COPY) _mm256_storeu_si256(reinterpret_cast<V*>(out + n - WIDTH), last);
    const V counted = _mm256_loadu_si256(reinterpret_cast<const V*>(KEEP + 32 - (WIDTH - (n - i))));
    total = _mm256_add_epi64(total, _mm256_sad_epu8(_mm256_andnot_si256(counted, last), zero));
  }
  const __m128i halves =
      _mm_add_epi64(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si64(halves) +
                                    _mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
}

// The same with 64-byte vectors, where the first and last partial vectors are
// counted through byte masks instead of the KEEP table.
template <bool COPY>
__attribute__((target("avx512f,avx512bw"))) std::uint32_t vectors_avx512(std::uint8_t* out,
                                                                         const std::uint8_t* in,
                                                                         std::size_t n) {
  constexpr std::size_t WIDTH = 64;
  if (n < WIDTH) return vectors_avx2<COPY>(out, in, n);
  using V = __m512i;
  const V zero = _mm512_setzero_si512();
  const std::size_t head = to_boundary(COPY ? out : in, WIDTH);
  const V first = _mm512_loadu_si512(in);
  if constexpr (COPY) _mm512_storeu_si512(out, first);
  V total = _mm512_sad_epu8(_mm512_maskz_mov_epi8((__mmask64{1} << head) - 1, first), zero);
  std::size_t i = head;
  for (; i + 4 * WIDTH <= n; i += 4 * WIDTH) {
    const V a = _mm512_loadu_si512(in + i);
    const V b = _mm512_loadu_si512(in + i + WIDTH);
    const V c = _mm512_loadu_si512(in + i + 2 * WIDTH);
    const V d = _mm512_loadu_si512(in + i + 3 * WIDTH);
    if constexpr (COPY) {
      _mm512_store_si512(out + i, a);
      _mm512_store_si512(out + i + WIDTH, b);
      _mm512_store_si512(out + i + 2 * WIDTH, c);
      _mm512_store_si512(out + i + 3 * WIDTH, d);
    }
    const V ab = _mm512_add_epi64(_mm512_sad_epu8(a, zero), _mm512_sad_epu8(b, zero));
    const V cd = _mm512_add_epi64(_mm512_sad_epu8(c, zero), _mm512_sad_epu8(d, zero));
    total = _mm512_add_epi64(total, _mm512_add_epi64(ab, cd));
  }
  for (; i + WIDTH <= n; i += WIDTH) {
    const V a = _mm512_loadu_si512(in + i);
    if constexpr (COPY) _mm512_store_si512(out + i, a);
    total = _mm512_add_epi64(total, _mm512_sad_epu8(a, zero));
  }
  if (i < n) {
    const V last = _mm512_loadu_si512(in + n - WIDTH);
    if constexpr (COPY) _mm512_storeu_si512(out + n - WIDTH, last);
    const __mmask64 not_counted = ~__mmask64{0} << (WIDTH - (n - i));
    total =
        _mm512_add_epi64(total, _mm512_sad_epu8(_mm512_maskz_mov_epi8(not_counted, last), zero));
  }
  // (An unaligned store: 64-bit Windows compilers do not align the stack to
  // more than 16 bytes.)
  std::uint64_t lanes[8];
  _mm512_storeu_si512(lanes, total);
  std::uint64_t sum = 0;
  for (const std::uint64_t lane : lanes) sum += lane;
  return static_cast<std::uint32_t>(sum);
}

template <std::uint32_t (*COPY_OR_SUM)(std::uint8_t*, const std::uint8_t*, std::size_t)>
std::uint32_t sum_only(const std::uint8_t* in, std::size_t n) {
  return COPY_OR_SUM(nullptr, in, n);
}

#endif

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
    add({"avx512bw", vectors_avx512<true>, sum_only<vectors_avx2<false>>});
  }
  if (__builtin_cpu_supports("avx2")) {
    add({"avx2", vectors_avx2<true>, sum_only<vectors_avx2<false>>});
  }
  add({"sse2", vectors_sse2<true>, sum_only<vectors_sse2<false>>});
#endif
  add({"words", words_sum<true>,
       [](const std::uint8_t* in, std::size_t n) { return words_sum<false>(nullptr, in, n); }});
  return found;
}

const Implementations IMPLEMENTATIONS = find_implementations();

}  // namespace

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
