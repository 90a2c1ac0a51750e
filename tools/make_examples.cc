// Writes the example images: together they hold one double-sided disk of
// 20 tracks a side; side1-high.zdk stores its records packed. With --check it compares the files in
// the folder with what it would write instead, and fails when any differs.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/image_builder.h"

namespace {

using zdk::build::Bytes;

constexpr std::uint8_t EXAMPLE_PROFILE = 2;
constexpr unsigned SECTORS = 9;
constexpr std::size_t SECTOR_SIZE = 256;

struct ExampleImage {
  const char* name;
  Bytes bytes;
};

enum class Storage { plain, packed };

Bytes side_image(unsigned side, unsigned first_track, unsigned end_track, Storage storage) {
  std::vector<Bytes> records;
  for (unsigned track = first_track; track < end_track; ++track) {
    const Bytes data = zdk::build::track_data(track, side, SECTORS, SECTOR_SIZE);
    const zdk::TrackRecordHeader header = zdk::build::track_header(track, side);
    records.push_back(storage == Storage::packed ? zdk::build::packed_record(header, data)
                                                 : zdk::build::plain_record(header, data));
  }
  return zdk::build::image(EXAMPLE_PROFILE, records);
}

std::vector<ExampleImage> example_images() {
  return {
      {"side0.zdk", side_image(0, 0, 20, Storage::plain)},
      {"side1-low.zdk", side_image(1, 0, 10, Storage::plain)},
      {"side1-high.zdk", side_image(1, 10, 20, Storage::packed)},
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
