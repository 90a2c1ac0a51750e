/*
 * The tests append records to a byte vector, damage them where a fault is wanted, and play the
 * vector through a temporary stream into a RecordReader, whose records, faults and byte counts are
 * compared with what was written. A table pairs the builder of each case with its expected
 * outcome. Writing a record only appends, so the contents must be cleared between cases. Readers
 * made by the fixture share one stream slot and one pair of buffers, so only the newest may be
 * used.
 */
#include "image/record_reader.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "image/byte_order.h"
#include "image/track_packer.h"
#include "testing/captured_stream.h"

namespace zdk {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t PLAIN_SIZE = 100;
constexpr std::size_t PACKED_SIZE = 200;

// Data of a record: a stretch of distinct bytes, then one byte repeated, so
// that the packed form holds a literal run and a fill run.
Bytes track_data(std::size_t size) {
  Bytes data(size, 0xE5);
  // Neighbours differ by 7 modulo 256, so this half never holds a repeat to pack: 1, 8, 15 and so
  // on. Past 256 bytes the values recur, but still not side by side.
  for (std::size_t i = 0; i < size / 2; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return data;
}

// Builds the bytes of records, reads them back and tells what the reader
// made of them.
class RecordReaderTest : public ::testing::Test {
 public:
  // A record of the header's fields and the data given, record_size as given.
  void write(std::uint32_t record_size, const Bytes& data, std::uint16_t flags = 0) {
    TrackRecordHeader header;
    // The size goes into the header unchecked, so that it can contradict the data: one case passes
    // 15 with no data at all.
    header.record_size = record_size;
    header.sector_count = 9;
    header.track_flags = flags;
    header.track_id = 0x85;  // side 1, track 5
    std::uint8_t bytes[TRACK_HEADER_SIZE];
    encode_track_header(header, bytes);
    contents_.insert(contents_.end(), bytes, bytes + TRACK_HEADER_SIZE);
    contents_.insert(contents_.end(), data.begin(), data.end());
  }
  void write_plain(std::size_t size = PLAIN_SIZE) {
    write(static_cast<std::uint32_t>(TRACK_HEADER_SIZE + size), track_data(size));
  }
  void write_packed(std::size_t size = PACKED_SIZE) {
    // For 200 bytes the runs are a literal of 100 and a fill of 100, both in the short form, so 1
    // + 100 + 2 = 103 bytes follow the prefix. The record size counts this packed area, not the
    // 200 bytes.
    const Bytes area = pack_track(track_data(size));
    write(static_cast<std::uint32_t>(TRACK_HEADER_SIZE + area.size()), area, TRACK_PACKED);
  }
  // Drops the last `n` bytes.
  void cut(std::size_t n) {
    contents_.erase(contents_.end() - static_cast<std::ptrdiff_t>(n), contents_.end());
  }
  void set_byte(std::size_t at, std::uint8_t value) { contents_.at(at) = value; }
  // Makes the byte sum of the packed record at `at` agree with what its runs give.
  void fix_sum(std::size_t at = 0) {
    const std::span<std::uint8_t> area =
        std::span(contents_).subspan(at + TRACK_HEADER_SIZE, load_le32(&contents_[at]) - 16);
    const UnpackResult result = decode_packed_area(area, output_);
    // Only a mismatch is mended. With another fault, such as the overrun that one case builds, the
    // stored sum stays as it is.
    if (result.fault == PackedFault::sum_mismatch) {
      store_le32(area.data() + 4, static_cast<std::uint32_t>(result.found));
    }
  }

  // A reader of the bytes written so far, from their start.
  RecordReader reader(ReadAhead ahead = ReadAhead::no) {
    stream_ = std::make_unique<test::CapturedStream>();
    if (!contents_.empty()) std::fwrite(contents_.data(), 1, contents_.size(), stream_->get());
    // C wants a repositioning between a write and a read of the same stream.
    std::rewind(stream_->get());
    return RecordReader(stream_->get(), {*track_, *scratch_}, 0, contents_.size(), ahead);
  }
  Record read(PlainData plain, ReadAhead ahead = ReadAhead::no) {
    // A new reader each time, so repeated calls give the first record again.
    return reader(ahead).read(plain);
  }

  Bytes contents_;

 private:
  std::unique_ptr<test::CapturedStream> stream_;
  std::unique_ptr<std::array<std::uint8_t, TRACK_BUFFER_SIZE>> track_ =
      std::make_unique<std::array<std::uint8_t, TRACK_BUFFER_SIZE>>();
  std::unique_ptr<std::array<std::uint8_t, TRACK_BUFFER_SIZE>> scratch_ =
      std::make_unique<std::array<std::uint8_t, TRACK_BUFFER_SIZE>>();
  std::vector<std::uint8_t> output_ = std::vector<std::uint8_t>(MAX_DATA_SIZE);
};

std::size_t packed_record_size() {
  return TRACK_HEADER_SIZE + pack_track(track_data(PACKED_SIZE)).size();
}

// One row: `build` fills an empty fixture, and the rest is what a read of its first record must
// give. `fault` is the reader's finding; `decoded` is the decoder's, which can be set while
// `fault` is none.
struct Fault {
  std::string name;
  std::function<void(RecordReaderTest&)> build;
  RecordFault fault;
  PackedFault decoded;
  // The two counts part only where plain data are cut short; elsewhere the bytes stepped over
  // count as taken too.
  std::uint64_t taken_copying;
  std::uint64_t taken_stepping;
};

// The packed record's unpacked_size, the first field of its area.
constexpr std::size_t UNPACKED_SIZE_AT = TRACK_HEADER_SIZE;
constexpr std::size_t BYTE_SUM_AT = TRACK_HEADER_SIZE + 4;
// Behind the prefix comes the one length byte of the short literal run; a first run over 127 bytes
// would need three.
constexpr std::size_t FIRST_LITERAL_AT = TRACK_HEADER_SIZE + PACKED_PREFIX_SIZE + 1;

std::vector<Fault> faults() {
  using F = RecordFault;
  using P = PackedFault;
  const std::uint64_t plain = TRACK_HEADER_SIZE + PLAIN_SIZE;
  const std::uint64_t packed = packed_record_size();
  std::vector<Fault> table = {
      {"sound plain", [](auto& t) { t.write_plain(); }, F::none, P::none, plain, plain},
      {"sound packed", [](auto& t) { t.write_packed(); }, F::none, P::none, packed, packed},
      {"no data", [](auto& t) { t.write_plain(0); }, F::none, P::none, 16, 16},
      {"largest", [](auto& t) { t.write_plain(MAX_DATA_SIZE); }, F::none, P::none,
       TRACK_BUFFER_SIZE, TRACK_BUFFER_SIZE},
      {"size 0", [](auto& t) { t.write(0, {}); }, F::size_out_of_range, P::none, 16, 16},
      {"size 15", [](auto& t) { t.write(15, {}); }, F::size_out_of_range, P::none, 16, 16},
      {"size 131073", [](auto& t) { t.write(131'073, Bytes(131'057)); }, F::size_out_of_range,
       P::none, 16, 16},
      {"plain data cut short",
       [](auto& t) {
         t.write_plain();
         // 115 of 116 bytes remain. Copying takes them all; stepping over takes the 16 of the
         // header and none of the data.
         t.cut(1);
       },
       F::data_cut_short, P::none, plain - 1, 16},
      {"packed data cut short",
       [](auto& t) {
         t.write_packed();
         // Packed data have to be read to be decoded, so stepping over takes as many bytes as
         // copying.
         t.cut(1);
       },
       F::data_cut_short, P::none, packed - 1, packed - 1},
      {"byte sum off",
       [](auto& t) {
         t.write_packed();
         t.set_byte(BYTE_SUM_AT, static_cast<std::uint8_t>(t.contents_[BYTE_SUM_AT] + 1));
       },
       F::none, P::sum_mismatch, packed, packed},
      {"literal changed, sum fixed",
       [](auto& t) {
         t.write_packed();
         // This byte was 1, so the sum rises by 170 and must be stored anew, or the case would end
         // as a sum mismatch.
         t.set_byte(FIRST_LITERAL_AT, 0xAB);
         t.fix_sum();
       },
       F::none, P::none, packed, packed},
      {"packed area runs over",
       [](auto& t) {
         t.write_packed();
         // Announces 20 bytes where the first literal run alone gives 100.
         t.set_byte(UNPACKED_SIZE_AT, 20);
         t.set_byte(UNPACKED_SIZE_AT + 1, 0);
         t.fix_sum();
       },
       F::none, P::overrun, packed, packed},
  };
  for (std::size_t got = 0; got < TRACK_HEADER_SIZE; ++got) {
    // `got` is captured by value, as the builder runs after this loop has ended.
    table.push_back({"header cut at " + std::to_string(got),
                     [got](auto& t) {
                       t.write_plain();
                       t.cut(t.contents_.size() - got);
                     },
                     F::header_cut_short, P::none, got, got});
  }
  return table;
}

constexpr ReadAhead BOTH_WAYS[] = {ReadAhead::no, ReadAhead::yes};

TEST_F(RecordReaderTest, TellsEachFaultAndTheBytesItTookInBothModes) {
  for (const Fault& c : faults()) {
    for (const PlainData plain : {PlainData::copy, PlainData::step_over}) {
      for (const ReadAhead ahead : BOTH_WAYS) {
        SCOPED_TRACE(c.name + (plain == PlainData::copy ? ", copying" : ", stepping over") +
                     (ahead == ReadAhead::yes ? ", read ahead" : ""));
        contents_.clear();
        c.build(*this);
        const Record record = read(plain, ahead);
        EXPECT_EQ(record.problem.fault, c.fault);
        EXPECT_EQ(record.problem.decoded.fault, c.decoded);
        EXPECT_EQ(record.taken, plain == PlainData::copy ? c.taken_copying : c.taken_stepping);
        // A decoder's fault alone makes a problem too, though the reader's own fault is then none.
        EXPECT_EQ(static_cast<bool>(record.problem),
                  c.fault != RecordFault::none || c.decoded != PackedFault::none);
      }
    }
  }
}

TEST_F(RecordReaderTest, GivesPlainDataAsStoredOrStepsOverThem) {
  write_plain();
  for (const ReadAhead ahead : BOTH_WAYS) {
    const Record copied = read(PlainData::copy, ahead);
    EXPECT_EQ(Bytes(copied.data.begin(), copied.data.end()), track_data(PLAIN_SIZE));
    EXPECT_EQ(copied.header, copied.stored);
    EXPECT_EQ(Bytes(copied.bytes().begin(), copied.bytes().end()), contents_);
    EXPECT_TRUE(read(PlainData::step_over, ahead).data.empty());
  }
}

TEST_F(RecordReaderTest, GivesPackedDataDecodedInEitherMode) {
  write_packed();
  for (const PlainData plain : {PlainData::copy, PlainData::step_over}) {
    const Record record = read(plain, ReadAhead::yes);
    EXPECT_EQ(Bytes(record.data.begin(), record.data.end()), track_data(PACKED_SIZE));
    // `stored` keeps the header as read, while `header` describes the decoded data: the packed
    // flag is gone and the size is 16 + 200 = 216. bytes() starts with this rewritten header.
    EXPECT_TRUE(record.stored.packed());
    EXPECT_FALSE(record.header.packed());
    EXPECT_EQ(record.header.record_size, TRACK_HEADER_SIZE + PACKED_SIZE);
    EXPECT_EQ(record.header.track_id, record.stored.track_id);
    EXPECT_EQ(load_le32(record.bytes().data()), TRACK_HEADER_SIZE + PACKED_SIZE);
  }
}

TEST_F(RecordReaderTest, TellsTheProblemWholeOrByTheDecodersCauseAlone) {
  write_packed();
  set_byte(BYTE_SUM_AT, static_cast<std::uint8_t>(contents_[BYTE_SUM_AT] + 1));
  const RecordProblem problem = read(PlainData::copy).problem;
  // text() puts the reader's words before the decoder's cause, and cause() leaves them out. For a
  // record size out of range both are the same.
  EXPECT_TRUE(problem.text().starts_with("packed data do not decode: byte sum differs (expected "));
  EXPECT_TRUE(problem.cause().starts_with("byte sum differs (expected "));
  contents_.clear();
  write(15, {});
  EXPECT_EQ(read(PlainData::copy).problem.text(), "record size 15 out of range (16 to 131072)");
  EXPECT_EQ(read(PlainData::copy).problem.cause(), "record size 15 out of range (16 to 131072)");
}

TEST_F(RecordReaderTest, ResumesARecordBehindWhatWasTakenElsewhere) {
  write_plain();
  for (const std::size_t from :
       {std::size_t{0}, std::size_t{7}, std::size_t{16}, std::size_t{40}}) {
    SCOPED_TRACE(from);
    test::CapturedStream stream;
    // The header is handed over decoded, so the stream never holds it: with 0 or 7 it starts at
    // byte 16 and 100 bytes are taken, with 40 it starts there and 76 are taken.
    const std::size_t stream_from = std::max(from, TRACK_HEADER_SIZE);
    std::fwrite(contents_.data() + stream_from, 1, contents_.size() - stream_from, stream.get());
    std::rewind(stream.get());
    auto track = std::make_unique<std::array<std::uint8_t, TRACK_BUFFER_SIZE>>();
    auto scratch = std::make_unique<std::array<std::uint8_t, TRACK_BUFFER_SIZE>>();
    RecordReader reader(stream.get(), {*track, *scratch});
    const Record record = reader.resume(decode_track_header(contents_.data()), from);
    EXPECT_FALSE(record.problem);
    EXPECT_EQ(record.taken, contents_.size() - stream_from);
    // Bytes before `from` count as taken elsewhere and are not compared. With 0 or 7 header bytes
    // are expected too, though the stream held none.
    EXPECT_TRUE(
        std::equal(record.bytes().begin() + from, record.bytes().end(), contents_.begin() + from));
  }
}

TEST_F(RecordReaderTest, ReadsRecordsOneAfterTheOther) {
  write_plain();
  write_packed();
  write_plain(0);
  RecordReader records = reader();
  EXPECT_FALSE(records.read(PlainData::step_over).problem);
  EXPECT_EQ(records.offset(), TRACK_HEADER_SIZE + PLAIN_SIZE);
  EXPECT_FALSE(records.read(PlainData::step_over).problem);
  EXPECT_FALSE(records.read(PlainData::step_over).problem);
  EXPECT_EQ(records.offset(), contents_.size());
  EXPECT_EQ(records.taken(), contents_.size());
  // The end of the records shows as a header cut short, here with no byte of it left.
  EXPECT_EQ(records.read().problem.fault, RecordFault::header_cut_short);
}

// Records that lie across the ends of what is read ahead at once, the
// largest a record can be among them, and a last one cut short, are given as
// the stream gives them, with the same bytes taken.
TEST_F(RecordReaderTest, ReadsAheadAsTheStreamWouldGiveTheRecords) {
  const std::size_t largest = TRACK_BUFFER_SIZE - TRACK_HEADER_SIZE;
  for (const std::size_t size : {std::size_t{70000}, largest, std::size_t{0}, std::size_t{61000}}) {
    write_plain(size);
    // A third of the largest size, 43685, packs into runs of 21842 and 21843 bytes, so the long
    // forms are read too; size 0 gives an area of the prefix alone.
    write_packed(size / 3);
  }
  write_plain(largest);
  cut(5);
  for (const PlainData plain : {PlainData::copy, PlainData::step_over}) {
    SCOPED_TRACE(plain == PlainData::copy ? "copying" : "stepping over");
    struct Given {
      Bytes data;
      RecordFault fault;
      std::uint64_t offset;
      bool operator==(const Given&) const = default;
    };
    std::vector<Given> given[2];
    std::uint64_t taken[2] = {};
    for (const ReadAhead ahead : BOTH_WAYS) {
      const bool yes = ahead == ReadAhead::yes;
      RecordReader records = reader(ahead);
      Record record;
      do {
        record = records.read(plain);
        const Bytes data(record.data.begin(), record.data.end());
        // The failing record is kept as well, so that the end is compared too. Index 0 is without
        // reading ahead, 1 with it.
        given[yes].push_back({data, record.problem.fault, records.offset()});
        if (!record.data.empty()) {
          EXPECT_EQ(decode_track_header(record.bytes().data()), record.header);
        }
      } while (!record.problem);
      taken[yes] = records.taken();
    }
    // Four pairs of a plain and a packed record, and the last one cut short: 4 * 2 + 1 = 9.
    EXPECT_EQ(given[0].size(), 9u);
    EXPECT_EQ(given[0].back().fault, RecordFault::data_cut_short);
    EXPECT_TRUE(given[1] == given[0]);
    EXPECT_EQ(taken[1], taken[0]);
  }
}

// Given back, what was read ahead and not taken is the stream's again: it
// stands behind the records taken, as it does read without reading ahead.
TEST_F(RecordReaderTest, PutsTheStreamBehindTheRecordsTakenWhenGivenBack) {
  for (const std::size_t size : {std::size_t{70000}, std::size_t{0}, std::size_t{61000}}) {
    write_plain(size);
    write_packed(size / 3);
  }
  for (unsigned count = 0; count <= 6; ++count) {
    for (const ReadAhead ahead : BOTH_WAYS) {
      SCOPED_TRACE(std::to_string(count) + (ahead == ReadAhead::yes ? " read ahead" : ""));
      RecordReader records = reader(ahead);
      for (unsigned i = 0; i < count; ++i) EXPECT_FALSE(records.read().problem);
      records.give_back();
      EXPECT_EQ(std::ftell(records.stream()), static_cast<long>(records.offset()));
    }
  }
}

TEST_F(RecordReaderTest, ReadsAHeaderAtAnOffsetWithTheStreamLeftAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "msvcrt reads at no offset";
#endif
  write_plain();
  write_plain(0);
  const RecordReader records = reader();
  const std::optional<TrackRecordHeader> second = records.header_at(TRACK_HEADER_SIZE + PLAIN_SIZE);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->record_size, TRACK_HEADER_SIZE);
  // One byte is left there, too few for a header of 16, so none is given.
  EXPECT_FALSE(records.header_at(contents_.size() - 1));
  EXPECT_EQ(std::ftell(records.stream()), 0);
}

}  // namespace
}  // namespace zdk
