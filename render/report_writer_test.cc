/*
 * Checks the text and JSON renderings of image reports against expected output. The reports are
 * built field by field rather than read from an image: sample_report() puts together one damaged
 * image, and rendered() passes it through a writer into a captured stream and returns what was
 * written. Tests of other shapes, such as an empty image or one that cannot be opened, fill an
 * ImageReport themselves and drive the writer directly. The order of calls is image() for each
 * image, then together() if wanted, then finish(), and only then is the text read. Many expected
 * offsets, counts and map rows follow from the numbers in sample_report(), so a change there must
 * be carried into them.
 */
#include "render/report_writer.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "gtest/gtest.h"
#include "testing/captured_stream.h"
#include "testing/image_builder.h"

namespace zdk::render {
namespace {

using inspect::ImageReport;
using inspect::RecordReport;
using inspect::TogetherReport;
using nlohmann::json;

// The stored size of 80 bytes is also the step by which sample_report() moves its offsets, so the
// two must change together. The index and offset are taken as passed; nothing here checks that
// they agree.
RecordReport record(unsigned index, std::uint64_t offset, unsigned track, unsigned side) {
  RecordReport report;
  report.index = index;
  report.offset = offset;
  report.header = build::track_header(track, side);
  report.header.record_size = 80;
  return report;
}

// Side 0 holds tracks 0-4 once, 15-19 once, 7 twice and 8 three times; side 1
// holds track 2, packed and damaged. The image has 3 bytes behind its records.
ImageReport sample_report() {
  ImageReport report;
  report.path = "disk.zdk";
  report.size = 2000;
  report.readable = true;
  report.header = build::image_header(0, 5);
  // Records start at 16 and lie 80 apart, so record n is at 16 + 80 * n: record 15 at 1216, with
  // the records ending at 1296.
  std::uint64_t offset = 16;
  auto add = [&](RecordReport r) {
    // The text writer takes the side lines and the map from the tally but the list and problems
    // from the records, so each record has to go into both or the output contradicts itself.
    report.tally.add(r.header, r.problem.has_value());
    report.records.push_back(r);
    offset += 80;
  };
  // Index and offset are read before add() runs, so they are those of the record about to be
  // appended. The repeats of 7 and 8 come last, out of track order.
  for (unsigned track : {0u, 1u, 2u, 3u, 4u, 15u, 16u, 17u, 18u, 19u, 7u, 7u, 8u, 8u, 8u}) {
    add(record(static_cast<unsigned>(report.records.size()), offset, track, 0));
  }
  RecordReport bad = record(15, offset, 2, 1);
  // The list shows these flags as 0x8042 and the JSON as 32834, which is the same number.
  bad.header.track_flags = TRACK_PACKED | 0x0042;
  // The problem's full text puts "packed data do not decode: " in front of this reason; the
  // refusal in rendered() carries the reason alone.
  bad.problem = RecordProblem{.decoded = {PackedFault::cut_short}};
  add(bad);
  report.header->track_count = static_cast<std::uint8_t>(report.records.size());
  // Damaged without a damage entry, since the fault belongs to one record: the text has a problem
  // line but no damage line, and the JSON gives null for damage.
  report.damaged = true;
  report.trailing_bytes = 3;
  // add() has already moved the offset past record 15, to 1296. The note names no record, so its
  // place is shown as the offset alone.
  report.notes.push_back({offset, std::nullopt, "3 bytes behind the last counted record"});
  return report;
}

std::string rendered(bool as_json, const RenderOptions& options, bool with_together) {
  const test::CapturedStream out;
  const auto writer = as_json ? json_writer(out.get(), options) : text_writer(out.get(), options);
  const ImageReport report = sample_report();
  writer->image(report);
  if (with_together) {
    // The same report goes in twice, so the totals below are twice those of one image: 2 * 16 = 32
    // records.
    writer->image(report);
    TogetherReport together;
    together.images = 2;
    together.records = 32;
    // Adding one tally twice doubles its counts: tracks held once become "twice", track 7 goes
    // from 2 to 4 and track 8 from 3 to 6.
    together.tally.add(report.tally);
    together.tally.add(report.tally);
    together.refusal =
        "disk.zdk is damaged: record 15 at offset 1216: packed data end inside a run";
    writer->together(together);
  }
  writer->finish();
  return out.text();
}

// With no expected number of tracks, a side misses only tracks below its own highest one, so side
// 1 lacks just 0-1. The map is as wide as the fuller side needs, 20 columns, and shows dots for
// the rest of side 1.
const std::string SAMPLE_TEXT =
    "disk.zdk: version 3, variant 1, profile 5, 16 records (15 plain, 1 packed), 2000 bytes\n"
    "  side 0: 15 records, tracks 0-19; missing 5-6, 9-14; twice: 7; 3 times: 8\n"
    "  side 1: 1 record, track 2; missing 0-1\n"
    "          0         1\n"
    "          01234567890123456789\n"
    "  side 0  #####..23......#####\n"
    "  side 1  ..!.................\n";

TEST(TextWriter, WritesSidesMapProblemsAndNotes) {
  // Track 2 of side 1 is held but damaged, so it is not among the missing 0-1 and still has to be
  // read again, which gives 0-2. The damaged record also rules out the milder verdict for images
  // whose only damage is records behind the count.
  EXPECT_EQ(rendered(false, {}, false),
            SAMPLE_TEXT +
                "  re-read: side 0 tracks 5-6, 9-14; side 1 tracks 0-2\n"
                "  problem: side 1 track 2 (record 15 at offset 1216): packed data do not decode: "
                "packed data end inside a run\n"
                "  note: at offset 1296: 3 bytes behind the last counted record\n"
                "  damaged: zdkmerge cannot merge it\n");
}

TEST(TextWriter, ListsRecordsAndMapsTheExpectedTracks) {
  // Expecting 24 tracks extends both the missing tracks and the map to track 23, past the highest
  // track held.
  const std::string text = rendered(false, {.list = true, .expected_tracks = 24}, false);
  EXPECT_NE(text.find("  side 1: 1 record, track 2; missing 0-1, 3-23\n"), std::string::npos);
  EXPECT_NE(text.find("          0         1         2\n"
                      "          012345678901234567890123\n"
                      "  side 0  #####..23......#####....\n"),
            std::string::npos)
      << text;
  // The unpacked column stays blank here, as record 0 has neither an unpacked size nor a problem;
  // record 15 shows its problem in that place.
  EXPECT_NE(text.find("  record   offset  track  side  sectors   flags  stored  unpacked\n"
                      "       0       16      0     0        9  0x0000      80\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("      15     1216      2     1        9  0x8042      80  packed data do "
                      "not decode: packed data end inside a run\n"),
            std::string::npos)
      << text;
}

// A track held 9 times is a digit on the map, 10 times or more a '+'; the
// lists count them all, however many.
TEST(TextWriter, CountsTracksHeldManyTimes) {
  ImageReport report;
  report.path = "many.zdk";
  report.readable = true;
  report.header = build::image_header(0, 0);
  // 9 and 10 lie on either side of the change from digit to '+'; 255 and 256 on either side of
  // what one byte can count. Together they make the 1530 records of the side line.
  const unsigned times[] = {9, 10, 255, 256, 1000};
  // The tally is filled directly, without any RecordReport, which is enough for the side lines and
  // the map.
  for (unsigned track = 0; track < 5; ++track) report.tally.records[0][track] = times[track];
  report.tally.records[1][0] = 1;
  const test::CapturedStream out;
  const auto writer = text_writer(out.get(), {});
  writer->image(report);
  writer->finish();
  const std::string text = out.text();
  // The line folds behind "255 times: 2;", at 74 characters, because the next entry would bring it
  // to 88.
  EXPECT_NE(text.find("  side 0: 1530 records, tracks 0-4; 9 times: 0; 10 times: 1; 255 times: 2;\n"
                      "    256 times: 3; 1000 times: 4\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  side 0  9++++\n  side 1  #....\n"), std::string::npos) << text;
}

// The leftover of a merge that stopped: a header that counts nothing; and an
// image cut short inside a record, reported once, where it stopped.
TEST(TextWriter, ReportsAnEmptyHeaderAndACutOnce) {
  ImageReport empty;
  empty.path = "empty.zdk";
  empty.size = 16;
  empty.readable = true;
  empty.header = build::image_header(0, 0);
  empty.trailing_bytes = 0;
  // Copied for its readable flag and header; what differs is then set, including a count of 2 of
  // which only one record was reached.
  ImageReport cut = empty;
  cut.path = "cut.zdk";
  cut.size = 50;
  cut.header->track_count = 2;
  RecordReport first = record(0, 16, 4, 0);
  // The cut is told twice in the report, as this record's problem and as the image's damage with
  // record 0. The text writer skips a problem whose record the damage already names.
  first.problem = RecordProblem{.fault = RecordFault::data_cut_short, .decoded = {}};
  cut.tally.add(first.header, true);
  cut.records.push_back(first);
  cut.trailing_bytes.reset();
  cut.damage = inspect::Damage{16, 0, "record data cut short by the end of the file"};
  cut.damaged = true;
  const test::CapturedStream out;
  const auto writer = text_writer(out.get(), {});
  writer->image(empty);
  writer->image(cut);
  writer->finish();
  const std::string text = out.text();
  // With no tracks there is no map at all, and with no plain records the verdict says nothing
  // about checksums.
  EXPECT_NE(text.find("empty.zdk: version 3, variant 1, profile 0, 0 records (0 plain, 0 packed), "
                      "16 bytes\n  side 0: no records\n  side 1: no records\n  sound: zdkmerge "
                      "can merge it\n"),
            std::string::npos)
      << text;
  const std::string cut_text = "record data cut short by the end of the file";
  std::size_t mentions = 0;
  // Counts the occurrences in the whole output, so a second telling fails the test whichever line
  // it stands on.
  for (std::size_t at = text.find(cut_text); at != std::string::npos;
       at = text.find(cut_text, at + 1)) {
    ++mentions;
  }
  EXPECT_EQ(mentions, 1u) << text;
  EXPECT_NE(text.find("  damage: side 0 track 4 (record 0 at offset 16): " + cut_text + "\n"),
            std::string::npos)
      << text;
}

// An image that could not be opened has no size to show.
TEST(TextWriter, ShowsNoSizeOfAnImageThatCannotBeRead) {
  ImageReport missing;
  missing.path = "nosuch.zdk";
  missing.damage = inspect::Damage{0, std::nullopt, "cannot open: No such file or directory"};
  missing.damaged = true;
  const test::CapturedStream out;
  const auto writer = text_writer(out.get(), {});
  writer->image(missing);
  writer->finish();
  const std::string text = out.text();
  // Compares the whole first line, so anything after the colon fails. If there were no newline,
  // npos + 1 would wrap to 0 and leave an empty string, which fails too.
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "nosuch.zdk:\n");
  EXPECT_NE(text.find("  damage: at offset 0: cannot open: No such file or directory\n"),
            std::string::npos)
      << text;
}

TEST(TextWriter, EndsWithTheImagesTogether) {
  const std::string text = rendered(false, {}, true);
  // Side 1 keeps its '!' although track 2 is held twice, because both copies are damaged; a count
  // is shown only for tracks in other states. The side 0 line folds at 72 characters, as "4 times:
  // 7;" would bring it to 84.
  const std::string tail =
      "\nall 2 images together, in this order: 32 records\n"
      "  side 0: 30 records, tracks 0-19; missing 5-6, 9-14; twice: 0-4, 15-19;\n"
      "    4 times: 7; 6 times: 8\n"
      "  side 1: 2 records, track 2; missing 0-1; twice: 2\n"
      "          0         1\n"
      "          01234567890123456789\n"
      "  side 0  22222..46......22222\n"
      "  side 1  ..!.................\n"
      "  re-read: side 0 tracks 5-6, 9-14; side 1 tracks 0-2\n"
      "  zdkmerge would refuse them: disk.zdk is damaged: record 15 at offset 1216: packed data "
      "end inside a run\n";
  // Without this the subtraction below could wrap around for a short text. ASSERT ends the test
  // here, where EXPECT would go on.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(JsonWriter, WritesEveryFieldOfTheReport) {
  // 21 expected tracks are one more than side 0 reaches, so track 20 joins its missing tracks.
  const json document = json::parse(rendered(true, {.list = false, .expected_tracks = 21}, true));
  ASSERT_EQ(document["images"].size(), 2u);
  const json& image = document["images"][0];
  EXPECT_EQ(image["path"], "disk.zdk");
  EXPECT_EQ(image["size"], 2000);
  EXPECT_EQ(image["readable"], true);
  EXPECT_EQ(image["version"], 3);
  EXPECT_EQ(image["variant"], 1);
  EXPECT_EQ(image["profile"], 5);
  EXPECT_EQ(image["track_count"], 16);
  EXPECT_EQ(image["trailing_bytes"], 3);
  EXPECT_EQ(image["damage"], nullptr);
  EXPECT_EQ(image["damaged"], true);
  EXPECT_EQ(image["mergeable"], false);
  EXPECT_EQ(image["notes"], json::array({"3 bytes behind the last counted record"}));
  ASSERT_EQ(image["records"].size(), 16u);
  // Objects are compared as a whole, so an extra or absent field fails, while the order of fields
  // does not matter.
  EXPECT_EQ(image["records"][15],
            json::parse(R"({"index": 15, "offset": 1216, "record_size": 80, "track": 2,
                            "side": 1, "sectors": 9, "flags": 32834, "packed": true,
                            "unpacked_size": null, "crc32": null,
                            "problem": "packed data do not decode: packed data end inside a run"})"));
  // Missing tracks are listed one by one here, where the text folds them into ranges.
  EXPECT_EQ(image["sides"][0], json::parse(R"({"side": 0, "records": 15, "lowest": 0, "highest": 19,
                            "missing": [5, 6, 9, 10, 11, 12, 13, 14, 20],
                            "duplicates": [{"track": 7, "records": 2},
                                           {"track": 8, "records": 3}],
                            "damaged_tracks": []})"));
  // Of 21 expected tracks side 1 holds only track 2, which leaves 20.
  EXPECT_EQ(image["sides"][1]["missing"].size(), 20u);
  const json& together = document["together"];
  EXPECT_EQ(together["mergeable"], false);
  EXPECT_EQ(together["records"], 32);
  EXPECT_EQ(together["reason"],
            "disk.zdk is damaged: record 15 at offset 1216: packed data end inside a run");
  // Damaged copies count as copies: both records of track 2 are damaged.
  EXPECT_EQ(together["sides"][1]["duplicates"], json::parse(R"([{"track": 2, "records": 2}])"));
}

TEST(JsonWriter, LeavesOutTheImagesTogetherForOneImage) {
  const json document = json::parse(rendered(true, {}, false));
  // The only key is "images"; "together" is absent rather than null.
  EXPECT_EQ(document.size(), 1u);
  // A damaged record still counts towards the range of its side.
  EXPECT_EQ(document["images"][0]["sides"][1]["lowest"], 2);
}

TEST(JsonWriter, GivesNullForWhatCouldNotBeRead) {
  const test::CapturedStream out;
  const auto writer = json_writer(out.get(), {});
  ImageReport report;
  report.path = "gone.zdk";
  report.damage = inspect::Damage{0, std::nullopt, "cannot open: No such file or directory"};
  report.damaged = true;
  writer->image(report);
  writer->finish();
  // Being const, this object gets no null added by operator[] for an absent key, as a mutable one
  // would, so the checks below cannot pass that way.
  const json image = json::parse(out.text()).at("images").at(0);
  for (const char* field : {"version", "variant", "profile", "track_count", "trailing_bytes"}) {
    EXPECT_EQ(image[field], nullptr) << field;
  }
  EXPECT_EQ(image["readable"], false);
  EXPECT_EQ(image["damage"], json::parse(R"({"offset": 0, "record": null,
                                             "text": "cannot open: No such file or directory"})"));
  // Both sides are written even when nothing was read, with no records and a null range.
  EXPECT_EQ(image["sides"][0]["lowest"], nullptr);
  EXPECT_EQ(image["sides"][1]["records"], 0);
}

}  // namespace
}  // namespace zdk::render
