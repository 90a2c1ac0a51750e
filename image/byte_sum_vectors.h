#pragma once

// The vector byte sum, one algorithm for every vector width, and the entry
// points that each instruction set's own source file builds from it with its
// own compiler flags. Included by those files and by byte_sum.cc only.
//
// psadbw adds each group of eight bytes into a 64-bit lane. The stores (or,
// without a copy, the loads) go to aligned addresses: a first unaligned
// vector covers the bytes up to the first boundary, of which only those are
// counted, and a last one, which may overlap the one before it, the rest, of
// which only the bytes not yet counted are.

#include <cstddef>
#include <cstdint>

namespace zdk::byte_sum {

using CopyAndSum = std::uint32_t (*)(std::uint8_t* out, const std::uint8_t* in, std::size_t n);
using Sum = std::uint32_t (*)(const std::uint8_t* in, std::size_t n);

// A word at a time, for any host, and for what is shorter than a vector.
std::uint32_t copy_and_sum_words(std::uint8_t* out, const std::uint8_t* in, std::size_t n);
std::uint32_t sum_words(const std::uint8_t* in, std::size_t n);

// The build defines ZDK_X86_VECTORS where it builds these for x86-64.
#ifdef ZDK_X86_VECTORS
std::uint32_t copy_and_sum_sse2(std::uint8_t* out, const std::uint8_t* in, std::size_t n);
std::uint32_t sum_sse2(const std::uint8_t* in, std::size_t n);
std::uint32_t copy_and_sum_avx2(std::uint8_t* out, const std::uint8_t* in, std::size_t n);
std::uint32_t sum_avx2(const std::uint8_t* in, std::size_t n);
std::uint32_t copy_and_sum_avx512(std::uint8_t* out, const std::uint8_t* in, std::size_t n);
#endif

// Everything below has internal linkage in each file that includes it, so
// that code built for one instruction set never stands in for another's.
namespace {

// Bytes from p to the next multiple of width.
inline std::size_t to_boundary(const std::uint8_t* p, std::size_t width) {
  return (width - (reinterpret_cast<std::uintptr_t>(p) & (width - 1))) & (width - 1);
}

// Ops: the vector type V and its WIDTH; loadu, storeu and store (aligned);
// sad (the lanes' sums of a vector's bytes), add; keep_first(v, k) and
// drop_first(v, k), the vector with all but its first k bytes, or its first
// k bytes, zero; total (the lanes added up); and shorter(out, in, n), for
// fewer bytes than a vector.
template <typename Ops, bool COPY>
std::uint32_t vector_sum(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  using V = typename Ops::V;
  constexpr std::size_t WIDTH = Ops::WIDTH;
  if (n < WIDTH) return Ops::template shorter<COPY>(out, in, n);
  const std::size_t head = to_boundary(COPY ? out : in, WIDTH);
  const V first = Ops::loadu(in);
  if constexpr (COPY) Ops::storeu(out, first);
  V total = Ops::sad(Ops::keep_first(first, head));
  std::size_t i = head;
  for (; i + 4 * WIDTH <= n; i += 4 * WIDTH) {
    const V a = Ops::loadu(in + i);
    const V b = Ops::loadu(in + i + WIDTH);
    const V c = Ops::loadu(in + i + 2 * WIDTH);
    const V d = Ops::loadu(in + i + 3 * WIDTH);
    if constexpr (COPY) {
      Ops::store(out + i, a);
      Ops::store(out + i + WIDTH, b);
      Ops::store(out + i + 2 * WIDTH, c);
      Ops::store(out + i + 3 * WIDTH, d);
    }
    const V ab = Ops::add(Ops::sad(a), Ops::sad(b));
    const V cd = Ops::add(Ops::sad(c), Ops::sad(d));
    total = Ops::add(total, Ops::add(ab, cd));
  }
  for (; i + WIDTH <= n; i += WIDTH) {
    const V a = Ops::loadu(in + i);
    if constexpr (COPY) Ops::store(out + i, a);
    total = Ops::add(total, Ops::sad(a));
  }
  if (i < n) {
    const V last = Ops::loadu(in + n - WIDTH);
    if constexpr (COPY) Ops::storeu(out + n - WIDTH, last);
    total = Ops::add(total, Ops::sad(Ops::drop_first(last, WIDTH - (n - i))));
  }
  return Ops::total(total);
}

// 32 bytes of 0xFF, then 32 of 0. Loaded from KEEP + 32 - k, a vector that
// keeps the first k bytes of another (k from 0 to 32) when the two are and-ed.
alignas(64) constexpr std::uint8_t KEEP[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// For what is shorter than a vector: a word at a time.
struct ByWords {
  template <bool COPY>
  static std::uint32_t shorter(std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
    return COPY ? copy_and_sum_words(out, in, n) : sum_words(in, n);
  }
};

}  // namespace
}  // namespace zdk::byte_sum
