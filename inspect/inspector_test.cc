/*
 * Tests that images built in memory are read, judged and reported as they should be. Most tests
 * lay out an image byte by byte, spoil it in one place, put it through a captured stream and
 * compare the report's damage, records, tally and notes with offsets and texts worked out by hand.
 * Others hold two ways of reading the same bytes against each other: plain data read or stepped
 * over, records listed or handed on, a new report or a used one, a file or a pipe. The last test
 * feeds the reports of several images, in order, to a TogetherBuilder and checks which refusal it
 * settles on.
 */
#include "inspect/inspector.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "image/byte_order.h"
#include "testing/captured_stream.h"
#include "testing/image_builder.h"

namespace zdk::inspect {
namespace {

// Gives a problem's text, or nothing where there is no problem, so that one comparison checks both
// that a problem is there and what it says.
std::optional<std::string> text_of(const std::optional<RecordProblem>& problem) {
  if (!problem) return std::nullopt;
  return problem->text();
}

using build::Bytes;

// The inspector's tables count offsets in records of 64 bytes of data.
Bytes plain(unsigned track, unsigned side, std::size_t size = 64) {
  // With its 16-byte header such a record takes 80 bytes, so behind the 16-byte image header
  // records start at offsets 16, 96 and 176. The offsets expected below rest on this default size.
  return build::plain(track, side, size);
}

using build::packed;

ImageReport inspect_bytes(const Bytes& bytes, const ReadOptions& options = {}) {
  // Static, as the two buffers hold 131072 bytes each, much for a stack frame. All calls share
  // them, so a report must not depend on what an earlier image left there.
  static Buffers buffers;
  const test::CapturedStream stream;
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
  // Going back to the start is also what the C library asks for between writing to a stream and
  // reading from it.
  std::rewind(stream.get());
  return inspect_stream(stream.get(), "image.zdk", buffers, options);
}

// An image spoiled in one place, and what its report must say. No `record` means that the image
// header itself is at fault. `records_read` counts the records whose headers were read, so it
// includes a damaged last one, but not one whose header is cut.
struct DamageCase {
  const char* name;
  Bytes image;
  std::uint64_t offset;
  std::optional<unsigned> record;
  std::string text;
  std::size_t records_read;
};

// Each image is built whole and then cut or overwritten, so that only one thing is wrong with it.
// The whole two-record image has 16 + 80 + 80 = 176 bytes: its first 104 end 8 bytes into the
// second record's header, and dropping its last byte cuts that record's data instead.
std::vector<DamageCase> damage_cases() {
  const Bytes two = build::image(0, std::vector<Bytes>{plain(0, 0), plain(1, 0)});
  ImageHeader version_2 = build::image_header(1, 0);
  version_2.version = 2;
  ImageHeader bad_magic = build::image_header(1, 0);
  bad_magic.magic = 0x01595352;
  // The first four bytes of a record are its size, header included. So 16 is the least that can be
  // right and 15 is just below it, while TRACK_BUFFER_SIZE + 1 is just above the most.
  Bytes size_15 = plain(2, 0);
  store_le32(size_15.data(), 15);
  Bytes size_large = plain(2, 0);
  store_le32(size_large.data(), TRACK_BUFFER_SIZE + 1);
  return {
      {"empty", {}, 0, std::nullopt, "file too short for an image header", 0},
      {"15 bytes", Bytes(two.begin(), two.begin() + 15), 0, std::nullopt,
       "file too short for an image header", 0},
      {"bad magic", build::image(bad_magic, {}), 0, std::nullopt, "not an image (bad magic)", 0},
      {"version 2", build::image(version_2, {}), 0, std::nullopt, "unsupported version 2", 0},
      {"record header cut", Bytes(two.begin(), two.begin() + 104), 96, 1,
       "record header cut short by the end of the file", 1},
      {"record data cut", Bytes(two.begin(), two.end() - 1), 96, 1,
       "record data cut short by the end of the file", 2},
      {"size 15", build::image(0, std::vector<Bytes>{plain(1, 0), size_15}), 96, 1,
       "record size 15 out of range (16 to 131072)", 2},
      {"size too large", build::image(0, std::vector<Bytes>{size_large}), 16, 0,
       "record size 131073 out of range (16 to 131072)", 1},
  };
}

TEST(InspectImage, StopsAtDamageWithItsPlaceAndReason) {
  for (const DamageCase& c : damage_cases()) {
    SCOPED_TRACE(c.name);
    const ImageReport report = inspect_bytes(c.image);
    ASSERT_TRUE(report.damage);
    EXPECT_EQ(report.damage->offset, c.offset);
    EXPECT_EQ(report.damage->record, c.record);
    EXPECT_EQ(report.damage->text, c.text);
    EXPECT_TRUE(report.damaged);
    EXPECT_TRUE(report.readable);
    EXPECT_FALSE(report.mergeable());
    // Once reading stops at damage, the end of the counted records is never reached, so the
    // trailing bytes stay unset rather than 0. The size of the whole file is still told.
    EXPECT_FALSE(report.trailing_bytes);
    ASSERT_EQ(report.records.size(), c.records_read);
    EXPECT_EQ(report.size, c.image.size());
    // A header of another version is shown all the same.
    if (c.text.starts_with("unsupported version")) {
      ASSERT_TRUE(report.header);
      EXPECT_EQ(report.header->version, 2);
    }
    // A record whose header was read counts on its side, damaged or not.
    if (c.record && c.records_read > *c.record) {
      EXPECT_EQ(text_of(report.records.back().problem), c.text);
      EXPECT_TRUE(report.tally.damaged[0][report.records.back().header.track_number()]);
    }
  }
}

// Stepping over plain records' data finds the same damage, at the same place.
TEST(InspectImage, StepsOverPlainDataWithTheSameFindings) {
  for (const DamageCase& c : damage_cases()) {
    SCOPED_TRACE(c.name);
    const ImageReport read = inspect_bytes(c.image);
    // Without reading plain data, a record that runs past the end of the file has to be found from
    // its size and the file's size. The case with the last byte missing checks just that.
    const ImageReport stepped = inspect_bytes(c.image, ReadOptions{.plain_data = false});
    ASSERT_EQ(stepped.damage.has_value(), read.damage.has_value());
    if (read.damage) {
      EXPECT_EQ(stepped.damage->offset, read.damage->offset);
      EXPECT_EQ(stepped.damage->text, read.damage->text);
    }
    EXPECT_EQ(stepped.records.size(), read.records.size());
  }
  // The packed record sits behind 5000 stepped-over bytes. It decodes to its 300 bytes only if the
  // step ended exactly at its header, and no trailing bytes means that the reading ended at the
  // end of the file.
  const Bytes sound = build::image(0, std::vector<Bytes>{plain(0, 0, 5000), packed(1, 0)});
  const ImageReport stepped = inspect_bytes(sound, ReadOptions{.plain_data = false});
  EXPECT_FALSE(stepped.damaged);
  EXPECT_EQ(stepped.records.size(), 2u);
  EXPECT_EQ(stepped.records[1].unpacked_size, 300u);
  EXPECT_EQ(stepped.trailing_bytes, 0u);
}

// Behind the counted records, salvage takes every whole, sound record up to
// the first that is not, and leaves the rest as trailing bytes.
TEST(InspectImage, SalvagesWholeRecordsBehindTheCountedOnes) {
  // Packed data begin at byte 16 of the record with the unpacked size, followed at byte 20 by the
  // byte sum. Flipping the sum's lowest bit leaves the record whole but makes its decoding fail.
  Bytes bad_sum = packed(5, 0);
  bad_sum[16 + 4] ^= 1;
  const std::vector<Bytes> records = {plain(0, 0), plain(1, 0), packed(2, 0)};
  // The size field still says 80 while only 79 bytes are there.
  Bytes cut = plain(3, 0);
  cut.pop_back();
  // The header counts one record though three follow, so the second and third are found only by
  // salvaging.
  const Bytes leftover = build::image(build::image_header(1, 0), records);
  const std::size_t whole = leftover.size();
  struct Case {
    const char* name;
    Bytes tail;
  };
  const std::vector<Case> cases = {
      {"nothing behind", {}},
      {"a record cut short", cut},
      {"a packed record that does not decode", bad_sum},
      {"a few stray bytes", Bytes(5, 0xEE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = leftover;
    image.insert(image.end(), c.tail.begin(), c.tail.end());
    // Without salvage, the reading ends at the count in the header, whatever lies behind it.
    const ImageReport plain_read = inspect_bytes(image);
    EXPECT_EQ(plain_read.records.size(), 1u);
    EXPECT_EQ(plain_read.salvaged, 0u);
    for (const bool plain_data : {true, false}) {
      const ImageReport salvaged =
          inspect_bytes(image, ReadOptions{.plain_data = plain_data, .salvage = true});
      // A tail that cannot be salvaged is no damage: the image stays undamaged and the whole tail
      // counts as trailing, 79 bytes for the cut record and 5 for the stray ones.
      EXPECT_FALSE(salvaged.damaged);
      ASSERT_EQ(salvaged.records.size(), 3u);
      EXPECT_EQ(salvaged.salvaged, 2u);
      EXPECT_EQ(salvaged.records[2].unpacked_size, 300u);
      EXPECT_EQ(salvaged.trailing_bytes, image.size() - whole);
      // Handed on as they are read, the same records are listed nowhere,
      // and counted without their copies.
      std::vector<RecordReport> taken;
      const ImageReport handed = inspect_bytes(
          image, ReadOptions{.plain_data = plain_data,
                             .salvage = true,
                             .take_record = [&](const RecordReport& r) { taken.push_back(r); }});
      EXPECT_TRUE(handed.records.empty());
      ASSERT_EQ(taken.size(), 3u);
      for (std::size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].index, salvaged.records[i].index);
        EXPECT_EQ(taken[i].offset, salvaged.records[i].offset);
        EXPECT_EQ(taken[i].header, salvaged.records[i].header);
      }
      EXPECT_EQ(handed.salvaged, 2u);
      EXPECT_EQ(handed.tally.records, salvaged.tally.records);
      // Handed-on records still count per track, but their places are not kept, so nothing can say
      // later whether two copies are identical.
      EXPECT_FALSE(handed.tally.has_copies);
      EXPECT_EQ(handed.trailing_bytes, salvaged.trailing_bytes);
      EXPECT_EQ(handed.notes.size(), salvaged.notes.size());
    }
  }
  // An image of no records is told as such, whoever takes its records.
  const ImageReport empty = inspect_bytes(
      build::image(0, std::vector<Bytes>{}),
      ReadOptions{.salvage = true, .take_record = [](const RecordReport&) { FAIL(); }});
  // The callback fails the test if it is called at all, so the note has to come from the count of
  // records read and not from the empty list.
  ASSERT_EQ(empty.notes.size(), 1u);
  EXPECT_EQ(empty.notes[0].text, "holds no records");
}

TEST(InspectImage, GoesOnPastPackedRecordsThatDoNotDecode) {
  Bytes bad_sum = packed(1, 1);
  bad_sum[16 + 4] ^= 1;
  // Read after the flip, so this is the wrong sum that the record claims. The data still add up to
  // `sum ^ 1`, which the message gives as the one found.
  const std::uint32_t sum = load_le32(bad_sum.data() + 20);
  Bytes too_large = packed(2, 1);
  // A record holds at most 131072 bytes with its header of 16, which leaves 131056 for data. An
  // unpacked size of 131072 is thus refused, though it would fit the buffer.
  store_le32(too_large.data() + 16, TRACK_BUFFER_SIZE);
  // Forty equal bytes are packed as a fill, whose last byte is the value to repeat.
  Bytes cut_run = build::packed_record(build::track_header(3, 1), Bytes(40, 7));
  cut_run.pop_back();  // the fill's value byte
  // The size is set to the shortened length, so that the record is whole by its header and the
  // next one is found where it starts. Otherwise the fault would be one of record sizes and not of
  // decoding.
  store_le32(cut_run.data(), static_cast<std::uint32_t>(cut_run.size()));
  const Bytes image =
      build::image(0, std::vector<Bytes>{plain(0, 1), bad_sum, too_large, cut_run, packed(4, 1)});

  const ImageReport report = inspect_bytes(image);

  // `damage` is what stops the reading, `damaged` is set by a bad record too. A packed record that
  // does not decode has a known size, so the reading goes on behind it and reaches the sound fifth
  // record.
  EXPECT_FALSE(report.damage);
  EXPECT_TRUE(report.damaged);
  ASSERT_EQ(report.records.size(), 5u);
  EXPECT_EQ(text_of(report.records[1].problem),
            "packed data do not decode: byte sum differs (expected " + std::to_string(sum) +
                ", found " + std::to_string(sum ^ 1) + ")");
  EXPECT_EQ(text_of(report.records[2].problem),
            "packed data do not decode: unpacked size 131072 above what a record can hold "
            "(131056)");
  EXPECT_EQ(text_of(report.records[3].problem),
            "packed data do not decode: packed data end inside a run");
  EXPECT_EQ(report.records[4].unpacked_size, 300u);
  EXPECT_FALSE(report.records[4].problem);
  // Records count as packed by their headers, so the three that do not decode are among the four.
  EXPECT_EQ(report.packed_records(), 4u);
  EXPECT_EQ(report.plain_records(), 1u);
  EXPECT_EQ(report.trailing_bytes, 0u);
  EXPECT_TRUE(report.tally.damaged[1][2]);
  EXPECT_FALSE(report.tally.damaged[1][4]);
}

TEST(InspectImage, NotesWhatKeepsAnImageFromBeingMerged) {
  ImageHeader variant_2 = build::image_header(1, 0);
  variant_2.variant = 2;
  ImageReport report = inspect_bytes(build::image(variant_2, std::vector<Bytes>{plain(0, 0)}));
  EXPECT_FALSE(report.damaged);
  EXPECT_EQ(report.unmergeable, "variant 2 (only variant 1 is merged)");

  std::vector<Bytes> many;
  // Records 0 to 79 fill side 0, 80 to 159 side 1, and 160 to 199 are side 0 again, tracks 0 to
  // 39. Track 5 of side 0 is therefore there twice, as records 5 and 165. The records hold no
  // data, which is allowed.
  for (unsigned i = 0; i < 200; ++i) many.push_back(plain(i % 80, i / 80 % 2, 0));
  report = inspect_bytes(build::image(0, many));
  EXPECT_FALSE(report.damaged);
  EXPECT_EQ(report.records.size(), 200u);
  EXPECT_EQ(report.unmergeable, "200 records: more than the 168 that a source may hold");
  EXPECT_EQ(report.tally.records[0][5], 2u);

  // Both: the merge meets the record count first; both are noted.
  ImageHeader both = build::image_header(200, 0);
  both.variant = 2;
  report = inspect_bytes(build::image(both, many));
  EXPECT_EQ(report.unmergeable, "200 records: more than the 168 that a source may hold");
  EXPECT_EQ(report.notes.size(), 2u);
}

TEST(InspectImage, NotesBytesBehindTheLastCountedRecord) {
  Bytes image = build::image(0, std::vector<Bytes>{plain(0, 0)});
  image.resize(image.size() + 12, 0xAA);
  ImageReport report = inspect_bytes(image);
  // Bytes behind the last counted record are noted but keep no image from being merged.
  EXPECT_TRUE(report.mergeable());
  EXPECT_EQ(report.trailing_bytes, 12u);
  ASSERT_EQ(report.notes.size(), 1u);
  // The note points to where the surplus begins, right behind the one record: 16 + 80 = 96.
  EXPECT_EQ(report.notes[0].offset, 96u);
  EXPECT_EQ(report.notes[0].text, "12 bytes behind the last counted record");

  // What a merge that stopped leaves: a header that counts nothing.
  report = inspect_bytes(build::image(build::image_header(0, 0), std::vector<Bytes>{plain(0, 0)}));
  // With a count of 0 the whole 80-byte record is surplus, and the note adds a guess at the cause.
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_EQ(report.notes[0].text,
            "80 bytes behind the last counted record (the header counts none: a merge that "
            "stopped?)");
}

// What a report tells, as a line of text, to compare two reports by.
std::string told(const ImageReport& report) {
  std::ostringstream text;
  text << report.path << ' ' << report.size.value_or(0) << ' ' << report.readable << report.damaged
       << report.header.has_value() << " records";
  for (const RecordReport& record : report.records) {
    text << ' ' << record.offset << ':' << record.crc32.value_or(0)
         << text_of(record.problem).value_or("");
  }
  text << " salvaged " << report.salvaged << " behind " << report.records_behind << " trailing "
       << report.trailing_bytes.value_or(0) << " damage "
       << (report.damage ? report.damage->text : "") << " unmergeable "
       << report.unmergeable.value_or("") << " notes";
  for (const Note& note : report.notes) text << ' ' << note.text;
  // The length of each track's list of copies is told too, so entries left over from an earlier
  // image would show.
  for (const auto& side : report.tally.copies) {
    for (const std::vector<TrackCopy>& copies : side) text << ' ' << copies.size();
  }
  text << ' ' << report.tally.side_records(0) << report.tally.side_records(1)
       << report.tally.has_copies;
  return text.str();
}

// A report made over another's is the one made anew, whatever the other held.
TEST(InspectImage, MakesAReportOverAnotherAsAnew) {
  // The eight damaged images, one with trailing bytes and a sound one make ten, and each is
  // inspected after each, itself included: a hundred pairs. So damage, notes, copies and trailing
  // bytes all get a chance to linger where the next image has none.
  std::vector<Bytes> images;
  for (const DamageCase& c : damage_cases()) images.push_back(c.image);
  Bytes trailing = build::image(0, std::vector<Bytes>{plain(0, 0), packed(1, 1)});
  trailing.resize(trailing.size() + 12, 0xAA);
  images.push_back(trailing);
  images.push_back(build::image(0, std::vector<Bytes>{plain(2, 1)}));
  Buffers buffers;
  ImageReport report;
  for (const Bytes& before : images) {
    for (const Bytes& image : images) {
      // Both go into the same report. Only the second is compared, with a report made from
      // nothing.
      for (const Bytes& bytes : {before, image}) {
        const test::CapturedStream stream;
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
        std::rewind(stream.get());
        inspect_stream(stream.get(), "image.zdk", buffers, {}, report);
      }
      EXPECT_EQ(told(report), told(inspect_bytes(image)));
    }
  }
}

TEST(InspectImage, ReportsFilesThatCannotBeOpenedOrRead) {
  Buffers buffers;
  ImageReport report = inspect_image("/nonexistent/image.zdk", buffers);
  EXPECT_FALSE(report.readable);
  ASSERT_TRUE(report.damage);
  EXPECT_EQ(report.damage->text, "cannot open: No such file or directory");
  // On POSIX systems a folder can be opened for reading and only the first read fails, so this
  // takes another path than the missing file above, which fails on opening.
  report = inspect_image(std::filesystem::temp_directory_path().string(), buffers);
  EXPECT_FALSE(report.readable);
  ASSERT_TRUE(report.damage);
#ifdef _WIN32
  // Windows opens no folder as a file.
  EXPECT_EQ(report.damage->text, "cannot open: Is a directory");
#else
  EXPECT_EQ(report.damage->text, "read failed: Is a directory");
#endif
  EXPECT_TRUE(report.damaged);
}

#ifndef _WIN32
// What comes down a pipe is read to its end: the report is the file's.
TEST(InspectImage, ReadsAnImageFromAPipeAsFromAFile) {
  Bytes image = build::image(0, std::vector<Bytes>{plain(0, 0), packed(1, 1), plain(2, 0, 3000)});
  image.resize(image.size() + 70000, 0xAA);  // more than a pipe holds at once
  const ImageReport from_file = inspect_bytes(image);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The image is larger than the pipe holds, so writing it from this thread would block for good
  // before the reading began.
  std::thread writer([&] {
    // A write to a pipe may take only part of what it is given, so the loop goes on from what was
    // taken.
    for (std::size_t done = 0; done < image.size();) {
      const ssize_t step = write(ends[1], image.data() + done, image.size() - done);
      if (step <= 0) break;
      done += static_cast<std::size_t>(step);
    }
    // The reader sees the end of the image only when the writing end is closed; without this it
    // would wait for more bytes.
    close(ends[1]);
  });
  // The stream takes over the reading end, and fclose closes both.
  std::FILE* stream = fdopen(ends[0], "rb");
  ASSERT_NE(stream, nullptr);
  Buffers buffers;
  const ImageReport from_pipe = inspect_stream(stream, "image.zdk", buffers);
  std::fclose(stream);
  writer.join();

  EXPECT_EQ(from_pipe.size, from_file.size);
  // A pipe cannot tell its size beforehand, so this one can only come from counting the bytes up
  // to the end, the 70000 trailing ones included.
  EXPECT_EQ(from_pipe.size, image.size());
  EXPECT_EQ(from_pipe.trailing_bytes, from_file.trailing_bytes);
  ASSERT_EQ(from_pipe.notes.size(), from_file.notes.size());
  for (std::size_t i = 0; i < from_file.notes.size(); ++i) {
    EXPECT_EQ(from_pipe.notes[i].text, from_file.notes[i].text);
    EXPECT_EQ(from_pipe.notes[i].offset, from_file.notes[i].offset);
  }
  EXPECT_EQ(from_pipe.records.size(), 3u);
  EXPECT_TRUE(from_pipe.mergeable());
}
#endif

TEST(TogetherBuilder, GivesTheFirstReasonTheMergeWouldMeet) {
  ImageHeader variant_0 = build::image_header(1, 3);
  variant_0.variant = 0;
  std::vector<Bytes> many;
  // Exactly as many records as a source may hold. They repeat tracks 0 to 79 of side 0, which is
  // no reason to refuse.
  for (unsigned i = 0; i < 168; ++i) many.push_back(plain(i % 80, 0, 0));
  std::vector<Bytes> too_many = many;
  too_many.push_back(plain(0, 0, 0));
  Bytes damaged = build::image(3, std::vector<Bytes>{plain(0, 0)});
  damaged.pop_back();
  const Bytes sound = build::image(3, std::vector<Bytes>{plain(0, 0)});
  // Wrong in two ways, to show which is told: behind an image of profile 3, the profile is met
  // before the variant.
  ImageHeader variant_4_0 = build::image_header(1, 4);
  variant_4_0.variant = 0;
  // Packed records whose byte sum is one off.
  auto sum_of = [](unsigned track) {
    // The sum of the same 100 bytes that the record below packs, which decoding finds, while the
    // record claims that sum with its lowest bit flipped.
    unsigned sum = 0;
    for (const std::uint8_t byte : build::track_data(track, 0, 1, 100)) sum += byte;
    return sum;
  };
  auto bad_sum = [](unsigned track) {
    Bytes record =
        build::packed_record(build::track_header(track, 0), build::track_data(track, 0, 1, 100));
    record[16 + 4] ^= 1;
    return record;
  };
  // Images in the order in which they would be merged, and the first reason to refuse them, or
  // none where the merge would go through.
  struct Case {
    std::vector<Bytes> images;
    std::optional<std::string> refusal;
  };
  // Where several images are at fault, the earliest one's reason must stand: the image of profile
  // 4 behind the one with 169 records or behind the damaged one changes nothing. The limit of 255
  // in all is passed by a single record: 168 + 87 = 255 is still allowed, and the last image makes
  // it 256.
  const std::vector<Case> cases = {
      {{sound, sound}, std::nullopt},
      {{sound, build::image(4, std::vector<Bytes>{})},
       "image.zdk: profile 4 differs from the first image's (3)"},
      {{sound, build::image(variant_0, std::vector<Bytes>{plain(0, 0)})},
       "image.zdk: variant 0 (only variant 1 is merged)"},
      {{build::image(3, too_many), build::image(4, std::vector<Bytes>{})},
       "image.zdk holds 169 records, more than the 168 of a source"},
      {{build::image(3, many), build::image(3, std::span(many).first(87)), sound},
       "more than 255 records in all (256 with image.zdk)"},
      {{sound, damaged, build::image(4, std::vector<Bytes>{})},
       "image.zdk is damaged: side 0 track 0 (record 0 at offset 16): record data cut short by the "
       "end of the "
       "file"},
      {{Bytes{1, 2}, sound}, "image.zdk is damaged: file too short for an image header"},
      {{sound, build::image(variant_4_0, std::vector<Bytes>{plain(0, 0)})},
       "image.zdk: profile 4 differs from the first image's (3)"},
      {{build::image(3, std::vector<Bytes>{bad_sum(1), bad_sum(2)})},
       "image.zdk is damaged: side 0 track 1 (record 0 at offset 16): packed data do not decode: "
       "byte sum "
       "differs (expected " +
           std::to_string(sum_of(1) ^ 1) + ", found " + std::to_string(sum_of(1)) + ")"},
  };
  for (const Case& c : cases) {
    TogetherBuilder together;
    unsigned records = 0;
    for (const Bytes& image : c.images) {
      const ImageReport report = inspect_bytes(image);
      records += static_cast<unsigned>(report.records.size());
      together.add(report);
    }
    EXPECT_EQ(together.report().refusal, c.refusal);
    // The totals go on counting after a refusal: the images of 168, 87 and 1 records give 256,
    // though the last one is refused.
    EXPECT_EQ(together.report().records, records);
    EXPECT_EQ(together.report().images, c.images.size());
  }
}

}  // namespace
}  // namespace zdk::inspect
