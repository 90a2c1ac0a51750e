/*
 * Draws random images from one generator: the records come first, then the header that counts
 * them, then optional trailing bytes, and last an optional fault in the finished bytes.
 */
#include "testing/random_images.h"

#include <vector>

#include "image/byte_order.h"

namespace zdk::build {

Bytes RandomImages::image() {
  std::vector<Bytes> records;
  // At most 170, so the cast to a byte below loses nothing; 0 gives an image without records.
  const unsigned count = chance(20) ? pick(60, 170) : pick(0, 6);
  for (unsigned i = 0; i < count; ++i) records.push_back(record());
  ImageHeader header = image_header(static_cast<std::uint8_t>(count), chance(15));
  if (chance(8)) header.variant = 2;
  Bytes bytes = build::image(header, records);
  if (chance(10)) bytes.resize(bytes.size() + pick(1, 40), 0xAB);
  if (chance(15)) damage(bytes);
  return bytes;
}

unsigned RandomImages::pick(unsigned low, unsigned high) {
  // Both ends can be drawn, so low must not exceed high.
  return std::uniform_int_distribution<unsigned>(low, high)(random_);
}

Bytes RandomImages::record() {
  const TrackRecordHeader header = track_header(pick(0, 127), pick(0, 1));
  const Bytes data = track_data(header.track_number(), header.side(), pick(0, 3), pick(0, 40));
  return chance(50) ? packed_record(header, data) : plain_record(header, data);
}

void RandomImages::damage(Bytes& bytes) {
  switch (pick(0, 3)) {
    case 0:
      // The cut can leave no bytes at all or, at the full size, change nothing.
      bytes.resize(pick(0, static_cast<unsigned>(bytes.size())));
      break;
    case 1:
      if (bytes.size() > 16) bytes[pick(16, static_cast<unsigned>(bytes.size()) - 1)] ^= 0x5A;
      break;
    case 2:
      // Overwrites bytes 16 to 19, little-endian, with at most 196608.
      if (bytes.size() >= 32) store_le32(bytes.data() + 16, pick(0, 0x30000));
      break;
    default:
      bytes[pick(0, 5)] ^= 0x01;
      break;
  }
}

}  // namespace zdk::build
