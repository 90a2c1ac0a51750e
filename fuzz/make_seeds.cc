// Writes a seed corpus for each fuzz target into OUT/unpack_track,
// OUT/round_trip and OUT/merge, from the example images in EXAMPLES and from
// images made with the builder.

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "image/track_packer.h"
#include "tools/image_builder.h"

namespace {

namespace fs = std::filesystem;
using zdk::build::Bytes;

void write_seeds(const fs::path& folder, const std::vector<Bytes>& seeds) {
  fs::create_directories(folder);
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    zdk::build::write_file(folder / ("seed" + std::to_string(i)), seeds[i]);
  }
}

// The merge fuzzer's input: a source count, the lengths of all sources but the
// last, then the sources one after the other.
Bytes merge_input(const std::vector<Bytes>& sources) {
  Bytes input = {static_cast<std::uint8_t>(sources.size() - 1)};
  for (std::size_t i = 0; i + 1 < sources.size(); ++i) {
    std::array<std::uint8_t, 4> length{};
    zdk::store_le32(length.data(), static_cast<std::uint32_t>(sources[i].size()));
    input.insert(input.end(), length.begin(), length.end());
  }
  for (const Bytes& source : sources) input.insert(input.end(), source.begin(), source.end());
  return input;
}

std::vector<Bytes> small_images() {
  using namespace zdk::build;
  const Bytes data = track_data(3, 1, 2, 64);
  const Bytes plain = plain_record(track_header(3, 1), data);
  const Bytes packed = packed_record(track_header(4, 0), data);
  const Bytes empty = packed_record(track_header(5, 0), Bytes{});
  return {
      image(1, std::vector<Bytes>{plain, packed, empty}),
      image(1, std::vector<Bytes>{packed}),
      image(1, std::vector<Bytes>{}),
      image(2, std::vector<Bytes>{plain}),
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make_seeds examples-folder output-folder\n", stderr);
    return 1;
  }
  const fs::path examples = argv[1];
  const fs::path out = argv[2];
  std::vector<Bytes> examples_bytes;
  for (const char* name : {"side0.zdk", "side1-low.zdk", "side1-high.zdk"}) {
    examples_bytes.push_back(zdk::build::read_file(examples / name));
  }

  std::vector<Bytes> tracks;
  for (unsigned track = 0; track < 4; ++track) {
    tracks.push_back(zdk::build::track_data(track, track % 2, 1 + track * 3, 128));
  }
  write_seeds(out / "round_trip", tracks);

  std::vector<Bytes> areas = {
      {0x06, 0x00, 0x00, 0x00, 0xE9, 0x01, 0x00, 0x00, 0x03, 0x41, 0x83, 0x61, 0x62, 0x63}};
  for (const Bytes& track : tracks) areas.push_back(zdk::pack_track(track));
  std::vector<Bytes> unpack_seeds;
  for (const Bytes& area : areas) {
    Bytes seed = {0xF0, 0xFF, 0x01};  // capacity 0x1FFF0: a whole track buffer's room
    seed.insert(seed.end(), area.begin(), area.end());
    unpack_seeds.push_back(seed);
  }
  write_seeds(out / "unpack_track", unpack_seeds);

  const std::vector<Bytes> small = small_images();
  write_seeds(out / "merge", {
                                 merge_input(examples_bytes),
                                 merge_input({examples_bytes[2]}),
                                 merge_input({small[0], small[1]}),
                                 merge_input({small[0], small[2], small[1]}),
                                 merge_input({small[0], small[3]}),
                                 merge_input({small[1]}),
                             });
  return 0;
}
