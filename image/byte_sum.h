#pragma once

// The byte sum of packed track data (every byte as an unsigned 8-bit value,
// added modulo 2^32), taken while the bytes are copied or on their own. On
// x86-64 these use SSE2, or AVX2 where the processor has it, chosen once at
// start; elsewhere a word at a time.

#include <cstddef>
#include <cstdint>

namespace zdk {

// Copies n bytes from in to out, which must not overlap, and gives their sum.
std::uint32_t copy_and_sum(std::uint8_t* out, const std::uint8_t* in, std::size_t n);

// The sum of n bytes.
std::uint32_t sum_bytes(const std::uint8_t* in, std::size_t n);

}  // namespace zdk
