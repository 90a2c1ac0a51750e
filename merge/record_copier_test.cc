/*
 * Tests RecordCopier through real files: the fixture builds an image from given records, runs
 * copy_records over it from just past the image header, and reads the destination back. Each test
 * compares both the bytes written and what a recording sink was handed. The packer and the sink's
 * wish for data are settled before a copy, since together with the source's size they decide
 * whether large plain records may go by the kernel or must pass through the streams.
 */
#include "merge/record_copier.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "image/byte_order.h"
#include "image/track_packer.h"
#include "testing/captured_stream.h"
#include "testing/image_builder.h"

namespace zdk {
namespace {

using build::Bytes;

// Keeps what it was handed.
class KeepingSink : public RecordSink {
 public:
  void header_read(const TrackRecordHeader& stored) override { read.push_back(stored); }
  // The parameter hides the member of the same name, hence this->.
  void copied(const TrackRecordHeader& written) override { this->written.push_back(written); }
  bool takes_data() const override { return takes; }
  // Copies the bytes out, because the span only views memory that the copier uses again for its
  // next record.
  void data_read(std::span<const std::uint8_t> written) override {
    data.emplace_back(written.begin(), written.end());
  }

  bool takes = false;
  std::vector<TrackRecordHeader> read;
  std::vector<TrackRecordHeader> written;
  std::vector<Bytes> data;
};

// The expected destination holds records alone: copy_records writes no image header.
Bytes concatenated(const std::vector<Bytes>& records) {
  Bytes all;
  for (const Bytes& record : records) all.insert(all.end(), record.begin(), record.end());
  return all;
}

// Copies the records of an image of `records` into a new destination, each
// call with new files.
class CopierTest : public ::testing::Test {
 protected:
  // Returns the copier's outcome: empty when every record was copied, otherwise the fault that
  // stopped it.
  MergeOutcome copy(const std::vector<Bytes>& records) {
    source_ = std::make_unique<test::CapturedStream>();
    destination_ = std::make_unique<test::CapturedStream>();
    // A fresh sink, so that what it kept comes from this copy alone.
    sink_ = KeepingSink{};
    sink_.takes = takes_data_;
    const Bytes image = build::image(0, records);
    std::fwrite(image.data(), 1, image.size(), source_->get());
    // The kernel reads the file by offsets and would not see bytes still waiting in the stream's
    // buffer.
    std::fflush(source_->get());
    // After the writing the stream stands at the end of the image, not at the first record, so
    // stream_there is false. The size is given because without it no run may go by the kernel.
    SourceCursor cursor{source_->get(), "source", image.size(), IMAGE_HEADER_SIZE, false};
    MergeOutcome outcome = copier_->copy_records(cursor, {destination_->get(), "destination"},
                                                 sink_, static_cast<unsigned>(records.size()));
    // written() reads the file by its path, so the stream's buffer has to reach it first.
    std::fflush(destination_->get());
    return outcome;
  }
  // Valid only after copy(), which creates the destination.
  Bytes written() const { return build::read_file(destination_->path().string()); }
  void pack() { copier_->pack_with(pack_track); }

  KeepingSink sink_;
  // Set before copy(), which replaces the sink and passes this on to the new one.
  bool takes_data_ = false;

 private:
  std::unique_ptr<test::CapturedStream> source_;
  std::unique_ptr<test::CapturedStream> destination_;
  // One copier serves all copies of a test, so a packer set by pack() stays in force for them.
  std::unique_ptr<RecordCopier> copier_ = std::make_unique<RecordCopier>();
};

TEST_F(CopierTest, WritesEachRecordPlainAndHandsItToTheSink) {
  const Bytes small = build::track_data(1, 0, 9, 256);
  const Bytes large = Bytes(40'000, 0x5A);
  std::vector<Bytes> records = {build::plain_record(build::track_header(1, 0), small),
                                build::packed_record(build::track_header(2, 0), small)};
  // Three large plain records in a row make a run that the kernel may copy, as there is no packer
  // and the sink takes no data.
  for (unsigned track = 3; track < 6; ++track) {
    records.push_back(build::plain_record(build::track_header(track, 1), large));
  }
  ASSERT_FALSE(copy(records));
  std::vector<Bytes> expected = records;
  // Only the packed record changes on its way: it arrives expanded.
  expected[1] = build::plain_record(build::track_header(2, 0), small);
  EXPECT_EQ(written(), concatenated(expected));
  ASSERT_EQ(sink_.read.size(), records.size());
  ASSERT_EQ(sink_.written.size(), records.size());
  EXPECT_TRUE(sink_.read[1].packed());
  EXPECT_FALSE(sink_.written[1].packed());
  // The header handed over is rewritten for the plain form: its size counts the header and the
  // decoded data.
  EXPECT_EQ(sink_.written[1].record_size, TRACK_HEADER_SIZE + small.size());
  // The last record of the large run, at index 4, is track 5, so the headers of a run reach the
  // sink one by one and in order.
  EXPECT_EQ(sink_.written[4].track_number(), 5u);
}

// Large plain records too go through the streams then, to be packed.
TEST_F(CopierTest, WithAPackerStoresEachRecordPackedWhereThatIsSmaller) {
  const Bytes repetitive = build::track_data(1, 0, 9, 4096);
  Bytes varied(200);
  // 13 is odd, so the products modulo 256 do not repeat within 256 steps: the 200 bytes all differ
  // (i = 19 gives 247, i = 20 gives 4) and packing finds nothing to shorten.
  for (std::size_t i = 0; i < varied.size(); ++i) varied[i] = static_cast<std::uint8_t>(i * 13);
  const std::vector<Bytes> records = {
      build::plain_record(build::track_header(1, 0), repetitive),
      build::packed_record(build::track_header(2, 0), varied),
      build::packed_record(build::track_header(3, 1), repetitive),
      build::plain_record(build::track_header(4, 1), Bytes(40'000, 0x5A))};
  pack();
  ASSERT_FALSE(copy(records));
  // The second record was packed in the source but is larger that way, so it is stored plain; the
  // third comes out as it went in.
  const std::vector<Bytes> expected = {
      build::packed_record(build::track_header(1, 0), repetitive),
      build::plain_record(build::track_header(2, 0), varied), records[2],
      build::packed_record(build::track_header(4, 1), Bytes(40'000, 0x5A))};
  EXPECT_EQ(written(), concatenated(expected));
  ASSERT_EQ(sink_.written.size(), records.size());
  EXPECT_TRUE(sink_.written[0].packed());
  EXPECT_FALSE(sink_.written[1].packed());
  EXPECT_EQ(sink_.written[1].record_size, TRACK_HEADER_SIZE + varied.size());
}

// A sink that takes the data gets each record's as written, the large plain
// ones' too, which then go through the streams.
TEST_F(CopierTest, HandsTheDataAsWrittenToASinkThatTakesThem) {
  const Bytes small = build::track_data(1, 0, 9, 256);
  const Bytes large = Bytes(40'000, 0x5A);
  const std::vector<Bytes> records = {build::packed_record(build::track_header(1, 0), small),
                                      build::plain_record(build::track_header(2, 0), large),
                                      build::plain_record(build::track_header(3, 0), large)};
  takes_data_ = true;
  ASSERT_FALSE(copy(records));
  // The first record's data arrives decoded, although the source holds it packed.
  EXPECT_EQ(sink_.data, (std::vector<Bytes>{small, large, large}));
  EXPECT_EQ(written(), concatenated({build::plain_record(build::track_header(1, 0), small),
                                     records[1], records[2]}));
}

TEST_F(CopierTest, StopsAtARecordItCannotCopyWithTheStepThatFailed) {
  const Bytes data = build::track_data(1, 0, 9, 256);
  const Bytes sound = build::plain_record(build::track_header(1, 0), data);
  Bytes too_small = sound;
  // The size is the header's first field; 15 is one less than the 16 bytes of the header itself.
  store_le32(too_small.data(), 15);
  Bytes undecodable = build::packed_record(build::track_header(2, 0), data);
  // Header and size stay sound, so that only the decoding can fail.
  undecodable[TRACK_HEADER_SIZE + 4] ^= 1;  // the byte sum
  struct Case {
    Bytes last;
    MergeStep step;
    std::string reason;
    // A header is handed over before its size is checked, so even the record of size 15 counts as
    // read. Only the one cut off after 15 bytes, within its header, does not.
    std::size_t headers_read;
  };
  const std::vector<Case> cases = {
      {too_small, MergeStep::record_size, "", 2},
      {undecodable, MergeStep::unpack_record, "", 2},
      {Bytes(sound.begin(), sound.end() - 1), MergeStep::read_record, "unexpected end of file", 2},
      {Bytes(sound.begin(), sound.begin() + 15), MergeStep::read_record, "unexpected end of file",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    // The sound record in front shows that a fault stops the copy only at the record that has it.
    const MergeOutcome outcome = copy({sound, c.last});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->step, c.step);
    EXPECT_EQ(outcome->reason, c.reason);
    EXPECT_STREQ(outcome->file, "source");
    EXPECT_EQ(sink_.read.size(), c.headers_read);
    // The failed record never reaches copied(), while the one before it stays counted.
    EXPECT_EQ(sink_.written.size(), 1u);
  }
}

}  // namespace
}  // namespace zdk
