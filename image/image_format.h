#pragma once

// Layout of an image file: a file header, then its track records. The full
// description, with the packed form and a worked example, is doc/format.md;
// what follows is the layout as this code reads and writes it.
//
// An image is a 16-byte ImageHeader followed directly by track_count track
// records, with no gaps or alignment; bytes behind the last counted record are
// ignored. A track record is a 16-byte TrackRecordHeader followed directly by
// record_size - 16 data bytes. All multi-byte fields are little-endian.
//
// ImageHeader:
//   0  4  magic        "RSY" and a NUL byte
//   4  2  version      3
//   6  2  variant      1 is the only variant that is merged
//   8  2  (reserved)   written as 0, never read
//  10  1  track_count  records that follow; at most 168 in an image that is read
//  11  1  profile      all sources of one merge must agree on it
//  12  4  (reserved)   written as 0, never read
//
// TrackRecordHeader:
//   0  4  record_size  whole record, this header included: 16 to TRACK_BUFFER_SIZE
//   4  4  (opaque)     passed through
//   8  2  sector_count
//  10  2  track_flags  bit 15 is TRACK_PACKED: the data area is packed
//  12  2  (opaque)     passed through
//  14  1  track_id     bits 0-6 track number, bit 7 side
//  15  1  (opaque)     passed through

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace zdk {

inline constexpr std::uint32_t IMAGE_MAGIC = 0x00595352;  // "RSY\0" read little-endian
inline constexpr std::uint16_t IMAGE_VERSION = 3;
inline constexpr std::uint16_t IMAGE_VARIANT = 1;
inline constexpr unsigned MAX_SOURCE_TRACKS = 168;
// track_count is one byte: no image can announce more records than this.
inline constexpr unsigned MAX_IMAGE_TRACKS = 255;
inline constexpr std::size_t IMAGE_HEADER_SIZE = 16;
inline constexpr std::size_t TRACK_HEADER_SIZE = 16;
inline constexpr std::size_t TRACK_BUFFER_SIZE = 0x20000;
inline constexpr std::uint16_t TRACK_PACKED = 0x8000;
// The most bytes an image can reach: its header and MAX_IMAGE_TRACKS records
// of the largest size. A stream, which may never end, is read no further.
inline constexpr std::uint64_t MAX_IMAGE_SIZE =
    IMAGE_HEADER_SIZE + std::uint64_t{MAX_IMAGE_TRACKS} * TRACK_BUFFER_SIZE;

struct ImageHeader {
  std::uint32_t magic = 0;
  std::uint16_t version = 0;
  std::uint16_t variant = 0;
  std::uint8_t track_count = 0;
  std::uint8_t profile = 0;
};

// The track numbers that a track_id holds (bits 0-6), and the disk sides
// (bit 7).
inline constexpr unsigned TRACKS_PER_SIDE = 128;
inline constexpr unsigned SIDES = 2;

struct TrackRecordHeader {
  std::uint32_t record_size = 0;
  std::uint32_t opaque_4 = 0;
  std::uint16_t sector_count = 0;
  std::uint16_t track_flags = 0;
  std::uint16_t opaque_12 = 0;
  std::uint8_t track_id = 0;
  std::uint8_t opaque_15 = 0;

  unsigned track_number() const { return track_id & 0x7Fu; }
  unsigned side() const { return track_id >> 7; }
  bool packed() const { return (track_flags & TRACK_PACKED) != 0; }
  bool operator==(const TrackRecordHeader&) const = default;
};

using ImageHeaderBytes = std::array<std::uint8_t, IMAGE_HEADER_SIZE>;

ImageHeaderBytes encode_image_header(const ImageHeader& header);
ImageHeader decode_image_header(const std::uint8_t* bytes);
void encode_track_header(const TrackRecordHeader& header, std::uint8_t* bytes);
TrackRecordHeader decode_track_header(const std::uint8_t* bytes);

// Why an image header was not accepted.
enum class HeaderFault {
  none,
  truncated,    // fewer than 16 bytes before the end of the file
  read_failed,  // the read itself failed; errno tells why
  bad_magic,
  bad_version,
  too_many_tracks,  // track_count above MAX_SOURCE_TRACKS
};

// Checks magic, version and track_count, in that order. variant and profile are
// left to the merge, which compares them across sources.
HeaderFault image_header_fault(const ImageHeader& header);

// The reads below add the bytes they got, a failed read's too, to `count`
// where one is given: how far a stream whose position cannot be asked (a
// pipe) was read.

// Reads exactly 16 bytes and checks them. Prints nothing.
HeaderFault read_image_header(std::FILE* stream, ImageHeader& header,
                              std::uint64_t* count = nullptr);

// Stores IMAGE_MAGIC and IMAGE_VERSION into the header, then writes its 16 bytes.
bool write_image_header(std::FILE* stream, ImageHeader& header);

// The cause of a fault that has no system error behind it, for the user.
std::string header_fault_text(HeaderFault fault, const ImageHeader& header);

// Why a track record could not be read.
enum class RecordFault {
  none,
  header_cut_short,    // the file ends inside the 16-byte record header
  header_read_failed,  // errno tells why
  size_out_of_range,   // record_size below 16 or above TRACK_BUFFER_SIZE
  data_cut_short,      // the file ends inside the record's data
  data_read_failed,    // errno tells why
};

using TrackBuffer = std::span<std::uint8_t, TRACK_BUFFER_SIZE>;
inline constexpr std::size_t MAX_DATA_SIZE = TRACK_BUFFER_SIZE - TRACK_HEADER_SIZE;

// Whether record_size is 16 to TRACK_BUFFER_SIZE, both included.
bool record_size_in_range(const TrackRecordHeader& header);

// The cause of a fault that has no system error behind it, for the user.
std::string record_fault_text(RecordFault fault, const TrackRecordHeader& header);

bool read_exact(std::FILE* stream, void* buffer, std::size_t n, std::uint64_t* count = nullptr);
bool write_exact(std::FILE* stream, const void* buffer, std::size_t n);

}  // namespace zdk
