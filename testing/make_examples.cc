// Writes the example images. side0.zdk, side1-low.zdk and side1-high.zdk
// together hold one double-sided disk of 20 tracks a side; side1-high.zdk
// stores its records packed. first-read.zdk is the whole disk in one image of
// packed records, one of which fails its byte sum; reread.zdk holds that track
// and its two neighbours again, sound and plain. With --check it compares the
// files in the folder with what it would write instead, and fails when any
// differs.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "image/byte_sum.h"
#include "testing/image_builder.h"

namespace {

using zdk::build::Bytes;

constexpr std::uint8_t EXAMPLE_PROFILE = 2;
constexpr unsigned TRACKS = 20;
constexpr unsigned SECTORS = 9;
constexpr std::size_t SECTOR_SIZE = 256;

// The record of first-read.zdk that fails its sum, and the byte of its data
// that differs: one in the fourth sector's varied part.
constexpr unsigned DAMAGED_SIDE = 1;
constexpr unsigned DAMAGED_TRACK = 12;
constexpr std::size_t DAMAGED_BYTE = 3 * SECTOR_SIZE + 20;

struct ExampleImage {
  const char* name;
  Bytes bytes;
};

enum class Storage { plain, packed };

Bytes track_record(unsigned track, unsigned side, Storage storage) {
  const Bytes data = zdk::build::track_data(track, side, SECTORS, SECTOR_SIZE);
  const zdk::TrackRecordHeader header = zdk::build::track_header(track, side);
  return storage == Storage::packed ? zdk::build::packed_record(header, data)
                                    : zdk::build::plain_record(header, data);
}

// The track packed with one byte of its data changed, but with the byte sum of
// the unchanged data: its runs decode, and its sum differs.
Bytes damaged_record(unsigned track, unsigned side) {
  const Bytes data = zdk::build::track_data(track, side, SECTORS, SECTOR_SIZE);
  Bytes changed = data;
  changed[DAMAGED_BYTE] ^= 0x10;
  Bytes record = zdk::build::packed_record(zdk::build::track_header(track, side), changed);
  // The packed area begins with the unpacked size, then the sum.
  zdk::store_le32(record.data() + zdk::TRACK_HEADER_SIZE + 4,
                  zdk::sum_bytes(data.data(), data.size()));
  return record;
}

void add_side(std::vector<Bytes>& records, unsigned side, unsigned first_track, unsigned end_track,
              Storage storage) {
  for (unsigned track = first_track; track < end_track; ++track) {
    records.push_back(track_record(track, side, storage));
  }
}

Bytes side_image(unsigned side, unsigned first_track, unsigned end_track, Storage storage) {
  std::vector<Bytes> records;
  add_side(records, side, first_track, end_track, storage);
  return zdk::build::image(EXAMPLE_PROFILE, records);
}

// Side 0, then side 1, every record packed, one of them damaged.
Bytes first_read_image() {
  std::vector<Bytes> records;
  for (unsigned side = 0; side < 2; ++side) {
    for (unsigned track = 0; track < TRACKS; ++track) {
      records.push_back(side == DAMAGED_SIDE && track == DAMAGED_TRACK
                            ? damaged_record(track, side)
                            : track_record(track, side, Storage::packed));
    }
  }
  return zdk::build::image(EXAMPLE_PROFILE, records);
}

std::vector<ExampleImage> example_images() {
  return {
      {"side0.zdk", side_image(0, 0, TRACKS, Storage::plain)},
      {"side1-low.zdk", side_image(1, 0, TRACKS / 2, Storage::plain)},
      {"side1-high.zdk", side_image(1, TRACKS / 2, TRACKS, Storage::packed)},
      {"first-read.zdk", first_read_image()},
      {"reread.zdk",
       side_image(DAMAGED_SIDE, DAMAGED_TRACK - 1, DAMAGED_TRACK + 2, Storage::plain)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (argc != 2 && !check) {
    std::fputs("usage: make_examples [--check] folder\n", stderr);
    return 1;
  }
  const std::string folder = argv[argc - 1];
  int status = 0;
  for (const ExampleImage& example : example_images()) {
    const std::string path = folder + "/" + example.name;
    if (check ? zdk::build::read_file(path) != example.bytes
              : !zdk::build::write_file(path, example.bytes)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), check ? "differs" : "cannot be written");
      status = 1;
    }
  }
  return status;
}
