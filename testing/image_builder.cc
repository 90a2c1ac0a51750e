/*
 * Turns track contents into record bytes and records into whole images, each step appending to a
 * fresh byte vector. Both kinds of record end in plain_record, which sets the size and encodes the
 * header; packed data is packed before it gets there. The two file helpers only move finished
 * bytes to and from disk.
 */
#include "testing/image_builder.h"

#include <fstream>

#include "image/track_packer.h"

namespace zdk::build {

ImageHeader image_header(std::uint8_t track_count, std::uint8_t profile) {
  ImageHeader header;
  header.magic = IMAGE_MAGIC;
  header.version = IMAGE_VERSION;
  header.variant = IMAGE_VARIANT;
  header.track_count = track_count;
  header.profile = profile;
  return header;
}

TrackRecordHeader track_header(unsigned track, unsigned side, std::uint16_t sector_count) {
  TrackRecordHeader header;
  header.sector_count = sector_count;
  // The side is bit 7 and the track the low seven bits: track 3 on side 1 gives 0x83, and track
  // 128 wraps to 0.
  header.track_id = static_cast<std::uint8_t>((side << 7) | (track & 0x7Fu));
  return header;
}

Bytes plain_record(TrackRecordHeader header, std::span<const std::uint8_t> data) {
  // Replaces any size the caller set; the header is a copy, so the caller's own stays as it was.
  header.record_size = static_cast<std::uint32_t>(TRACK_HEADER_SIZE + data.size());
  Bytes bytes(TRACK_HEADER_SIZE);
  encode_track_header(header, bytes.data());
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

Bytes packed_record(TrackRecordHeader header, std::span<const std::uint8_t> data) {
  header.track_flags |= TRACK_PACKED;
  return plain_record(header, pack_track(data));
}

Bytes plain(unsigned track, unsigned side, std::size_t size) {
  return plain_record(track_header(track, side), track_data(track, side, 1, size));
}

Bytes packed(unsigned track, unsigned side, std::size_t size) {
  return packed_record(track_header(track, side), track_data(track, side, 1, size));
}

Bytes image(const ImageHeader& header, std::span<const Bytes> records) {
  const ImageHeaderBytes head = encode_image_header(header);
  Bytes bytes(head.begin(), head.end());
  for (const Bytes& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

Bytes image(std::uint8_t profile, std::span<const Bytes> records) {
  // The count keeps eight bits, so 256 records would be written as 0.
  return image(image_header(static_cast<std::uint8_t>(records.size()), profile), records);
}

Bytes track_data(unsigned track, unsigned side, unsigned sector_count, std::size_t sector_size) {
  Bytes data;
  data.reserve(sector_count * sector_size);
  for (unsigned sector = 0; sector < sector_count; ++sector) {
    Bytes block(sector_size, 0xE5);
    const std::uint8_t address[] = {static_cast<std::uint8_t>(track),
                                    static_cast<std::uint8_t>(side),
                                    static_cast<std::uint8_t>(sector + 1), 0x01};
    // Both loops also stop at sector_size, so a sector under four bytes holds only the start of
    // its address.
    for (std::size_t i = 0; i < sector_size && i < 4; ++i) block[i] = address[i];
    for (std::size_t i = 4; i < sector_size && i < 40; ++i) {
      // Depends on the arguments alone, modulo 256, so equal calls give equal bytes: track 1, side
      // 0, first sector, i = 4 gives 31 + 52 = 83.
      block[i] = static_cast<std::uint8_t>(track * 31 + side * 17 + sector * 7 + i * 13);
    }
    data.insert(data.end(), block.begin(), block.end());
  }
  return data;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The stream opens at its end, so its position is the size; a failed open gives -1 and returns
  // empty, just as an empty file does.
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size <= 0) return {};
  Bytes bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  // A short read sets the fail state, and the partial contents are dropped.
  if (!in) return {};
  return bytes;
}

bool write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Flushing first brings out errors of buffered writes; a failed open also still shows here.
  return static_cast<bool>(out.flush());
}

}  // namespace zdk::build
