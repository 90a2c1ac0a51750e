// Arbitrary bytes packed and unpacked again must come back unchanged.

#include <algorithm>
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "image/packed_track.h"
#include "image/track_packer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> packed = zdk::pack_track({data, size});
  // Exactly as large as the input, so unpacking must succeed without spare room.
  const auto output = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  const std::optional<std::size_t> length = zdk::unpack_track(packed, {output.get(), size});
  // The length is checked first because the buffer starts uninitialized, and its bytes mean
  // something only after a full unpack.
  FUZZ_CHECK(length && *length == size);
  FUZZ_CHECK(std::equal(data, data + size, output.get()));
  return 0;
}
