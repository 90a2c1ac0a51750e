// Writes a seed corpus for each fuzz target into OUT/unpack_track,
// OUT/unpack_differential, OUT/round_trip, OUT/merge, OUT/inspect, OUT/pick and
// OUT/library, from
// the example images in EXAMPLES and from images made with the builder.

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/reference_unpack.h"
#include "image/byte_order.h"
#include "image/packed_track.h"
#include "image/track_packer.h"
#include "testing/image_builder.h"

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

// The pick fuzzer's input: the merge fuzzer's, with its options (a byte of
// flags, a byte of choices and any track list) behind the source count.
Bytes pick_input(const Bytes& options, const std::vector<Bytes>& sources) {
  Bytes input = merge_input(sources);
  input.insert(input.begin() + 1, options.begin(), options.end());
  return input;
}

// A disk of eight tracks whose packed track 5 fails its byte sum, and a
// re-read of three of them: whole, cut short, or left by a merge that
// stopped (its header counts none), with the options that choose among them.
std::vector<Bytes> pick_seeds(const std::vector<Bytes>& examples) {
  using namespace zdk::build;
  std::vector<Bytes> tracks;
  for (unsigned track = 0; track < 8; ++track) {
    const Bytes data = track_data(track, 0, 2, 64);
    const zdk::TrackRecordHeader header = track_header(track, 0, 2);
    tracks.push_back(track % 2 == 0 ? plain_record(header, data) : packed_record(header, data));
  }
  ++tracks[5][zdk::TRACK_HEADER_SIZE + 4];
  std::vector<Bytes> reread_tracks;
  for (const unsigned track : {2u, 5u, 6u}) {
    reread_tracks.push_back(packed_record(track_header(track, 0, 2), track_data(track, 0, 2, 64)));
  }
  const Bytes disk = image(1, tracks);
  const Bytes reread = image(1, reread_tracks);
  const Bytes leftover = image(image_header(0, 0), reread_tracks);
  Bytes cut = disk;
  cut.resize(cut.size() - 10);
  // Reads of 100 empty records each: two make more than a source may hold,
  // three more than an image can count.
  std::vector<Bytes> many;
  for (unsigned read = 0; read < 3; ++read) {
    std::vector<Bytes> records;
    for (unsigned i = 0; i < 100; ++i) {
      const unsigned track = read * 100 + i;
      records.push_back(plain_record(track_header(track % 128, track / 128 % 2), Bytes{}));
    }
    many.push_back(image(1, records));
  }
  return {
      pick_input({0x00, 0x00}, examples),
      pick_input({0x40, 0x02}, examples),        // -j --order=track
      pick_input({0x00, 0x00}, {disk}),          // stops at the damaged track
      pick_input({0x00, 0x00}, {disk, reread}),  // the re-read replaces three tracks
      pick_input({0x88, 0x03}, {disk, reread}),  // --prefer=first --pack --order=side
      pick_input({0x11, 0x20}, {disk, reread}),  // --all -n -v
      pick_input({0x20, 0x80}, {disk, reread}),  // -f over a file that is not an image
      // --drop-damaged --side=0 --tracks=0-3,5-7
      pick_input({0x02, 0x14, 0x01, 0, 3, 5, 7}, {disk}),
      pick_input({0x04, 0x00}, {cut, leftover, reread}),  // --salvage
      pick_input({0x01, 0x00}, {many[0], many[1]}),       // --all
      pick_input({0x01, 0x00}, many),
  };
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

// Input for the unpack targets: three bytes of capacity, then the area.
Bytes unpack_input(std::size_t capacity, const Bytes& area) {
  Bytes input = {static_cast<std::uint8_t>(capacity), static_cast<std::uint8_t>(capacity >> 8),
                 static_cast<std::uint8_t>(capacity >> 16)};
  input.insert(input.end(), area.begin(), area.end());
  return input;
}

// A packed area whose size and sum match its runs.
Bytes area_of_runs(const Bytes& runs) {
  const Bytes decoded = zdk::reference::decode_runs(runs, zdk::TRACK_BUFFER_SIZE).value();
  std::uint32_t sum = 0;
  for (const std::uint8_t byte : decoded) sum += byte;
  Bytes area(zdk::PACKED_PREFIX_SIZE);
  zdk::store_le32(area.data(), static_cast<std::uint32_t>(decoded.size()));
  zdk::store_le32(area.data() + 4, sum);
  area.insert(area.end(), runs.begin(), runs.end());
  return area;
}

Bytes concatenated(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Every form of run, alone and mixed, each decoded into exactly its size and
// into a whole track buffer's room.
std::vector<Bytes> differential_seeds(const std::vector<Bytes>& packed_tracks) {
  const Bytes long_literal = [] {
    Bytes run = {0x00, 0xFF, 0xFF};
    for (unsigned i = 0; i < 0x7FFF; ++i) run.push_back(static_cast<std::uint8_t>(i * 7));
    return run;
  }();
  Bytes dense;  // short fills and literals of 1 to 9 bytes, in no order
  for (unsigned i = 0; i < 300; ++i) {
    const unsigned length = 1 + i * 5 % 9;
    if (i % 3 == 0) {
      dense.push_back(static_cast<std::uint8_t>(length));
      dense.push_back(static_cast<std::uint8_t>(i));
    } else {
      dense.push_back(static_cast<std::uint8_t>(0x80 | length));
      for (unsigned j = 0; j < length; ++j) dense.push_back(static_cast<std::uint8_t>(i + j));
    }
  }
  const std::vector<Bytes> run_sets = {
      {0x05, 0x41},
      {0x83, 0x61, 0x62, 0x63},
      {0x00, 0x10, 0x00, 0x00},
      {0x00, 0x03, 0x80, 0x78, 0x79, 0x7A},
      {0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x07},
      {0x00, 0xFF, 0x7F, 0x42},
      {0x7F, 0x11, 0x82, 0x01, 0x02},
      long_literal,
      dense,
      // The last run ends inside the area's last 8 bytes, or exactly at its end.
      concatenated({dense, {0x88, 1, 2, 3, 4, 5, 6, 7, 8}}),
      concatenated({dense, {0x87, 1, 2, 3, 4, 5, 6, 7}}),
      concatenated({dense, {0x08, 0x33}}),
      concatenated({dense, {0x82, 9, 9, 0x80}}),
  };
  std::vector<Bytes> seeds;
  for (const Bytes& runs : run_sets) {
    const Bytes area = area_of_runs(runs);
    seeds.push_back(unpack_input(zdk::load_le32(area.data()), area));
    seeds.push_back(unpack_input(zdk::TRACK_BUFFER_SIZE - zdk::TRACK_HEADER_SIZE, area));
  }
  for (const Bytes& area : packed_tracks) {
    seeds.push_back(unpack_input(zdk::load_le32(area.data()), area));
  }
  return seeds;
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
  // A whole disk with one damaged record, and a re-read of that track.
  const Bytes first_read = zdk::build::read_file(examples / "first-read.zdk");
  const Bytes reread = zdk::build::read_file(examples / "reread.zdk");

  std::vector<Bytes> tracks;
  for (unsigned track = 0; track < 4; ++track) {
    tracks.push_back(zdk::build::track_data(track, track % 2, 1 + track * 3, 128));
  }
  write_seeds(out / "round_trip", tracks);

  std::vector<Bytes> areas = {
      {0x06, 0x00, 0x00, 0x00, 0xE9, 0x01, 0x00, 0x00, 0x03, 0x41, 0x83, 0x61, 0x62, 0x63}};
  for (const Bytes& track : tracks) areas.push_back(zdk::pack_track(track));
  std::vector<Bytes> unpack_seeds;
  unpack_seeds.reserve(areas.size());
  for (const Bytes& area : areas) {
    unpack_seeds.push_back(unpack_input(zdk::TRACK_BUFFER_SIZE - zdk::TRACK_HEADER_SIZE, area));
  }
  write_seeds(out / "unpack_track", unpack_seeds);
  write_seeds(out / "unpack_differential", differential_seeds(areas));

  const std::vector<Bytes> small = small_images();
  std::vector<Bytes> images = examples_bytes;
  images.push_back(first_read);
  images.push_back(reread);
  images.insert(images.end(), small.begin(), small.end());
  write_seeds(out / "inspect", images);
  write_seeds(out / "library", images);
  write_seeds(out / "merge", {
                                 merge_input(examples_bytes),
                                 merge_input({examples_bytes[2]}),
                                 merge_input({first_read, reread}),
                                 merge_input({small[0], small[1]}),
                                 merge_input({small[0], small[2], small[1]}),
                                 merge_input({small[0], small[3]}),
                                 merge_input({small[1]}),
                             });
  write_seeds(out / "pick", pick_seeds(examples_bytes));
  return 0;
}
