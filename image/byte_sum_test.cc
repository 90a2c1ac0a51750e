/*
 * Holds each byte-sum implementation this processor can run to the expected sum. One test sweeps
 * lengths and offsets through a guarded target buffer; the other takes over a megabyte of 0xFF,
 * which loads the accumulating lanes as heavily as bytes can. Both trace the implementation's
 * name, so a failure tells which one broke.
 */
#include "image/byte_sum.h"

#include <cstdint>
#include <numeric>
#include <vector>

#include "gtest/gtest.h"

namespace zdk {
namespace {

// Every length up to a few of the widest vectors, from and to every alignment:
// the sum is the plain one, the copy exact, and nothing around it is touched.
void check_any_length_at_any_alignment(const ByteSumImplementation& implementation) {
  constexpr std::size_t GUARD = 64;
  // The furthest read ends at 63 + 300 = 363, inside these 512 bytes.
  std::vector<std::uint8_t> source(512);
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<std::uint8_t>(i * 89 + 255);
  // Steps by 1 up to 70, then by 23, so the last length is exactly 300, past the 256 bytes that
  // one round of four 64-byte vectors takes.
  for (std::size_t length = 0; length <= 300; length += length < 70 ? 1 : 23) {
    for (std::size_t from = 0; from < 64; from += 3) {
      for (std::size_t to = 0; to < 64; to += 5) {
        const std::uint8_t* in = source.data() + from;
        const std::uint32_t expected = std::accumulate(in, in + length, std::uint32_t{0});
        std::vector<std::uint8_t> target(GUARD + 64 + length + GUARD, 0xEE);
        std::uint8_t* out = target.data() + GUARD + to;

        ASSERT_EQ(implementation.copy_and_sum(out, in, length), expected)
            << length << " " << from << " " << to;
        ASSERT_EQ(implementation.sum(in, length), expected) << length << " " << from;
        ASSERT_TRUE(std::equal(in, in + length, out));
        for (std::size_t i = 0; i < target.size(); ++i) {
          if (target.data() + i < out || target.data() + i >= out + length) {
            ASSERT_EQ(target[i], 0xEE) << "byte " << i << " outside the copy";
          }
        }
      }
    }
  }
}

TEST(ByteSum, SumsAndCopiesAnyLengthAtAnyAlignment) {
  for (const ByteSumImplementation& implementation : byte_sum_implementations()) {
    SCOPED_TRACE(implementation.name);
    check_any_length_at_any_alignment(implementation);
  }
}

TEST(ByteSum, SumsLongRunsOfTheLargestByte) {
  // In the word version each 16-bit lane gains 510 a word here, reaching 65280 after 128 words;
  // one more before folding would overflow.
  const std::vector<std::uint8_t> ones((1 << 20) + 7, 0xFF);
  std::vector<std::uint8_t> copy(ones.size());
  for (const ByteSumImplementation& implementation : byte_sum_implementations()) {
    SCOPED_TRACE(implementation.name);
    EXPECT_EQ(implementation.sum(ones.data(), ones.size()), 0xFFu * ones.size());
    EXPECT_EQ(implementation.copy_and_sum(copy.data(), ones.data(), ones.size()),
              0xFFu * ones.size());
  }
}

}  // namespace
}  // namespace zdk
