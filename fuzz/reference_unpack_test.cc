/*
 * Tests the reference decoder on hand-written runs and areas, then uses it to judge unpack_track.
 * The first two tests fix what decode_runs and unpack accept and refuse. The last one builds areas
 * from every cut of one run stream, adds the kept findings, and expects differential_mismatch to
 * return an empty text for each.
 */
#include "fuzz/reference_unpack.h"

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "image/byte_order.h"
#include "image/image_format.h"
#include "testing/image_builder.h"

namespace zdk::reference {
namespace {

using build::Bytes;

// Puts the capacity in front as three little-endian bytes, the layout differential_mismatch reads.
// A capacity above TRACK_BUFFER_SIZE would come back reduced by the modulo.
Bytes with_capacity(std::size_t capacity, const Bytes& area) {
  Bytes input = {static_cast<std::uint8_t>(capacity), static_cast<std::uint8_t>(capacity >> 8),
                 static_cast<std::uint8_t>(capacity >> 16)};
  input.insert(input.end(), area.begin(), area.end());
  return input;
}

TEST(ReferenceDecoder, DecodesEveryFormOfRun) {
  struct Case {
    Bytes runs;
    Bytes decoded;
  };
  // The fifth case chains three empty runs: a short literal, a long literal, and a long fill that
  // still consumes its value 07.
  const std::vector<Case> cases = {
      {{0x05, 0x41}, Bytes(5, 0x41)},
      {{0x83, 0x61, 0x62, 0x63}, {0x61, 0x62, 0x63}},
      {{0x00, 0x10, 0x00, 0x00}, Bytes(16, 0x00)},
      {{0x00, 0x03, 0x80, 0x78, 0x79, 0x7A}, {0x78, 0x79, 0x7A}},
      {{0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x07}, {}},
      {{0x00, 0xFF, 0x7F, 0x09}, Bytes(0x7FFF, 0x09)},
  };
  for (const Case& c : cases) {
    // The limit equals the longest possible run, so the last case fills it exactly.
    EXPECT_EQ(decode_runs(c.runs, 0x7FFF), c.decoded);
  }
  // Declares 6 bytes with sum 0x01E9 = 489: three times 65, plus 97 + 98 + 99.
  const Bytes example = {0x06, 0x00, 0x00, 0x00, 0xE9, 0x01, 0x00,
                         0x00, 0x03, 0x41, 0x83, 0x61, 0x62, 0x63};
  EXPECT_EQ(unpack(example, 6), (Bytes{0x41, 0x41, 0x41, 0x61, 0x62, 0x63}));
  EXPECT_FALSE(unpack(example, 5));
}

TEST(ReferenceDecoder, RefusesEveryMalformedArea) {
  const Bytes prefix = {0x03, 0x00, 0x00, 0x00, 0xC3, 0x00, 0x00, 0x00};  // 3 bytes, sum 195
  auto area = [&](const Bytes& runs) {
    Bytes bytes = prefix;
    bytes.insert(bytes.end(), runs.begin(), runs.end());
    return bytes;
  };
  // The same prefix with matching runs is accepted, so the refusals below come from what each case
  // changes.
  EXPECT_TRUE(unpack(area({0x03, 0x41}), 3));
  // In order: a prefix one byte short, no runs, a fill past the declared size, a fill without its
  // value, a literal cut short, a long length cut short, a wrong sum (192), and too few bytes.
  for (const Bytes& bad :
       {Bytes(prefix.begin(), prefix.begin() + 7), area({}), area({0x04, 0x41}), area({0x03}),
        area({0x83, 0x41, 0x41}), area({0x00, 0x03}), area({0x03, 0x40}), area({0x02, 0x41})}) {
    EXPECT_FALSE(unpack(bad, 3));
  }
}

// The fast decoder agrees with the reference on areas near its fast paths'
// edges, and on every finding the differential fuzz target ever made.
TEST(DifferentialDecoding, AgreesOnEdgesAndKeptFindings) {
  std::vector<Bytes> inputs;
  Bytes runs;  // short literals of 0 to 8 bytes and fills of 1 to 9, then a long fill
  for (unsigned i = 0; i < 40; ++i) {
    runs.push_back(static_cast<std::uint8_t>(0x80 | (i % 9)));
    for (unsigned j = 0; j < i % 9; ++j) runs.push_back(static_cast<std::uint8_t>(i));
    runs.push_back(static_cast<std::uint8_t>(1 + i % 9));
    runs.push_back(0x5A);
  }
  // A long fill of 0x0120 = 288 bytes.
  runs.insert(runs.end(), {0x00, 0x20, 0x01, 0xEE});
  // Every cut of the runs, with a size and sum that match what is left, into
  // every capacity near that size.
  for (std::size_t cut = 0; cut <= runs.size(); ++cut) {
    const Bytes kept(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(cut));
    const std::optional<Bytes> whole = decode_runs(kept, TRACK_BUFFER_SIZE);
    if (cut == runs.size()) {
      ASSERT_TRUE(whole);
    }
    // A cut inside a run decodes to nothing, so its area declares size 0 and sum 0 in front of the
    // broken runs.
    const Bytes decoded = whole.value_or(Bytes{});
    std::uint32_t sum = 0;
    for (const std::uint8_t byte : decoded) sum += byte;
    Bytes area(8);
    store_le32(area.data(), static_cast<std::uint32_t>(decoded.size()));
    store_le32(area.data() + 4, sum);
    area.insert(area.end(), kept.begin(), kept.end());
    for (const std::size_t capacity : {decoded.size(), decoded.size() + 1, decoded.size() + 8,
                                       TRACK_BUFFER_SIZE - TRACK_HEADER_SIZE}) {
      inputs.push_back(with_capacity(capacity, area));
      // One byte too few for the declared size when capacity is decoded.size(); the guard keeps 0
      // from wrapping around.
      if (capacity > 0) inputs.push_back(with_capacity(capacity - 1, area));
    }
  }
  const std::filesystem::path findings =
      std::filesystem::path(ZDKMERGE_SOURCE_DIR) / "fuzz/findings/unpack_differential";
  for (const auto& entry : std::filesystem::directory_iterator(findings)) {
    if (entry.path().filename() != "README.md")
      inputs.push_back(build::read_file(entry.path().string()));
  }
  for (const Bytes& input : inputs) {
    EXPECT_EQ(differential_mismatch(input), "") << testing::PrintToString(input);
  }
}

}  // namespace
}  // namespace zdk::reference
