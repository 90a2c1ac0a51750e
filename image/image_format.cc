/*
 * Converts image and track record headers between structs and their 16 little-endian bytes, checks
 * them, and words the faults for the user. Reading an image header goes through read_exact,
 * decode_image_header and image_header_fault in turn; writing one stamps the magic and version
 * before encoding. The decoders check nothing themselves, so a track header's size has to be
 * tested with record_size_in_range before it is relied on.
 */
#include "image/image_format.h"

#include "image/byte_order.h"

namespace zdk {

ImageHeaderBytes encode_image_header(const ImageHeader& header) {
  // Zeroed first because bytes 8-9 and 12-15 are not stored below and must go out as 0.
  ImageHeaderBytes bytes{};
  std::uint8_t* p = bytes.data();
  store_le32(p, header.magic);
  store_le16(p + 4, header.version);
  store_le16(p + 6, header.variant);
  bytes[10] = header.track_count;
  bytes[11] = header.profile;
  return bytes;
}

ImageHeader decode_image_header(const std::uint8_t* bytes) {
  ImageHeader header;
  header.magic = load_le32(bytes);
  header.version = load_le16(bytes + 4);
  header.variant = load_le16(bytes + 6);
  header.track_count = bytes[10];
  header.profile = bytes[11];
  return header;
}

// Writes all 16 bytes, the opaque ones included, so the caller's buffer needs no clearing and a
// decoded header encodes back unchanged.
void encode_track_header(const TrackRecordHeader& header, std::uint8_t* bytes) {
  store_le32(bytes, header.record_size);
  store_le32(bytes + 4, header.opaque_4);
  store_le16(bytes + 8, header.sector_count);
  store_le16(bytes + 10, header.track_flags);
  store_le16(bytes + 12, header.opaque_12);
  bytes[14] = header.track_id;
  bytes[15] = header.opaque_15;
}

TrackRecordHeader decode_track_header(const std::uint8_t* bytes) {
  TrackRecordHeader header;
  header.record_size = load_le32(bytes);
  header.opaque_4 = load_le32(bytes + 4);
  header.sector_count = load_le16(bytes + 8);
  header.track_flags = load_le16(bytes + 10);
  header.opaque_12 = load_le16(bytes + 12);
  header.track_id = bytes[14];
  header.opaque_15 = bytes[15];
  return header;
}

HeaderFault image_header_fault(const ImageHeader& header) {
  if (header.magic != IMAGE_MAGIC) return HeaderFault::bad_magic;
  if (header.version != IMAGE_VERSION) return HeaderFault::bad_version;
  if (header.track_count > MAX_SOURCE_TRACKS) return HeaderFault::too_many_tracks;
  return HeaderFault::none;
}

HeaderFault read_image_header(std::FILE* stream, ImageHeader& header, std::uint64_t* count) {
  ImageHeaderBytes bytes{};
  if (!read_exact(stream, bytes.data(), bytes.size(), count)) {
    // A short fread means either the end of the file or an error, and the stream's error flag
    // tells them apart. In both cases header is left as it was.
    return std::ferror(stream) ? HeaderFault::read_failed : HeaderFault::truncated;
  }
  // Filled in even when the check then fails, so that header_fault_text can quote the version or
  // track count found.
  header = decode_image_header(bytes.data());
  return image_header_fault(header);
}

bool write_image_header(std::FILE* stream, ImageHeader& header) {
  header.magic = IMAGE_MAGIC;
  header.version = IMAGE_VERSION;
  const ImageHeaderBytes bytes = encode_image_header(header);
  return write_exact(stream, bytes.data(), bytes.size());
}

std::string header_fault_text(HeaderFault fault, const ImageHeader& header) {
  switch (fault) {
    case HeaderFault::none:
      return "no fault";
    case HeaderFault::truncated:
      return "file too short for an image header";
    case HeaderFault::read_failed:
      return "read failed";
    case HeaderFault::bad_magic:
      return "not an image (bad magic)";
    case HeaderFault::bad_version:
      return "unsupported version " + std::to_string(header.version);
    case HeaderFault::too_many_tracks:
      return "too many tracks (" + std::to_string(header.track_count) + ", at most " +
             std::to_string(MAX_SOURCE_TRACKS) + ")";
  }
  return "unknown fault";
}

bool record_size_in_range(const TrackRecordHeader& header) {
  // The lower bound keeps record_size - TRACK_HEADER_SIZE from wrapping around; exactly 16 is a
  // record with no data.
  return header.record_size >= TRACK_HEADER_SIZE && header.record_size <= TRACK_BUFFER_SIZE;
}

std::string record_fault_text(RecordFault fault, const TrackRecordHeader& header) {
  switch (fault) {
    case RecordFault::none:
      return "no fault";
    case RecordFault::header_cut_short:
      return "record header cut short by the end of the file";
    case RecordFault::data_cut_short:
      return "record data cut short by the end of the file";
    case RecordFault::header_read_failed:
    case RecordFault::data_read_failed:
      return "read failed";
    case RecordFault::size_out_of_range:
      return "record size " + std::to_string(header.record_size) + " out of range (" +
             std::to_string(TRACK_HEADER_SIZE) + " to " + std::to_string(TRACK_BUFFER_SIZE) + ")";
  }
  return "unknown fault";
}

bool read_exact(std::FILE* stream, void* buffer, std::size_t n, std::uint64_t* count) {
  // An item size of 1 makes fread return bytes, so a partial read still adds its true length to
  // count.
  const std::size_t got = std::fread(buffer, 1, n, stream);
  if (count != nullptr) *count += got;
  return got == n;
}

bool write_exact(std::FILE* stream, const void* buffer, std::size_t n) {
  // The stream may buffer, so a write error can still surface at a later flush or close.
  return std::fwrite(buffer, 1, n, stream) == n;
}

}  // namespace zdk
