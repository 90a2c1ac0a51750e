// unpack_track on arbitrary bytes. The first three bytes choose the output's
// capacity; the rest is the packed area. Both live in allocations of exactly
// their size, so any read or write outside them is caught.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "image/byte_order.h"
#include "image/packed_track.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t capacity =
      (data[0] | (data[1] << 8) | (data[2] << 16)) % (zdk::TRACK_BUFFER_SIZE + 1);
  const std::size_t area_size = size - 3;
  const auto area = std::make_unique_for_overwrite<std::uint8_t[]>(area_size);
  std::copy(data + 3, data + size, area.get());
  const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);

  const std::optional<std::size_t> length =
      zdk::unpack_track({area.get(), area_size}, {output.get(), capacity});
  if (length) {
    FUZZ_CHECK(area_size >= zdk::PACKED_PREFIX_SIZE);
    FUZZ_CHECK(*length == zdk::load_le32(area.get()));
    FUZZ_CHECK(*length <= capacity);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < *length; ++i) sum += output[i];
    FUZZ_CHECK(sum == zdk::load_le32(area.get() + 4));
  }
  return 0;
}
