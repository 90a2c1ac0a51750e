// The whole merge, in this process, on one to three source files whose bytes
// come from the input, into a destination in a temporary folder.
//
// Input: a byte n that gives 1 + n % 3 sources, then one little-endian 32-bit
// length for each source but the last; the bytes behind them are cut into the
// sources by those lengths (each clamped to what is left), the last source
// taking the rest.
//
// Whenever the merge succeeds, the destination must be a well-formed image
// that counts exactly the records it holds, none of them packed; the sources
// must never change.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/merge_workspace.h"
#include "image/byte_order.h"
#include "image/image_format.h"
#include "merge/merge.h"
#include "testing/image_builder.h"

namespace {

using zdk::build::Bytes;

constexpr std::size_t MAX_SOURCES = 3;

// The sources, then the destination.
std::vector<std::string> file_names() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < MAX_SOURCES; ++i)
    names.push_back("source" + std::to_string(i) + ".zdk");
  names.emplace_back("destination.zdk");
  return names;
}

// Walks the destination and checks that it is a complete, plain image.
void check_destination(const Bytes& image, std::uint32_t records_written) {
  FUZZ_CHECK(image.size() >= zdk::IMAGE_HEADER_SIZE);
  const zdk::ImageHeader header = zdk::decode_image_header(image.data());
  FUZZ_CHECK(header.magic == zdk::IMAGE_MAGIC);
  FUZZ_CHECK(header.version == zdk::IMAGE_VERSION);
  FUZZ_CHECK(header.variant == zdk::IMAGE_VARIANT);
  FUZZ_CHECK(header.track_count == records_written);
  std::size_t offset = zdk::IMAGE_HEADER_SIZE;
  for (unsigned i = 0; i < header.track_count; ++i) {
    FUZZ_CHECK(image.size() - offset >= zdk::TRACK_HEADER_SIZE);
    const zdk::TrackRecordHeader record = zdk::decode_track_header(image.data() + offset);
    FUZZ_CHECK(record.record_size >= zdk::TRACK_HEADER_SIZE);
    FUZZ_CHECK(record.record_size <= zdk::TRACK_BUFFER_SIZE);
    FUZZ_CHECK(!record.packed());
    FUZZ_CHECK(image.size() - offset >= record.record_size);
    offset += record.record_size;
  }
  FUZZ_CHECK(offset == image.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MergeWorkspace workspace(file_names());
  std::span<const std::uint8_t> input(data, size);
  if (input.empty()) return 0;
  const std::size_t count = 1 + input[0] % MAX_SOURCES;
  input = input.subspan(1);
  std::array<std::size_t, MAX_SOURCES> lengths{};
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (input.size() < 4) return 0;
    lengths[i] = zdk::load_le32(input.data());
    input = input.subspan(4);
  }
  std::vector<Bytes> sources;
  std::vector<const char*> names;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t length = i + 1 < count ? std::min(lengths[i], input.size()) : input.size();
    sources.emplace_back(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
    input = input.subspan(length);
    FUZZ_CHECK(zdk::build::write_file(workspace.path(i), sources.back()));
    names.push_back(workspace.path(i).c_str());
  }

  zdk::MergeState& state = workspace.state();
  const zdk::MergeOutcome failed = workspace.merge(names, workspace.path(MAX_SOURCES).c_str());
  FUZZ_CHECK(state.destination.stream() == nullptr);
  if (!failed) {
    check_destination(zdk::build::read_file(workspace.path(MAX_SOURCES)),
                      state.dest_stats.total_tracks);
  }
  for (std::size_t i = 0; i < count; ++i)
    FUZZ_CHECK(zdk::build::read_file(workspace.path(i)) == sources[i]);
  return 0;
}
