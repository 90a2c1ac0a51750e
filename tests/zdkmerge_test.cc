// Runs the built tool on images made in a temporary folder and checks what it
// does at the process boundary: standard output and error, the exit status and
// the bytes of every file afterwards.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/program_fixture.h"

namespace zdk {
namespace {

namespace fs = std::filesystem;
using build::Bytes;
using build::plain;
using test::BANNER;
using test::PROMPT;
using test::provisional;
using test::READING;
using test::RunResult;
using test::USAGE;
using ZdkmergeTest = test::ZdkmergeTest;

// Records reach the destination in command-line order and, within a source, in file order; nothing
// is sorted. The ranges in the report are the lowest and highest track of a side, not a promise of
// a full run: the second source has tracks 0 and 5 on side 1 and is shown as "0 - 5".
TEST_F(ZdkmergeTest, MergesSourcesInOrderAndWritesTheFinalHeader) {
  const std::vector<Bytes> a = {plain(0, 0), plain(1, 0, 300), plain(2, 0, 0)};
  const std::vector<Bytes> b = {plain(0, 1), plain(5, 1, 7), plain(3, 0)};
  put("a.zdk", build::image(7, a));
  put("b.zdk", build::image(7, b));

  // Without -b a successful run ends with the prompt on standard error, and the newline answers
  // it. Runs that fail print no prompt, which is why the failure tests below can compare standard
  // error with the bare message even where they leave out -b.
  const RunResult result = merge({"a.zdk", "b.zdk", "out.zdk"}, "\n");

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, BANNER + READING +
                            "Source: 'a.zdk' Side 0: 0 - 2  Total tracks: 3\n"
                            "Source: 'b.zdk' Side 0: 3 - 3  Side 1: 0 - 5  Total tracks: 3\n"
                            "Destination: 'out.zdk' Side 0: 0 - 3  Side 1: 0 - 5  "
                            "Total tracks: 6\n");
  EXPECT_EQ(result.err, PROMPT);
  std::vector<Bytes> all = a;
  all.insert(all.end(), b.begin(), b.end());
  EXPECT_EQ(read("out.zdk"), build::image(7, all));
}

TEST_F(ZdkmergeTest, VerboseShowsEveryFileAndRecord) {
  // These fields get values that are easy to recognise, so a record that was rebuilt from the
  // track, side and sector numbers alone would differ from its source in the final comparison.
  TrackRecordHeader header = build::track_header(12, 1, 18);
  header.track_flags = 0x0101;
  header.opaque_4 = 0xDEADBEEF;
  header.opaque_12 = 0x1234;
  header.opaque_15 = 0x99;
  // The size shown by -v counts the 16-byte track header as well: 50 data bytes give 66 here, and
  // the 10 of the other record give 26.
  const Bytes odd = build::plain_record(header, Bytes(50, 0x42));
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(3, 0, 10)}));
  put("b.zdk", build::image(0, std::vector<Bytes>{odd}));

  const RunResult result = merge({"-v", "-b", "a.zdk", "b.zdk", "out.zdk"});

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, BANNER + READING +
                            "Reading file:'a.zdk'\n"
                            "Track  3, side: 0, sectors:  9, size: 26\n"
                            "Source: 'a.zdk' Side 0: 3 - 3  Total tracks: 1\n"
                            "Reading file:'b.zdk'\n"
                            "Track 12, side: 1, sectors: 18, size: 66\n"
                            "Source: 'b.zdk' Side 1: 12 - 12  Total tracks: 1\n"
                            "Destination: 'out.zdk' Side 0: 3 - 3  Side 1: 12 - 12  "
                            "Total tracks: 2\n");
  EXPECT_EQ(result.err, "");
  // Every field that is not interpreted reaches the destination unchanged.
  EXPECT_EQ(read("out.zdk"), build::image(0, std::vector<Bytes>{plain(3, 0, 10), odd}));
}

// Track 4 of side 1 occurs in two sources with different data. Both records are kept and counted,
// so the total is 3 although the range 4 - 9 holds two different tracks. A source without records
// has no side range in its line and does not stop the merge.
TEST_F(ZdkmergeTest, KeepsDuplicateTracksAndEmptySources) {
  put("a.zdk", build::image(1, std::vector<Bytes>{plain(4, 1), plain(9, 1)}));
  put("empty.zdk", build::image(1, std::vector<Bytes>{}));
  put("b.zdk", build::image(1, std::vector<Bytes>{plain(4, 1, 20)}));

  const RunResult result = merge({"-b", "a.zdk", "empty.zdk", "b.zdk", "out.zdk"});

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, BANNER + READING +
                            "Source: 'a.zdk' Side 1: 4 - 9  Total tracks: 2\n"
                            "Source: 'empty.zdk' Total tracks: 0\n"
                            "Source: 'b.zdk' Side 1: 4 - 4  Total tracks: 1\n"
                            "Destination: 'out.zdk' Side 1: 4 - 9  Total tracks: 3\n");
  EXPECT_EQ(read("out.zdk"),
            build::image(1, std::vector<Bytes>{plain(4, 1), plain(9, 1), plain(4, 1, 20)}));
}

TEST_F(ZdkmergeTest, CopiesRecordsOfTheSmallestAndLargestSize) {
  // A record can consist of its 16-byte header alone, and at most TRACK_BUFFER_SIZE bytes with the
  // header included, hence the 16 taken off the data of the second one.
  const std::vector<Bytes> records = {plain(0, 0, 0), plain(1, 0, TRACK_BUFFER_SIZE - 16)};
  Bytes source = build::image(0, records);
  // Bytes behind the last counted record are ignored.
  source.push_back(0xAA);
  put("a.zdk", source);
  put("b.zdk", build::image(0, std::vector<Bytes>{}));

  const RunResult result = merge({"-b", "a.zdk", "b.zdk", "out.zdk"});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read("out.zdk"), build::image(0, records));
}

TEST_F(ZdkmergeTest, ExpandsPackedRecordsIntoPlainOnes) {
  TrackRecordHeader header = build::track_header(7, 1, 10);
  // The expanded record has to keep these two fields; the expected destination is built from the
  // same header.
  header.track_flags = 0x0042;
  header.opaque_4 = 0xCAFEF00D;
  const Bytes data = build::track_data(7, 1, 10, 512);
  const Bytes packed = build::packed_record(header, data);
  // Makes sure that the record really is stored in fewer bytes than its data, so the merge has
  // something to expand.
  ASSERT_LT(packed.size(), data.size());
  // Packed data of length zero still takes 8 bytes behind the track header, which is the size of
  // 24 that -v shows for track 8. Expanded, the record is a header with nothing behind it.
  const Bytes empty_packed = build::packed_record(build::track_header(8, 1), Bytes{});
  put("plain.zdk", build::image(5, std::vector<Bytes>{plain(1, 0)}));
  put("packed.zdk", build::image(5, std::vector<Bytes>{packed, plain(2, 0), empty_packed}));

  // The sizes in the verbose lines are those stored in the source. Track 7 is therefore expected
  // with packed.size(), although its record in the destination takes 16 + 512 = 528 bytes.
  const RunResult result = merge({"-v", "-b", "plain.zdk", "packed.zdk", "out.zdk"});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            BANNER + READING + "Reading file:'plain.zdk'\n" +
                "Track  1, side: 0, sectors:  9, size: 116\n" +
                "Source: 'plain.zdk' Side 0: 1 - 1  Total tracks: 1\n" +
                "Reading file:'packed.zdk'\n" +
                "Track  7, side: 1, sectors: 10, size: " + std::to_string(packed.size()) + "\n" +
                "Track  2, side: 0, sectors:  9, size: 116\n" +
                "Track  8, side: 1, sectors:  9, size: 24\n" +
                "Source: 'packed.zdk' Side 0: 2 - 2  Side 1: 7 - 8  Total tracks: 3\n" +
                "Destination: 'out.zdk' Side 0: 1 - 2  Side 1: 7 - 8  Total tracks: 4\n");
  // Plain and packed records alternate in the second source, so expanding one must leave the
  // reading position exactly at the start of the next.
  const std::vector<Bytes> expected = {plain(1, 0), build::plain_record(header, data), plain(2, 0),
                                       build::plain_record(build::track_header(8, 1), Bytes{})};
  EXPECT_EQ(read("out.zdk"), build::image(5, expected));
}

TEST_F(ZdkmergeTest, RefusesPackedRecordsThatDoNotDecode) {
  Bytes bad_sum = build::packed_record(build::track_header(3, 0), Bytes(300, 9));
  // Skips the 16-byte track header and flips one bit in the fifth byte behind it. The record keeps
  // its length, so the failure comes from decoding and not from a short file.
  bad_sum[16 + 4] ^= 1;
  // The data alone fills TRACK_BUFFER_SIZE, so with its header the expanded record would be 16
  // bytes over the largest size. The stored size passes the size check, since the error is the one
  // for packed data and not "Invalid track size".
  Bytes too_large = build::packed_record(build::track_header(3, 0), Bytes(TRACK_BUFFER_SIZE, 9));
  for (const Bytes& record : {bad_sum, too_large}) {
    put("a.zdk", build::image(0, std::vector<Bytes>{plain(1, 0), record}));
    // Both rounds expect the same bytes. A file left from the first round would be kept by the
    // failing second one, as -o does not replace a destination on failure, and the check below
    // would then prove nothing.
    fs::remove(dir_ / "out.zdk");
    const RunResult result = merge({"-o", "a.zdk", "a.zdk", "out.zdk"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "Compressed track error\n");
    // provisional() gives the bytes expected of a new destination whose merge stopped: the records
    // completed so far, under a header that is not the final one.
    EXPECT_EQ(read("out.zdk"), provisional(std::vector<Bytes>{plain(1, 0)}));
  }
}

// Behind a large plain record, which the kernel would copy with the next, a
// whole record of 131,073 bytes is refused as behind a small one.
TEST_F(ZdkmergeTest, RefusesRecordSizesOutOfRange) {
  struct Case {
    std::uint32_t record_size;
    const char* shown;
    std::size_t before = 100;  // the data of the record before it
  };
  // 15 is one less than the track header that the size has to include, and 131073 is 0x20001. The
  // size is printed as a signed number, so 0xFFFFFFFF appears as -1.
  for (const Case& c : {Case{15, "15"}, Case{0, "0"}, Case{0x20001, "131073"},
                        Case{0xFFFFFFFF, "-1"}, Case{0x20001, "131073", 70000}}) {
    TrackRecordHeader header = build::track_header(2, 0);
    header.record_size = c.record_size;
    Bytes record(16);
    // The header is encoded directly, so that record_size can disagree with the number of bytes
    // that follow.
    encode_track_header(header, record.data());
    // For 0x20001 all the announced bytes are present, so the record can be refused for its size
    // alone and not for a missing end. For 0xFFFFFFFF just 200 bytes are there, and the expected
    // message shows that the size is checked before the data is read.
    record.resize(c.record_size == 0x20001 ? 0x20001 : 200, 0x11);
    put("a.zdk", build::image(0, std::vector<Bytes>{plain(1, 0, c.before), record}));
    put("b.zdk", build::image(0, std::vector<Bytes>{}));
    // A destination left from the round before would survive the failure unchanged, and most
    // rounds expect the same bytes, so it has to go first.
    fs::remove(dir_ / "out.zdk");

    const RunResult result = merge({"-v", "-o", "a.zdk", "b.zdk", "out.zdk"});

    EXPECT_EQ(result.status, 2);
    // The line of the refused record is expected too: -v prints a record before its size is
    // checked.
    EXPECT_EQ(result.out,
              BANNER + READING + "Reading file:'a.zdk'\n" +
                  "Track  1, side: 0, sectors:  9, size: " + std::to_string(c.before + 16) + "\n" +
                  "Track  2, side: 0, sectors:  9, size: " + c.shown + "\n");
    EXPECT_EQ(result.err, "Invalid track size\n");
    EXPECT_EQ(read("out.zdk"), provisional(std::vector<Bytes>{plain(1, 0, c.before)}));
  }
}

struct FailureCase {
  const char* name;
  Bytes first;   // written as a.zdk
  Bytes second;  // written as b.zdk
  std::string err;
  Bytes destination;  // what out.zdk holds afterwards
};

// Builds each case from one good image of two records, with the fault in the first or in the
// second source. A fault in the header of the first leaves no record in the destination; one in
// the header of the second leaves both records of the first, because a source is checked when its
// turn comes and not in advance.
std::vector<FailureCase> failure_cases() {
  const std::vector<Bytes> two = {plain(0, 0), plain(1, 0)};
  const Bytes good = build::image(3, two);
  ImageHeader header = build::image_header(2, 3);
  std::vector<FailureCase> cases;
  // Changes a copy of the header, so the cases do not add up. The image takes the header as given,
  // which lets the track count disagree with the two records behind it.
  auto with = [&](auto change) {
    ImageHeader h = header;
    change(h);
    return build::image(h, two);
  };
  // Each image is valid by itself here; the second is refused because its profile is 4 where the
  // first source has 3.
  cases.push_back(
      {"profile differs", good, build::image(4, two), "Incompatible image\n", provisional(two)});
  // A wrong variant in the first source is refused as well, so this check is not a comparison with
  // an earlier source.
  cases.push_back({"first variant 2", with([](ImageHeader& h) { h.variant = 2; }), good,
                   "Incompatible image\n", provisional({})});
  cases.push_back({"second variant 0", good, with([](ImageHeader& h) { h.variant = 0; }),
                   "Incompatible image\n", provisional(two)});
  cases.push_back({"bad magic", with([](ImageHeader& h) { h.magic = 0x01595352; }), good,
                   "Zdk Load error: not an image (bad magic)\n", provisional({})});
  cases.push_back({"version 2", good, with([](ImageHeader& h) { h.version = 2; }),
                   "Zdk Load error: unsupported version 2\n", provisional(two)});
  cases.push_back({"version 4", with([](ImageHeader& h) { h.version = 4; }), good,
                   "Zdk Load error: unsupported version 4\n", provisional({})});
  // One more than the limit of 168. The file still holds two records, and neither is written, so
  // the count is refused before a record is copied.
  cases.push_back({"169 tracks", with([](ImageHeader& h) { h.track_count = 169; }), good,
                   "Zdk Load error: too many tracks (169, at most 168)\n", provisional({})});
  // One byte less than the 16 of an image header.
  cases.push_back({"15-byte file", Bytes(good.begin(), good.begin() + 15), good,
                   "Zdk Load error: file too short for an image header\n", provisional({})});
  cases.push_back({"empty file", Bytes{}, good,
                   "Zdk Load error: file too short for an image header\n", provisional({})});
  // The header counts three records where two follow. Both are copied before the read of the third
  // fails, which makes four records with those of the first source.
  cases.push_back({"a record missing", good, with([](ImageHeader& h) { h.track_count = 3; }),
                   "Read track error: unexpected end of file\n",
                   provisional({two[0], two[1], two[0], two[1]})});
  // Without its last byte the second record is incomplete and nothing of it may be written. The
  // destination ends with the first record of this source, the third in all.
  Bytes cut = good;
  cut.pop_back();
  cases.push_back({"record data cut short", good, cut, "Read track error: unexpected end of file\n",
                   provisional({two[0], two[1], two[0]})});
  Bytes cut_header = good;
  // Keeps the image header, the first record and half of the second track header: 16 + 116 + 8 =
  // 140 bytes.
  cut_header.resize(16 + two[0].size() + 8);
  cases.push_back({"record header cut short", cut_header, good,
                   "Read track error: unexpected end of file\n", provisional({two[0]})});
  return cases;
}

// A new destination keeps what was written before the failure; an existing
// one that -o would replace stays as it was, under every name it has.
TEST_F(ZdkmergeTest, ReportsEachFailureAndKeepsWhatWasWritten) {
  // Profile, track and size all differ from those of the sources, so any byte written over this
  // image would show.
  const Bytes old = build::image(9, std::vector<Bytes>{plain(7, 1, 64)});
  for (const FailureCase& c : failure_cases()) {
    SCOPED_TRACE(c.name);
    put("a.zdk", c.first);
    put("b.zdk", c.second);
    // With the file gone, -o has nothing to replace and the merge writes to a new destination.
    // This gives the first half of the rule; the run into old.zdk below gives the second.
    fs::remove(dir_ / "out.zdk");

    RunResult result = merge({"-o", "a.zdk", "b.zdk", "out.zdk"}, "\n");

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.err);
    // The line for the destination belongs to a finished merge and must not appear after a
    // failure.
    EXPECT_EQ(result.out.find("Destination:"), std::string::npos);
    EXPECT_EQ(read("out.zdk"), c.destination);

    ASSERT_TRUE(build::write_file(dir_ / "old.zdk", old));
    // Creating a hard link fails if the name exists, so the one from the case before is removed.
    fs::remove(dir_ / "old-link.zdk");
    // The link is a second name for the same file. Had the tool written into old.zdk in place, the
    // change would be seen through this name too.
    fs::create_hard_link(dir_ / "old.zdk", dir_ / "old-link.zdk");
    result = merge({"-o", "a.zdk", "b.zdk", "old.zdk"}, "\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read("old.zdk"), old);
    EXPECT_EQ(read("old-link.zdk"), old);
  }
}

// Standard output is a file, so it is buffered: its lines must reach the file
// before a message on standard error does.
TEST_F(ZdkmergeTest, PrintsAMessageAfterTheLinesBeforeItOnAFileOfBoth) {
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0)}));
  test::Launch launch;
  // Both streams end up in result.out, so the comparison covers the order in which they arrived
  // and not just their text.
  launch.stderr_to_stdout = true;

  const RunResult result = merge({"-v", "-b", "a.zdk", "missing.zdk", "out.zdk"}, "", launch);

  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, BANNER + READING +
                            "Reading file:'a.zdk'\n"
                            "Track  0, side: 0, sectors:  9, size: 116\n"
                            "Source: 'a.zdk' Side 0: 0 - 0  Total tracks: 1\n"
                            "Reading file:'missing.zdk'\n"
                            "Open error: No such file or directory\n");

  // The usage text goes to standard error and the banner to standard output, so the same order is
  // checked on the path that ends with status 1.
  const RunResult usage = merge({"-x"}, "", launch);
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, BANNER + USAGE);
}

// However the records are copied, a well-formed record behind the last one
// that the header counts is not merged.
TEST_F(ZdkmergeTest, LeavesOutARecordBehindTheLastCounted) {
  const std::vector<Bytes> counted = {plain(0, 0, 40000), plain(1, 0, 40000)};
  Bytes source = build::image(0, counted);
  // The extra record has the form and size of the counted ones, and the header's count of 2 is all
  // that tells it apart. A copy that ran to the end of the file would take it along.
  const Bytes behind = plain(2, 0, 40000);
  source.insert(source.end(), behind.begin(), behind.end());
  put("a.zdk", source);

  const RunResult result = merge({"-b", "a.zdk", "out.zdk"});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read("out.zdk"), build::image(0, counted));
}

TEST_F(ZdkmergeTest, ReportsSourcesThatCannotBeOpenedOrRead) {
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0)}));
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* source;
    const char* err;
  };
  // Windows opens no folder as a file; elsewhere it opens, and its first read fails.
  const char* folder_error =
      test::windows_tools() ? "Open error: Is a directory\n" : "Zdk Load error: Is a directory\n";
  // The first source is good in both cases. Its summary line and its record in the destination
  // show that a later source is opened only after the earlier ones are merged.
  for (const Case& c : {Case{"missing.zdk", "Open error: No such file or directory\n"},
                        Case{"folder", folder_error}}) {
    fs::remove(dir_ / "out.zdk");
    const RunResult result = merge({"-o", "a.zdk", c.source, "out.zdk"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, BANNER + READING + "Source: 'a.zdk' Side 0: 0 - 0  Total tracks: 1\n");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read("out.zdk"), provisional(std::vector<Bytes>{plain(0, 0)}));
  }
}

TEST_F(ZdkmergeTest, ReportsAnImageCutShortAtAnyByte) {
  // Small records of both kinds, so that the cuts fall into image header, track headers, plain
  // data and packed data. The third has no data at all.
  const std::vector<Bytes> records = {
      plain(0, 0, 40),
      build::packed_record(build::track_header(1, 1), build::track_data(1, 1, 2, 100)),
      plain(2, 0, 0),
      build::packed_record(build::track_header(3, 0), Bytes(50, 0)),
  };
  // The same records as they must arrive. A packed one counts once its last stored byte is there;
  // until then no part of its expansion may be written.
  const std::vector<Bytes> expanded = {
      plain(0, 0, 40),
      build::plain_record(build::track_header(1, 1), build::track_data(1, 1, 2, 100)),
      plain(2, 0, 0),
      build::plain_record(build::track_header(3, 0), Bytes(50, 0)),
  };
  const Bytes whole = build::image(0, records);
  // Stops before the full length, because the uncut image would merge without an error.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    put("cut.zdk", prefix);

    // Each cut gets a destination of its own, as without -o an existing file would be refused.
    // Naming the source twice does no harm: the merge already fails in the first pass over it.
    const RunResult result = merge({"-b", "cut.zdk", "cut.zdk", "new" + std::to_string(cut)});

    ASSERT_EQ(result.status, 2);
    ASSERT_EQ(result.err, cut < IMAGE_HEADER_SIZE
                              ? "Zdk Load error: file too short for an image header\n"
                              : "Read track error: unexpected end of file\n");
    std::vector<Bytes> complete;
    // end is the offset just behind record i. The first record takes 56 bytes and ends at 72 with
    // a 16-byte image header, so a cut at 71 leaves no complete record and a cut at 72 leaves one.
    // That second image still fails, since the next track header is missing.
    for (std::size_t i = 0, end = IMAGE_HEADER_SIZE; i < records.size(); ++i) {
      end += records[i].size();
      if (end <= cut) complete.push_back(expanded[i]);
    }
    ASSERT_EQ(read("new" + std::to_string(cut)), provisional(complete));
    ASSERT_EQ(read("cut.zdk"), prefix);
  }
}

// Large plain records take another way through the tool than small ones;
// the bytes and the messages must be the same.
TEST_F(ZdkmergeTest, CopiesLargeRecordsExactlyAndReportsThemCutShort) {
  // The first two have data sizes on either side of 64 KiB. The small third one stands between
  // large ones, so the tool has to change its way of copying twice within a single source.
  const std::vector<Bytes> records = {plain(0, 0, 65535), plain(1, 0, 65536), plain(2, 1, 10),
                                      plain(3, 1, TRACK_BUFFER_SIZE - 16), plain(4, 0, 70000)};
  const Bytes whole = build::image(6, records);
  put("big.zdk", whole);
  put("small.zdk", build::image(6, std::vector<Bytes>{plain(9, 1, 30)}));

  // The small source in front shifts the large records: the first of them starts at offset 16 in
  // its source and at 16 + 46 = 62 in the destination. The second pass over the same file has to
  // start again from its beginning.
  RunResult result = merge({"-b", "small.zdk", "big.zdk", "big.zdk", "out.zdk"});

  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<Bytes> all = {plain(9, 1, 30)};
  all.insert(all.end(), records.begin(), records.end());
  all.insert(all.end(), records.begin(), records.end());
  EXPECT_EQ(read("out.zdk"), build::image(6, all));

  // Cut inside the header and inside the data of the large records: of the
  // fourth, behind a small one, and of the second and the fifth, which the
  // kernel would copy with the large one before them. What comes before the
  // record cut short is written, and nothing of it.
  struct Cut {
    // Index into records of the one that is cut, and the number of its bytes that remain, header
    // included.
    std::size_t record;
    std::size_t into;
  };
  // 8 ends halfway through the track header, 16 leaves the header without data, 1000 ends within
  // the data, and the size less one lacks a single byte.
  const std::vector<Cut> cuts = {{3, 8},    {3, 16}, {3, 1000}, {3, records[3].size() - 1},
                                 {1, 1000}, {4, 8},  {4, 1000}, {4, records[4].size() - 1}};
  for (const Cut& cut : cuts) {
    // Offset of the cut in the whole image. For {1, 1000} it is 16 + 65551 + 1000 = 66567, as the
    // record before it has 65535 data bytes and a header.
    std::size_t at = IMAGE_HEADER_SIZE + cut.into;
    for (std::size_t i = 0; i < cut.record; ++i) at += records[i].size();
    SCOPED_TRACE("cut at " + std::to_string(at));
    put("cut.zdk", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at)));
    // The destination must be new, since the records before the cut are kept there and an existing
    // file would stay as it was.
    fs::remove(dir_ / "out.zdk");
    result = merge({"-o", "-b", "-v", "cut.zdk", "out.zdk"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "Read track error: unexpected end of file\n");
    EXPECT_EQ(read("out.zdk"),
              provisional(std::vector<Bytes>(records.begin(), records.begin() + cut.record)));
  }
}

TEST_F(ZdkmergeTest, ReportsASourceThatCannotBeRead) {
  if (test::windows_tools()) {
    GTEST_SKIP() << "Wine's Windows installation belongs to the user running the tests, so the "
                    "tool cannot run as another";
  }
  // File modes do not hold back a superuser, so the tool runs as another user here. Where that
  // cannot be arranged, the fixture gives the reason and the test is skipped.
  test::Unprivileged unprivileged;
  if (!unprivileged.unavailable().empty()) GTEST_SKIP() << unprivileged.unavailable();
  unprivileged.open_to_user(dir_.path());
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0)}));
  put("locked.zdk", build::image(0, std::vector<Bytes>{plain(0, 0)}));
  chmod((dir_ / "locked.zdk").c_str(), 0);

  // Calls run_program directly instead of merge, because both the program path and the launch
  // settings have to be those of the other user.
  const RunResult result =
      test::run_program(unprivileged.program(test::zdkmerge_program()), dir_.path(),
                        {"-b", "a.zdk", "locked.zdk", "out.zdk"}, "", unprivileged.launch);
  chmod((dir_ / "locked.zdk").c_str(), 0600);

  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "Open error: Permission denied\n");
}

TEST_F(ZdkmergeTest, RefusesAnExistingDestinationWithoutOverwrite) {
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0)}));
  put("out.zdk", Bytes{'k', 'e', 'e', 'p'});
  put("locked.zdk", Bytes{'k'});
  // With no access rights the file cannot be opened by an ordinary user, yet it must be reported
  // as existing and not as an open error.
  chmod((dir_ / "locked.zdk").c_str(), 0);
  // A symbolic link to a missing target. A check that follows links would find nothing there; the
  // link itself has to count as an existing destination.
  fs::create_symlink("nowhere", dir_ / "dangling");

  // The last one is also a source. Without -o the answer is still that the file exists, and the
  // output ends at the banner because the refusal comes before the reading starts.
  for (const char* destination : {"out.zdk", "locked.zdk", "dangling", "a.zdk"}) {
    SCOPED_TRACE(destination);
    const RunResult result = merge({"a.zdk", "a.zdk", destination}, "\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, BANNER);
    EXPECT_EQ(result.err, std::string("File ") + destination + " already exists\n");
  }
  // A tool that created its destination through the link would have made this file.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  chmod((dir_ / "locked.zdk").c_str(), 0600);
}

TEST_F(ZdkmergeTest, OverwriteReplacesTheDestination) {
  const std::vector<Bytes> records = {plain(0, 0)};
  put("a.zdk", build::image(0, records));
  // Longer than the result of 16 + 2 * 116 = 248 bytes, so a tail left over from the old contents
  // would show in the comparison.
  ASSERT_TRUE(build::write_file(dir_ / "out.zdk", Bytes(5000, 0x77)));

  const RunResult result = merge({"-o", "-b", "a.zdk", "a.zdk", "out.zdk"});

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read("out.zdk"), build::image(0, std::vector<Bytes>{records[0], records[0]}));
}

TEST_F(ZdkmergeTest, NeverOverwritesASource) {
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0)}));
  put("b.zdk", build::image(0, std::vector<Bytes>{plain(1, 0)}));
  // Along with the plain name and "./b.zdk" these give four ways to reach one file. Comparing
  // names would catch the first alone; the file behind each name has to be compared.
  fs::create_hard_link(dir_ / "b.zdk", dir_ / "hard-link.zdk");
  fs::create_symlink("b.zdk", dir_ / "soft-link.zdk");

  for (const char* destination : {"b.zdk", "./b.zdk", "hard-link.zdk", "soft-link.zdk"}) {
    SCOPED_TRACE(destination);
    const RunResult result = merge({"-o", "a.zdk", "b.zdk", destination}, "\n");
    // Even -o does not allow this. The refusal comes before any reading, so the output holds
    // nothing but the banner.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, BANNER);
    EXPECT_EQ(result.err, std::string("File ") + destination + " is also a source\n");
  }
}

// A file is told by its file system and its inode number together: two files
// on different file systems with the same number are two files. Such a pair
// is found where the system gives one: an entry of /dev and a new file in a
// folder of the test's own under /dev/shm, whose numbers both start small.
// The entry of /dev is only looked at, never opened: the first source, which
// does not exist, stops the merge before it.
TEST_F(ZdkmergeTest, TellsApartFilesOfOneInodeNumberOnTwoFileSystems) {
  if (test::windows_tools()) GTEST_SKIP() << "Windows tells files apart by volume and file index";
  if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "there is no /dev/shm to make a file in";
  // The entries of /dev's own file system (not those that links lead away from).
  struct stat devices {};
  ASSERT_EQ(stat("/dev", &devices), 0);
  // Path by inode number. If two entries share a number, emplace keeps the first, and one path is
  // enough to make a pair.
  std::map<ino_t, std::string> entries;
  ino_t highest = 0;
  // If /dev cannot be listed, the iterator is empty and the test ends in the skip below instead of
  // an exception.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/dev", ignored)) {
    struct stat status {};
    // stat follows links, so an entry whose target lies on another file system has a different
    // st_dev and is left out, as is one that has vanished.
    if (stat(entry.path().c_str(), &status) != 0 || status.st_dev != devices.st_dev) continue;
    entries.emplace(status.st_ino, entry.path().string());
    highest = std::max(highest, status.st_ino);
  }
  const test::TempDir other("/dev/shm");
  std::string pair;
  fs::path destination;
  // The files of earlier attempts stay in place, so each new one gets a number not yet in use. The
  // search ends with a pair, after 1000 files, or once a number lies above the highest in /dev.
  for (int attempt = 0; attempt < 1000 && pair.empty(); ++attempt) {
    destination = other / ("out-" + std::to_string(attempt) + ".zdk");
    ASSERT_TRUE(build::write_file(destination, Bytes{'o', 'l', 'd'}));
    struct stat made {};
    struct stat entry {};
    ASSERT_EQ(stat(destination.c_str(), &made), 0);
    if (made.st_ino > highest) break;
    const auto found = entries.find(made.st_ino);
    // Looks at the entry again, since /dev may have changed since it was listed, and requires
    // equal numbers on different devices.
    if (found != entries.end() && stat(found->second.c_str(), &entry) == 0 &&
        entry.st_ino == made.st_ino && entry.st_dev != made.st_dev) {
      pair = found->second;
    }
  }
  if (pair.empty()) GTEST_SKIP() << "no new file in /dev/shm has the number of an entry of /dev";

  // The open error shows that the check for a destination among the sources was passed. A
  // comparison by inode number alone would instead report that the destination is also a source.
  const RunResult result = merge({"-o", "-b", "missing.zdk", pair, destination.string()});

  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "Open error: No such file or directory\n");
  EXPECT_EQ(build::read_file(destination), (Bytes{'o', 'l', 'd'}));
}

TEST_F(ZdkmergeTest, ReportsADestinationThatCannotBeCreated) {
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0)}));
  fs::create_directory(dir_ / "folder");
  struct Case {
    const char* option;
    const char* destination;
    const char* cause;
  };
  // The folder case needs -o: without it an existing name is refused before the tool tries to
  // create anything.
  for (const Case& c : {Case{"-b", "no/such/folder.zdk", "No such file or directory"},
                        Case{"-o", "no/such/folder.zdk", "No such file or directory"},
                        Case{"-o", "folder", "Is a directory"}}) {
    SCOPED_TRACE(std::string(c.option) + " " + c.destination);
    const RunResult result = merge({c.option, "a.zdk", "a.zdk", c.destination});
    EXPECT_EQ(result.status, 2);
    // Just the banner: the destination is set up before the first source is read, so a wrong path
    // is reported at once.
    EXPECT_EQ(result.out, BANNER);
    EXPECT_EQ(result.err, std::string("Create error\n: ") + c.cause + "\n");
  }
}

TEST_F(ZdkmergeTest, RefusesMoreTracksThanOneImageCanCount) {
  std::vector<Bytes> many;
  // Tracks 0 to 79 of side 0, then of side 1, then tracks 0 to 7 of side 0 again. 168 is the most
  // that one source may count, so a larger total takes several sources.
  for (unsigned i = 0; i < 168; ++i) many.push_back(plain(i % 80, i / 80 % 2, 0));
  put("many.zdk", build::image(0, many));
  put("rest.zdk", build::image(0, std::span(many).first(87)));
  put("one.zdk", build::image(0, std::span(many).first(1)));

  // 168 + 87 = 255 records still fit.
  RunResult result = merge({"-b", "many.zdk", "rest.zdk", "out.zdk"});
  EXPECT_EQ(result.status, 0) << result.err;
  const Bytes full = read("out.zdk");
  ASSERT_GE(full.size(), IMAGE_HEADER_SIZE);
  // Byte 10 of the image header holds the number of tracks, and 255 is the largest value a byte
  // can have.
  EXPECT_EQ(full[10], 255);

  // Over the existing image, -o keeps it; a new destination keeps what was written.
  result = merge({"-o", "-b", "many.zdk", "rest.zdk", "one.zdk", "out.zdk"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "Too many tracks for one image\n");
  EXPECT_EQ(read("out.zdk"), full);
  result = merge({"-b", "many.zdk", "rest.zdk", "one.zdk", "new.zdk"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "Too many tracks for one image\n");
  std::vector<Bytes> written = many;
  written.insert(written.end(), many.begin(), many.begin() + 87);
  EXPECT_EQ(read("new.zdk"), provisional(written));
}

TEST_F(ZdkmergeTest, ReportsWriteFailuresThatShowOnlyWhenFlushed) {
  if (test::windows_tools()) GTEST_SKIP() << "Windows has no /dev/full";
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0)}));

  // Writes to /dev/full fail for lack of space. These two short records fit into a buffer, so the
  // error appears when it is flushed, and it must still lead to status 2 and suppress the
  // destination line. -o is needed because the device exists.
  const RunResult result = merge({"-o", "a.zdk", "a.zdk", full_device()}, "\n");

  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "Write error: No space left on device\n");
  EXPECT_EQ(result.out.find("Destination:"), std::string::npos);
}

TEST_F(ZdkmergeTest, ReportsRecordWritesThatFail) {
  if (test::windows_tools()) GTEST_SKIP() << "Windows has no /dev/full";
  // 100,000 data bytes make the write of the record itself fail, which has a message of its own
  // with a small first letter.
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0, 100000)}));

  const RunResult result = merge({"-o", "a.zdk", "a.zdk", full_device()}, "\n");

  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "write error: No space left on device\n");
}

struct OptionCase {
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string out;
  std::string err;
};

TEST_F(ZdkmergeTest, ScansOptionsOnlyUpToTheFirstFileName) {
  put("a", build::image(0, std::vector<Bytes>{plain(1, 0)}));
  // A real file with the name of an option. Behind the first file name "-o" is a source, so it has
  // to exist and be merged.
  put("-o", build::image(0, std::vector<Bytes>{plain(2, 0)}));
  put("12", build::image(0, std::vector<Bytes>{plain(3, 1)}));
  const std::string merged_a_o = BANNER + READING + "Source: 'a' Side 0: 1 - 1  Total tracks: 1\n" +
                                 "Source: '-o' Side 0: 2 - 2  Total tracks: 1\n" +
                                 "Destination: 'b' Side 0: 1 - 2  Total tracks: 2\n";
  // The second character alone selects an option, so "-bogus" acts as -b and "-verbose" as -v,
  // while "-B" is unknown and gives the usage text. With -D the tool ends with status 0 without
  // merging, even if the files do not exist. Behind -S the name "12" is still a source and not a
  // value of the option.
  const std::vector<OptionCase> cases = {
      {{}, "", 1, BANNER, USAGE},
      {{"a"}, "", 1, BANNER, USAGE},
      {{"-v"}, "", 1, BANNER, USAGE},
      {{"-"}, "", 1, BANNER, USAGE},
      {{"-x", "a", "b"}, "", 1, BANNER, USAGE},
      {{"-B", "a", "b"}, "", 1, BANNER, USAGE},
      {{"-D"}, "", 0, BANNER, PROMPT},
      {{"-D", "-b"}, "", 0, BANNER, ""},
      {{"-Dx", "-bogus", "missing1", "missing2"}, "", 0, BANNER, ""},
      {{"-b", "-D", "just-one"}, "", 0, BANNER, ""},
      {{"a", "-o", "b"}, "", 0, merged_a_o, PROMPT},
      {{"-b", "-b", "a", "-o", "b"}, "", 0, merged_a_o, ""},
      {{"-S", "-b", "12", "a", "b"},
       "",
       0,
       BANNER + READING + "Source: '12' Side 1: 3 - 3  Total tracks: 1\n" +
           "Source: 'a' Side 0: 1 - 1  Total tracks: 1\n" +
           "Destination: 'b' Side 0: 1 - 1  Side 1: 3 - 3  Total tracks: 2\n",
       ""},
      {{"-verbose", "-bx", "a", "a", "b"},
       "",
       0,
       BANNER + READING + "Reading file:'a'\nTrack  1, side: 0, sectors:  9, size: 116\n" +
           "Source: 'a' Side 0: 1 - 1  Total tracks: 1\n" +
           "Reading file:'a'\nTrack  1, side: 0, sectors:  9, size: 116\n" +
           "Source: 'a' Side 0: 1 - 1  Total tracks: 1\n" +
           "Destination: 'b' Side 0: 1 - 1  Total tracks: 2\n",
       ""},
  };
  for (const OptionCase& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += " " + arg;
    SCOPED_TRACE(joined);
    // Most of the cases run without -o, where a "b" from the case before would be refused.
    fs::remove(dir_ / "b");
    const RunResult result = merge(c.args, c.input);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // Usage errors and runs with -D print just the banner on standard output, and neither may
    // create the destination.
    if (c.status != 0 || c.out == BANNER) {
      EXPECT_FALSE(exists("b"));
    }
  }
}

TEST_F(ZdkmergeTest, OptionLettersBehindTheSecondAreIgnored) {
  put("a", build::image(0, std::vector<Bytes>{plain(1, 0)}));
  put("b", Bytes{1, 2, 3});
  // -vo sets only the verbose setting, so the existing destination is refused.
  const RunResult result = merge({"-vo", "-b", "a", "a", "b"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "File b already exists\n");
}

TEST_F(ZdkmergeTest, PromptReadsOneCharacter) {
  put("a", build::image(0, std::vector<Bytes>{plain(1, 0)}));
  // End of input, a bare newline and more characters than are read: each ends the prompt, and the
  // status stays 0.
  for (const char* input : {"", "\n", "xyz\n"}) {
    fs::remove(dir_ / "b");
    const RunResult result = merge({"a", "a", "b"}, input);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, PROMPT);
  }
}

TEST_F(ZdkmergeTest, MergesTheExampleImagesIntoOneDisk) {
  const fs::path examples = fs::path(ZDKMERGE_SOURCE_DIR) / "examples";
  std::vector<std::string> args = {"-b"};
  for (const char* name : {"side0.zdk", "side1-low.zdk", "side1-high.zdk"}) {
    args.push_back((examples / name).string());
  }
  args.push_back("disk.zdk");

  const RunResult result = merge(args);

  EXPECT_EQ(result.status, 0) << result.err;
  // Compares the end of the output alone, as the lines before it contain the path of the source
  // folder.
  const std::string tail =
      "Destination: 'disk.zdk' Side 0: 0 - 19  Side 1: 0 - 19  "
      "Total tracks: 40\n";
  ASSERT_GE(result.out.size(), tail.size());
  EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
  const Bytes disk = read("disk.zdk");
  ASSERT_GE(disk.size(), IMAGE_HEADER_SIZE);
  EXPECT_EQ(disk[10], 40);
  // The packed example records arrive plain, one after the other.
  std::size_t offset = IMAGE_HEADER_SIZE;
  // Follows the records by their own sizes. Each takes a track header and 9 sectors of 256 bytes,
  // that is 16 + 2304 = 2320.
  for (int record = 0; record < 40; ++record) {
    // Stops the test before a header would be decoded from beyond the end of the file.
    ASSERT_LE(offset + TRACK_HEADER_SIZE, disk.size());
    const TrackRecordHeader header = decode_track_header(disk.data() + offset);
    EXPECT_FALSE(header.packed());
    EXPECT_EQ(header.record_size, TRACK_HEADER_SIZE + std::size_t{9} * 256);
    offset += header.record_size;
  }
  // The last record must end exactly at the end of the file, with nothing behind it.
  EXPECT_EQ(offset, disk.size());
}

}  // namespace
}  // namespace zdk
