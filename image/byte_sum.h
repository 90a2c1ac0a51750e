#pragma once

// The byte sum of packed track data (every byte as an unsigned 8-bit value,
// added modulo 2^32), taken while the bytes are copied or on their own. On
// x86-64 these use SSE2, AVX2 or AVX-512BW vectors, the widest the processor
// has (the sum alone AVX2 at most), chosen once at start; elsewhere a word at
// a time.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zdk {

// Copies n bytes from in to out, which must not overlap, and gives their sum.
std::uint32_t copy_and_sum(std::uint8_t* out, const std::uint8_t* in, std::size_t n);

// The sum of n bytes.
std::uint32_t sum_bytes(const std::uint8_t* in, std::size_t n);

// One way of taking the sums.
struct ByteSumImplementation {
  const char* name;
  std::uint32_t (*copy_and_sum)(std::uint8_t* out, const std::uint8_t* in, std::size_t n);
  std::uint32_t (*sum)(const std::uint8_t* in, std::size_t n);
};

// Every way this processor can run, the one used first, so that the tests can
// check each.
std::span<const ByteSumImplementation> byte_sum_implementations();

}  // namespace zdk
