/*
 * Tests the decoder for packed track data, the expansion of a packed record into a plain one, and
 * the packer, whose output is run back through the decoder. The decoder tests spell out their run
 * bytes by hand; area_for derives the size and the sum from the expected output, while area takes
 * both as given, so that a test can declare wrong ones. unpack then gives the decoded bytes, or
 * nothing on a fault. The ExpandPackedRecord tests share two buffers instead: load must fill them
 * before expand works on them, and header and data read the result back from the track buffer.
 */
#include "image/packed_track.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "image/byte_order.h"
#include "image/track_packer.h"

namespace zdk {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t sum_of(const Bytes& bytes) {
  std::uint32_t sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return sum;
}

// Size and sum are stored little-endian and not checked against the tokens, which is what lets the
// malformed cases lie about either.
Bytes area(std::uint32_t unpacked_size, std::uint32_t byte_sum, const Bytes& tokens) {
  // Sized once: GCC 12 at -O3 takes an insert behind the prefix for an
  // out-of-bounds copy.
  Bytes bytes(PACKED_PREFIX_SIZE + tokens.size());
  store_le32(bytes.data(), unpacked_size);
  store_le32(bytes.data() + 4, byte_sum);
  std::copy(tokens.begin(), tokens.end(), bytes.begin() + PACKED_PREFIX_SIZE);
  return bytes;
}

// An area whose prefix declares exactly the expected output.
Bytes area_for(const Bytes& expected, const Bytes& tokens) {
  return area(static_cast<std::uint32_t>(expected.size()), sum_of(expected), tokens);
}

// The output is exactly `capacity` bytes long, so the capacity is also the largest unpacked size
// that can succeed. The reason for a failure is lost here; tests that need it call
// decode_packed_area.
std::optional<Bytes> unpack(const Bytes& packed, std::size_t capacity = TRACK_BUFFER_SIZE) {
  Bytes output(capacity);
  const std::optional<std::size_t> length = unpack_track(packed, output);
  if (!length) return std::nullopt;
  output.resize(*length);
  return output;
}

Bytes repeat(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(UnpackTrack, DecodesEveryRunForm) {
  struct Case {
    const char* name;
    Bytes tokens;
    Bytes expected;
  };
  // A zero control byte puts the run's length into the little-endian word behind it: the top bit
  // marks a literal, the low 15 bits count. 0xFFFF is thus a literal of 0x7FFF bytes, the longest
  // there is.
  Bytes long_literal = {0x00, 0xFF, 0xFF};
  Bytes literal_bytes;
  for (std::size_t i = 0; i < 0x7FFF; ++i) literal_bytes.push_back(static_cast<std::uint8_t>(i));
  long_literal = concat(long_literal, literal_bytes);
  // Control bytes 0x01 to 0x7F are fills of that many bytes, and 0x80 upwards literals of the low
  // seven bits. The last case mixes empty runs in: 0x80 gives nothing, 0x02 0x01 gives 01 01, the
  // long fill of length 0 takes its value 0x07 and gives nothing, 0x81 0xFF gives FF, and the long
  // literal of 1 gives 09.
  const std::vector<Case> cases = {
      {"no tokens", {}, {}},
      {"fill", {0x05, 0x41}, repeat(5, 0x41)},
      {"longest short fill", {0x7F, 0xEE}, repeat(127, 0xEE)},
      {"literal", {0x83, 0x61, 0x62, 0x63}, {0x61, 0x62, 0x63}},
      {"long fill", {0x00, 0x10, 0x00, 0x00}, repeat(16, 0x00)},
      {"long literal", {0x00, 0x03, 0x80, 0x78, 0x79, 0x7A}, {0x78, 0x79, 0x7A}},
      {"longest fill", {0x00, 0xFF, 0x7F, 0x55}, repeat(0x7FFF, 0x55)},
      {"longest literal", long_literal, literal_bytes},
      {"empty literal", {0x80}, {}},
      {"empty long literal", {0x00, 0x00, 0x80}, {}},
      {"empty long fill consumes its value", {0x00, 0x00, 0x00, 0x07}, {}},
      {"runs in sequence",
       {0x80, 0x02, 0x01, 0x00, 0x00, 0x00, 0x07, 0x81, 0xFF, 0x00, 0x01, 0x80, 0x09},
       {0x01, 0x01, 0xFF, 0x09}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unpack(area_for(c.expected, c.tokens)), c.expected) << c.name;
  }
}

// Short runs with plenty of area behind them take a path of their own.
TEST(UnpackTrack, DecodesShortRunsWithMoreAreaBehindThem) {
  const Bytes tail_bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // 0x90 is a literal of 16, so 17 bytes of area follow each run under test.
  const Bytes tail = concat({0x90}, tail_bytes);
  struct Case {
    const char* name;
    Bytes tokens;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"fill", {0x05, 0x41}, repeat(5, 0x41)},
      {"fill of 8 of 0xFF", {0x08, 0xFF}, repeat(8, 0xFF)},
      {"fill of 9", {0x09, 0xFF}, repeat(9, 0xFF)},
      {"literal of 1", {0x81, 0xAB}, {0xAB}},
      {"literal of 8",
       {0x88, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8},
       {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8}},
      {"empty literal", {0x80}, {}},
      {"mixed",
       {0x01, 0x07, 0x82, 0x10, 0x20, 0x80, 0x02, 0x00, 0x83, 0xFF, 0xFE, 0xFD},
       {0x07, 0x10, 0x20, 0x00, 0x00, 0xFF, 0xFE, 0xFD}},
  };
  for (const Case& c : cases) {
    const Bytes expected = concat(c.expected, tail_bytes);
    EXPECT_EQ(unpack(area_for(expected, concat(c.tokens, tail))), expected) << c.name;
    // One byte fewer declared: the run itself overflows or the tail does.
    Bytes shorter = expected;
    // The byte dropped is the tail's last, and area_for sums what is left. For the fill of 5 the
    // prefix declares 20 bytes while the runs produce 21.
    shorter.pop_back();
    EXPECT_EQ(unpack(area_for(shorter, concat(c.tokens, tail))), std::nullopt) << c.name;
  }
  // A short run that alone passes the declared size.
  EXPECT_EQ(unpack(area(4, 4 * 0x41, concat({0x05, 0x41}, tail))), std::nullopt);
}

// A fill longer than a run is several fill runs of one value, set at once;
// a fill of another value, or one that does not fit or is cut, ends it.
TEST(UnpackTrack, DecodesAFillOfSeveralRuns) {
  struct Case {
    const char* name;
    Bytes tokens;
    Bytes expected;
  };
  const Bytes longest_fill = {0x00, 0xFF, 0x7F, 0x55};
  // The declared size is the sum over the runs: 10 + 11 + 12 = 33 for the short ones, where the
  // third is a length below 128 written in the long form.
  const std::vector<Case> cases = {
      {"long runs and a short one", concat(concat(longest_fill, longest_fill), {0x0A, 0x55}),
       repeat(2 * 0x7FFF + 10, 0x55)},
      {"short runs", {0x0A, 0x55, 0x0B, 0x55, 0x00, 0x0C, 0x00, 0x55}, repeat(33, 0x55)},
      {"an empty long run among them",
       {0x0A, 0x55, 0x00, 0x00, 0x00, 0x55, 0x0A, 0x55},
       repeat(20, 0x55)},
      {"values in turn",
       {0x0A, 0x41, 0x0A, 0x42, 0x00, 0x0A, 0x00, 0x41},
       concat(concat(repeat(10, 0x41), repeat(10, 0x42)), repeat(10, 0x41))},
      {"a literal of the value between", {0x0A, 0x41, 0x81, 0x41, 0x0A, 0x41}, repeat(21, 0x41)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unpack(area_for(c.expected, c.tokens)), c.expected) << c.name;
  }

  // Larger than the 20 or 21 bytes declared below, so that no case ends as too_large before its
  // runs are read.
  Bytes output(64);
  const auto fault_of = [&output](const Bytes& packed) {
    return decode_packed_area(packed, output).fault;
  };
  // 10 + 11 = 21 bytes against 20 declared: the second fill has its value but no room.
  EXPECT_EQ(fault_of(area(20, 20 * 0x41, {0x0A, 0x41, 0x0B, 0x41})), PackedFault::overrun);
  // Here the second fill would fit exactly; only its value is missing, first in the long form,
  // then in the short one.
  EXPECT_EQ(fault_of(area(20, 20 * 0x41, {0x0A, 0x41, 0x00, 0x0A, 0x00})), PackedFault::cut_short);
  EXPECT_EQ(fault_of(area(20, 20 * 0x41, {0x0A, 0x41, 0x0A})), PackedFault::cut_short);
  EXPECT_EQ(fault_of(area(21, 21 * 0x41, {0x0A, 0x41, 0x0A, 0x41})), PackedFault::length_mismatch);
  // The length is right this time, 20 of 20, so the sum decides: 1300 found, 1301 declared.
  EXPECT_EQ(fault_of(area(20, 20 * 0x41 + 1, {0x0A, 0x41, 0x0A, 0x41})), PackedFault::sum_mismatch);
}

TEST(UnpackTrack, DecodesTheWorkedExample) {
  // The prefix declares 6 bytes with the sum 0x01E9, or 489: three times 0x41 make 195, and 0x61,
  // 0x62 and 0x63 make 294.
  const Bytes packed = {0x06, 0x00, 0x00, 0x00, 0xE9, 0x01, 0x00,
                        0x00, 0x03, 0x41, 0x83, 0x61, 0x62, 0x63};
  EXPECT_EQ(unpack(packed), Bytes({0x41, 0x41, 0x41, 0x61, 0x62, 0x63}));
}

TEST(UnpackTrack, RefusesEveryMalformedArea) {
  const Bytes five_a = repeat(5, 0x41);
  struct Case {
    const char* name;
    Bytes packed;
  };
  // Each area is meant to be wrong in one respect. The literals past the end declare 0xC3, the sum
  // of the two bytes that are there, and the size cases carry the sum of the size they declare.
  // unpack shows only that an area is refused, not for which fault.
  const std::vector<Case> cases = {
      {"shorter than the prefix", Bytes(7, 0)},
      {"long-run word missing", area(0, 0, {0x00})},
      {"long-run word cut", area(0, 0, {0x00, 0x00})},
      {"literal past the end", area(3, 0xC3, {0x83, 0x61, 0x62})},
      {"long literal past the end", area(3, 0xC3, {0x00, 0x03, 0x80, 0x61, 0x62})},
      {"fill without value", area(5, 0, {0x05})},
      {"long fill without value", area(5, 0, {0x00, 0x05, 0x00})},
      {"one byte too many", area(4, 4 * 0x41, {0x05, 0x41})},
      {"one byte too few", area(6, 6 * 0x41, {0x05, 0x41})},
      {"byte sum one off", area(5, sum_of(five_a) + 1, {0x05, 0x41})},
      {"byte sum one under", area(5, sum_of(five_a) - 1, {0x05, 0x41})},
  };
  for (const Case& c : cases) EXPECT_EQ(unpack(c.packed), std::nullopt) << c.name;
}

TEST(UnpackTrack, AcceptsAnUnpackedSizeUpToTheCapacity) {
  const Bytes packed = area_for(repeat(100, 1), {0x64, 0x01});
  EXPECT_EQ(unpack(packed, 100), repeat(100, 1));
  EXPECT_EQ(unpack(packed, 99), std::nullopt);
  // A size above the capacity fails before any token is read.
  EXPECT_EQ(unpack(area(100, 0, {0x00}), 99), std::nullopt);
}

// A packed record as the merge holds it: its header in the track buffer, its
// packed data read into the scratch buffer.
class ExpandPackedRecord : public ::testing::Test {
 protected:
  // Overwrites the header's record_size with 16 plus the area's length, whatever the caller set.
  // The area must fit the scratch buffer, since the copy does not check; bytes left behind it by
  // an earlier load stay there.
  void load(const TrackRecordHeader& header, const Bytes& area) {
    TrackRecordHeader h = header;
    h.record_size = static_cast<std::uint32_t>(TRACK_HEADER_SIZE + area.size());
    encode_track_header(h, track_.data());
    std::copy(area.begin(), area.end(), scratch_.begin());
    area_size_ = area.size();
  }
  // Only the first area_size_ bytes are handed over, not the whole scratch buffer, so a test can
  // shorten the area by changing that field after load.
  bool expand() {
    return static_cast<bool>(expand_packed_data(track_, std::span(scratch_).first(area_size_)));
  }
  TrackRecordHeader header() const { return decode_track_header(track_.data()); }
  // Takes its end from the record_size now in the track buffer, so it gives unpacked data only
  // after expand has succeeded.
  Bytes data() const {
    return {track_.begin() + TRACK_HEADER_SIZE, track_.begin() + header().record_size};
  }

  std::array<std::uint8_t, TRACK_BUFFER_SIZE> track_{};
  std::array<std::uint8_t, TRACK_BUFFER_SIZE> scratch_{};
  std::size_t area_size_ = 0;
};

TEST_F(ExpandPackedRecord, MakesAPlainRecordAndKeepsEveryOtherField) {
  TrackRecordHeader packed;
  packed.opaque_4 = 0x01020304;
  packed.sector_count = 11;
  // The other flag bits are set as well, to show that only TRACK_PACKED is cleared.
  packed.track_flags = TRACK_PACKED | 0x4321;
  packed.opaque_12 = 0xABCD;
  packed.track_id = 0x85;
  packed.opaque_15 = 0x77;
  load(packed,
       {0x06, 0x00, 0x00, 0x00, 0xE9, 0x01, 0x00, 0x00, 0x03, 0x41, 0x83, 0x61, 0x62, 0x63});
  // 16 bytes of header, 8 of prefix and 6 of runs; once expanded, 16 + 6 = 22.
  EXPECT_EQ(header().record_size, 30u);

  ASSERT_TRUE(expand());

  TrackRecordHeader expected = packed;
  expected.record_size = 22;
  expected.track_flags = 0x4321;
  std::uint8_t expected_bytes[TRACK_HEADER_SIZE];
  encode_track_header(expected, expected_bytes);
  // Comparing the encoded headers covers all 16 bytes, the opaque fields included.
  EXPECT_TRUE(std::equal(expected_bytes, expected_bytes + TRACK_HEADER_SIZE, track_.begin()));
  EXPECT_EQ(data(), Bytes({0x41, 0x41, 0x41, 0x61, 0x62, 0x63}));
}

TEST_F(ExpandPackedRecord, AnEmptyAreaBecomesABareHeader) {
  load(TrackRecordHeader{.track_flags = TRACK_PACKED}, area(0, 0, {}));
  ASSERT_TRUE(expand());
  EXPECT_EQ(header().record_size, TRACK_HEADER_SIZE);
  EXPECT_FALSE(header().packed());
}

TEST_F(ExpandPackedRecord, FillsTheWholeTrackBufferButNoMore) {
  // The header stays in the track buffer, so this is the most that unpacked data can take up.
  const std::size_t room = TRACK_BUFFER_SIZE - TRACK_HEADER_SIZE;
  load(TrackRecordHeader{.track_flags = TRACK_PACKED}, pack_track(repeat(room, 0x5A)));
  ASSERT_TRUE(expand());
  EXPECT_EQ(header().record_size, TRACK_BUFFER_SIZE);
  EXPECT_EQ(data(), repeat(room, 0x5A));

  // One byte more still packs into a small area, so the scratch buffer is no limit here; the
  // unpacked size is what no longer fits. The load also restores the packed header that the
  // expansion replaced.
  load(TrackRecordHeader{.track_flags = TRACK_PACKED}, pack_track(repeat(room + 1, 0x5A)));
  EXPECT_FALSE(expand());
}

// Random bytes, and bytes made of runs of every length class the format has.
std::vector<Bytes> round_trip_inputs() {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 random(1234);
  // The last one needs several runs: three of the longest fills cover 98301 bytes and leave 1699.
  std::vector<Bytes> inputs = {{}, {7}, {7, 7}, {7, 7, 7}, repeat(100000, 0)};
  for (const std::size_t size : {1u, 127u, 128u, 5000u, 40000u, 131056u}) {
    Bytes bytes(size);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    inputs.push_back(bytes);
  }
  for (int sample = 0; sample < 20; ++sample) {
    Bytes bytes;
    while (bytes.size() < 60000) {
      // Lengths on both sides of the limits 127 and 32767, and around 3, where a fill begins to
      // pay. The loop stops only after a run has passed 60000, so a sample can reach 99999 bytes.
      const std::size_t lengths[] = {1, 2, 3, 126, 127, 128, 129, 32767, 32768, 40000};
      const std::size_t length = lengths[random() % std::size(lengths)];
      if (random() % 2 == 0) {
        bytes.insert(bytes.end(), length, static_cast<std::uint8_t>(random()));
      } else {
        for (std::size_t i = 0; i < length; ++i)
          bytes.push_back(static_cast<std::uint8_t>(random()));
      }
    }
    inputs.push_back(bytes);
  }
  return inputs;
}

TEST(PackTrack, RoundTripsThroughTheDecoder) {
  for (const Bytes& input : round_trip_inputs()) {
    const Bytes packed = pack_track(input);
    EXPECT_EQ(load_le32(packed.data()), input.size());
    // The output is as large as the input and no larger, except that an empty input gets one byte,
    // so that the output buffer is never empty.
    EXPECT_EQ(unpack(packed, std::max<std::size_t>(input.size(), 1)), input)
        << "size " << input.size();
  }
}

// Two equal bytes stay inside a literal: 1 2 2 3 takes 5 bytes as one literal but 6 if split
// around the pair. Three are worth a fill: 9 4 4 4 takes 4 bytes split and 5 as one literal.
TEST(PackTrack, UsesTheShortestRunForms) {
  EXPECT_EQ(pack_track(repeat(5, 0x41)), area(5, 5 * 0x41, {0x05, 0x41}));
  EXPECT_EQ(pack_track(repeat(127, 0x41)), area(127, 127 * 0x41, {0x7F, 0x41}));
  EXPECT_EQ(pack_track(repeat(0x7FFF, 0)), area(0x7FFF, 0, {0x00, 0xFF, 0x7F, 0x00}));
  EXPECT_EQ(pack_track(Bytes{1, 2, 2, 3}), area(4, 8, {0x84, 1, 2, 2, 3}));
  EXPECT_EQ(pack_track(concat({9}, repeat(3, 4))), area(4, 21, {0x81, 9, 0x03, 4}));
}

// The decoder reads nothing behind the area, even where the buffer goes on
// with the very bytes that would complete its last run.
TEST_F(ExpandPackedRecord, RefusesALastRunCutShortWhateverFollowsTheArea) {
  const Bytes whole = area(6, 0x41 * 3 + 0x61 + 0x62 + 0x63, {0x03, 0x41, 0x83, 0x61, 0x62, 0x63});
  // Expanded whole first, to show that the cut alone makes the later attempts fail.
  load(TrackRecordHeader{.track_flags = TRACK_PACKED}, whole);
  ASSERT_TRUE(expand());
  // Cuts of 1 and 2 leave the literal of 3 with two bytes and one; a cut of 5 leaves the fill's
  // control byte without its value.
  for (const std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
    load(TrackRecordHeader{.track_flags = TRACK_PACKED}, whole);
    area_size_ = whole.size() - cut;  // the rest stays in the buffer behind the area
    EXPECT_FALSE(expand()) << cut;
  }
}

}  // namespace
}  // namespace zdk
