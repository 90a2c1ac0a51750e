#pragma once

// Builds image files in memory, byte by byte, for the example images, the
// tests and the benchmarks. Headers are encoded exactly as given, so that
// damaged images can be built as easily as sound ones.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/image_format.h"

namespace zdk::build {

using Bytes = std::vector<std::uint8_t>;

// A sound header: magic, version and variant set.
ImageHeader image_header(std::uint8_t track_count, std::uint8_t profile);

TrackRecordHeader track_header(unsigned track, unsigned side, std::uint16_t sector_count = 9);

// A plain record: the header with record_size set to 16 plus the data size.
Bytes plain_record(TrackRecordHeader header, std::span<const std::uint8_t> data);

// A packed record: the header with TRACK_PACKED added to its flags and
// record_size set to 16 plus the size of the packed area.
Bytes packed_record(TrackRecordHeader header, std::span<const std::uint8_t> data);

// The header's bytes followed by the records, one after the other.
Bytes image(const ImageHeader& header, std::span<const Bytes> records);

// A record of the track on the side that holds one sector of `size` bytes,
// as track_data makes it: plain, or packed.
Bytes plain(unsigned track, unsigned side, std::size_t size = 100);
Bytes packed(unsigned track, unsigned side, std::size_t size = 300);

// A sound image whose track_count is the number of records.
Bytes image(std::uint8_t profile, std::span<const Bytes> records);

// Data that looks like a formatted track: sectors that begin with their
// address and a little varied content, then a long fill.
Bytes track_data(unsigned track, unsigned side, unsigned sector_count, std::size_t sector_size);

// The whole contents of a file; empty when it cannot be read.
Bytes read_file(const std::string& path);

// Creates or truncates the file and writes the bytes; false when that fails.
bool write_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace zdk::build
