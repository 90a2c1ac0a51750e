// Runs the built zdkinfo on images made in a temporary folder: its text and
// JSON reports, its exit statuses, that it changes nothing, and that its
// verdict is always the merge's own, but for the leftover of a merge that
// stopped.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/version.h"
#include "gtest/gtest.h"
#include "testing/program_fixture.h"
#include "testing/random_images.h"

namespace zdk {
namespace {

namespace fs = std::filesystem;
using build::Bytes;
using build::packed;
using build::plain;
using nlohmann::json;
using test::RunResult;

const std::string SHORT_USAGE =
    "Usage: zdkinfo [OPTION]... IMAGE...\n"
    "Try 'zdkinfo --help' for more information.\n";

class ZdkinfoTest : public test::ZdkmergeTest {
 protected:
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

std::string after_names(const std::string& option) {
  return "zdkinfo: '" + option + "' after the names: options come before the names (./" + option +
         " names a file)\n";
}

TEST_F(ZdkinfoTest, RefusesBadCommandLines) {
  const std::vector<UsageError> cases = {
      {{}, "zdkinfo: no image given\n"},
      {{"-l", "-j"}, "zdkinfo: no image given\n"},
      {{"--expect=0", "a.zdk"}, "zdkinfo: invalid track count '0' (1-128)\n"},
      {{"--expect=129", "a.zdk"}, "zdkinfo: invalid track count '129' (1-128)\n"},
      {{"--expect"}, "zdkinfo: option '--expect' requires an argument\n"},
      {{"a.zdk", "--expect=80"}, after_names("--expect=80")},
      {{"a.zdk", "--exp=80"}, after_names("--exp=80")},
      // --tracks, its older name, as before.
      {{"--tracks=0", "a.zdk"}, "zdkinfo: invalid track count '0' (1-128)\n"},
      {{"--tracks=129", "a.zdk"}, "zdkinfo: invalid track count '129' (1-128)\n"},
      {{"--tracks=8x", "a.zdk"}, "zdkinfo: invalid track count '8x' (1-128)\n"},
      {{"--tracks"}, "zdkinfo: option '--tracks' requires an argument\n"},
      {{"--list=1", "a.zdk"}, "zdkinfo: option '--list' doesn't allow an argument\n"},
      {{"-s", "-j", "a.zdk"}, "zdkinfo: --short and --json cannot go together\n"},
      {{"-x", "a.zdk"}, "zdkinfo: invalid option -- 'x'\n"},
      {{"--bogus", "a.zdk"}, "zdkinfo: unrecognized option '--bogus'\n"},
      // An option behind the names, by its name, a prefix, with a value or in a cluster.
      {{"a.zdk", "-s"}, after_names("-s")},
      {{"-j", "a.zdk", "b.zdk", "--sh"}, after_names("--sh")},
      {{"a.zdk", "--tracks=80"}, after_names("--tracks=80")},
      {{"a.zdk", "-ql", "b.zdk"}, after_names("-ql")},
      {{"a.zdk", "-J4"}, after_names("-J4")},
  };
  expect_usage_errors(test::zdkinfo_program(), cases, SHORT_USAGE);
  // Behind "--", or written as a path, such a name is a file; one that is no
  // option of zdkinfo's is a file anyway, as is a prefix of more than one.
  put("-s", build::image(0, std::vector<Bytes>{plain(0, 0)}));
  put("-sx", build::image(0, std::vector<Bytes>{plain(1, 0)}));
  put("--j", build::image(0, std::vector<Bytes>{plain(2, 0)}));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-q", "--", "-s", "-s"}, {"-q", "./-s", "./-s", "-sx"}, {"-q", "./-s", "--j"}}) {
    const RunResult result = info(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }
  RunResult result = info({"-V"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "zdkinfo (zdkmerge) " ZDKMERGE_VERSION
                        "\nCopyright (C) 2026 the zdkmerge developers\n"
                        "License MIT: <https://opensource.org/licenses/MIT>.\n");
  result = info({"--help", "missing.zdk"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("Usage: zdkinfo [OPTION]... IMAGE...\n", 0), 0u);
  EXPECT_NE(result.out.find("  -q, --quiet"), std::string::npos);
  EXPECT_NE(result.out.find("\n      --expect=N     each side should hold tracks 0 to N-1"),
            std::string::npos);
  EXPECT_NE(result.out.find("\n      --tracks=N     the older name of --expect\n"),
            std::string::npos);
  EXPECT_EQ(result.err, "");
}

TEST_F(ZdkinfoTest, TakesEveryTrackCountAndPrintsNothingWhenQuiet) {
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0)}));
  for (const char* tracks : {"--expect=1", "--expect=128", "--tracks=1", "--tracks=128"}) {
    const RunResult result = info({tracks, "a.zdk"});
    EXPECT_EQ(result.status, 0) << tracks << result.err;
    EXPECT_EQ(result.err, "");
  }
  // --tracks is the older name of --expect: the same tracks missing.
  const RunResult expected = info({"--expect=3", "-j", "a.zdk"});
  EXPECT_EQ(json::parse(expected.out)["images"][0]["sides"][0]["missing"], json::array({1, 2}));
  EXPECT_EQ(info({"--tracks=3", "-j", "a.zdk"}).out, expected.out);
  EXPECT_EQ(info({"--exp", "3", "-j", "a.zdk"}).out, expected.out);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-q", "-j", "a.zdk"}, {"-j", "-q", "a.zdk", "a.zdk"}, {"-q", "--list", "a.zdk"}}) {
    const RunResult result = info(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(ZdkinfoTest, ReportsOneImageWithItsMapDamageAndNotes) {
  Bytes bad = packed(3, 1, 200);
  bad[16 + 8] = 0x7F;  // a first run far longer than the unpacked size
  std::vector<Bytes> records;
  for (unsigned track : {0u, 1u, 2u, 3u, 4u, 15u, 16u, 17u, 18u, 19u, 4u}) {
    records.push_back(plain(track, 0, 10));
  }
  records.push_back(bad);
  records.push_back(packed(4, 1, 200));
  Bytes image = build::image(2, records);
  image.insert(image.end(), {1, 2, 3, 4, 5});
  put("disk.zdk", image);

  const RunResult result = info({"--list", "--expect=21", "disk.zdk"});

  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(image.size(), 445u);
  EXPECT_EQ(result.out,
            "disk.zdk: version 3, variant 1, profile 2, 13 records (11 plain, 2 packed), "
            "445 bytes\n"
            "  side 0: 11 records, tracks 0-19; missing 5-14, 20; twice, identical: 4\n"
            "  side 1: 2 records, tracks 3-4; missing 0-2, 5-20\n"
            "          0         1         2\n"
            "          012345678901234567890\n"
            "  side 0  ####2..........#####.\n"
            "  side 1  ...!#................\n"
            "  re-read: side 0 tracks 5-14, 20; side 1 tracks 0-3, 5-20\n"
            "  record   offset  track  side  sectors   flags  stored  unpacked\n"
            "       0       16      0     0        9  0x0000      26\n"
            "       1       42      1     0        9  0x0000      26\n"
            "       2       68      2     0        9  0x0000      26\n"
            "       3       94      3     0        9  0x0000      26\n"
            "       4      120      4     0        9  0x0000      26\n"
            "       5      146     15     0        9  0x0000      26\n"
            "       6      172     16     0        9  0x0000      26\n"
            "       7      198     17     0        9  0x0000      26\n"
            "       8      224     18     0        9  0x0000      26\n"
            "       9      250     19     0        9  0x0000      26\n"
            "      10      276      4     0        9  0x0000      26\n"
            "      11      302      3     1        9  0x8000      69  packed data do not decode: "
            "runs longer than the unpacked size\n"
            "      12      371      4     1        9  0x8000      69       200\n"
            "  problem: side 1 track 3 (record 11 at offset 302): packed data do not decode: runs "
            "longer than "
            "the unpacked size\n"
            "  note: at offset 440: 5 bytes behind the last counted record\n"
            "  damaged: zdkmerge cannot merge it\n");
}

// A record's problem is told also where the image is cut short behind it.
TEST_F(ZdkinfoTest, TellsAProblemAndTheDamageThatStoppedTheReading) {
  const test::Damaged bad = test::damaged(1, 0);
  Bytes image = build::image(0, std::vector<Bytes>{plain(0, 0), bad.record, plain(2, 0)});
  image.resize(image.size() - 10);
  put("cut.zdk", image);
  const RunResult result = info({"cut.zdk"});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(result.out.ends_with(
      "  problem: side 0 track 1 (record 1 at offset 132): packed data do not decode: " +
      bad.reason +
      "\n"
      "  damage: side 0 track 2 (record 2 at offset " +
      std::to_string(132 + bad.record.size()) +
      "): record data cut short by the end of the file\n"
      "  damaged: zdkmerge cannot merge it\n"))
      << result.out;
}

TEST_F(ZdkinfoTest, TellsWhatTheMergeWouldMakeOfImagesTogether) {
  put("low.zdk", build::image(1, std::vector<Bytes>{plain(0, 0), plain(1, 0)}));
  put("high.zdk", build::image(1, std::vector<Bytes>{packed(2, 0, 200), plain(1, 0)}));
  put("other.zdk", build::image(2, std::vector<Bytes>{plain(0, 1)}));

  RunResult result = info({"low.zdk", "high.zdk"});
  EXPECT_EQ(result.status, 0) << result.out;
  const std::string together =
      "\nall 2 images together, in this order: 4 records\n"
      "  side 0: 4 records, tracks 0-2; twice, identical: 1\n"
      "  side 1: no records\n"
      "          0\n"
      "          012\n"
      "  side 0  #2#\n"
      "  side 1  ...\n"
      "  side 0 track 1: 2 copies, identical: low.zdk record 1, high.zdk record 1\n"
      "  zdkmerge would merge them\n"
      "  next: zdkpick low.zdk high.zdk DEST makes one whole image\n";
  ASSERT_GE(result.out.size(), together.size());
  EXPECT_EQ(result.out.substr(result.out.size() - together.size()), together);

  result = info({"-q", "low.zdk", "high.zdk", "other.zdk"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  result = info({"low.zdk", "other.zdk"});
  EXPECT_NE(result.out.find("  zdkmerge would refuse them: other.zdk: profile 2 differs from the "
                            "first image's (1)\n"),
            std::string::npos)
      << result.out;
  result = info({"-q", "low.zdk", "missing.zdk"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(files(), (std::set<std::string>{"low.zdk", "high.zdk", "other.zdk"}));
}

// A plain record carries no checksum: "sound" cannot cover a changed byte
// of its data, and the verdict says how many such records the image holds.
TEST_F(ZdkinfoTest, SaysHowManyPlainRecordsNoChecksumCovers) {
  ImageHeader variant_2 = build::image_header(1, 0);
  variant_2.variant = 2;
  struct Case {
    std::string name;
    Bytes bytes;
    std::string verdict;
    unsigned plain_records;
  };
  const std::vector<Case> cases = {
      {"mixed.zdk", build::image(0, std::vector<Bytes>{plain(0, 0), packed(1, 0), plain(2, 0)}),
       "  sound: zdkmerge can merge it; 2 plain records carry no checksum\n", 2},
      {"packed.zdk", build::image(0, std::vector<Bytes>{packed(0, 0), packed(1, 1)}),
       "  sound: zdkmerge can merge it\n", 0},
      {"variant.zdk", build::image(variant_2, std::vector<Bytes>{plain(5, 1)}),
       "  cannot be merged: variant 2 (only variant 1 is merged); 1 plain record carries no "
       "checksum\n",
       1},
      {"damaged.zdk", build::image(0, std::vector<Bytes>{plain(0, 0), test::damaged(1, 0).record}),
       "  damaged: zdkmerge cannot merge it\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.name, c.bytes);
    EXPECT_TRUE(info({c.name}).out.ends_with(c.verdict)) << info({c.name}).out;
    EXPECT_EQ(json::parse(info({"-j", c.name}).out)["images"][0]["plain_records"], c.plain_records);
  }
}

TEST_F(ZdkinfoTest, WritesOneJsonDocument) {
  ImageHeader variant_2 = build::image_header(1, 0);
  variant_2.variant = 2;
  put("variant.zdk", build::image(variant_2, std::vector<Bytes>{plain(5, 1)}));
  Bytes cut = build::image(0, std::vector<Bytes>{plain(0, 0), plain(1, 0)});
  cut.resize(cut.size() - 10);
  put("cut\xFF.zdk", cut);

  const RunResult result = info({"--json", "variant.zdk", "cut\xFF.zdk", "gone.zdk"});

  EXPECT_EQ(result.status, 2);
  const json document = json::parse(result.out);
  ASSERT_EQ(document["images"].size(), 3u);
  const json& variant = document["images"][0];
  EXPECT_EQ(variant["variant"], 2);
  EXPECT_EQ(variant["damaged"], false);
  EXPECT_EQ(variant["mergeable"], false);
  EXPECT_EQ(variant["notes"], json::array({"variant 2 (only variant 1 is merged)"}));
  EXPECT_EQ(variant["trailing_bytes"], 0);
  EXPECT_EQ(variant["sides"][1]["missing"], json::parse("[0, 1, 2, 3, 4]"));
  const json& damaged = document["images"][1];
  EXPECT_EQ(damaged["path"], "cut\xEF\xBF\xBD.zdk");
  EXPECT_EQ(damaged["size"], cut.size());
  EXPECT_EQ(damaged["damage"], json::parse(R"({"offset": 132, "record": 1,
                            "text": "record data cut short by the end of the file"})"));
  EXPECT_EQ(damaged["trailing_bytes"], nullptr);
  EXPECT_EQ(damaged["records"].size(), 2u);
  EXPECT_EQ(damaged["sides"][0]["records"], 2);
  const json& gone = document["images"][2];
  EXPECT_EQ(gone["readable"], false);
  EXPECT_EQ(gone["size"], nullptr);
  EXPECT_EQ(gone["records"], json::array());
  EXPECT_EQ(gone["damage"]["text"], "cannot open: No such file or directory");
  EXPECT_EQ(document["together"]["mergeable"], false);
  EXPECT_EQ(document["together"]["reason"], "variant.zdk: variant 2 (only variant 1 is merged)");
  EXPECT_EQ(document["together"]["records"], 3);
  // A folder is not read without -r, which walks it, and the message says so,
  // in every form and on standard error too, with the status of an image
  // that cannot be read.
  fs::create_directory(dir_ / "folder");
  const std::string is_a_folder = "is a folder: -r checks the images in it";
  const RunResult folder_run = info({"-j", "folder"});
  EXPECT_EQ(folder_run.status, 2);
  EXPECT_EQ(folder_run.err, "zdkinfo: folder: " + is_a_folder + "\n");
  const json folder = json::parse(folder_run.out)["images"][0];
  EXPECT_EQ(folder["damage"]["text"], is_a_folder);
  EXPECT_EQ(folder["readable"], false);
  EXPECT_EQ(folder["size"], nullptr);
  const RunResult short_run = info({"-s", "folder"});
  EXPECT_EQ(short_run.status, 2);
  EXPECT_EQ(short_run.out, "folder: " + is_a_folder + "\n");
  EXPECT_EQ(short_run.err, folder_run.err);
  const RunResult text_run = info({"folder"});
  EXPECT_EQ(text_run.status, 2);
  EXPECT_NE(text_run.out.find("\n  damage: at offset 0: " + is_a_folder + "\n"), std::string::npos)
      << text_run.out;
}

// Whole records behind the count: a merge that stopped left them under a
// header that counts none. zdkmerge takes such an image for what it counts;
// zdkinfo calls it damaged, so that a check of a merge's result never passes
// an empty image. A record is whole when its header was read, its size is in
// range and its data lie within the file; they are counted up to 255.
TEST_F(ZdkinfoTest, CallsTheLeftoverOfAMergeThatStoppedDamaged) {
  const std::string leftover =
      ": the leftover of a merge that stopped; zdkpick --salvage takes them back";
  const std::vector<Bytes> three = {plain(0, 0), plain(1, 0), plain(2, 1)};
  Bytes cut = build::image(build::image_header(0, 0), three);
  cut.pop_back();
  Bytes small_size = build::image(build::image_header(1, 0), std::vector<Bytes>{plain(0, 0)});
  small_size.insert(small_size.end(), {15, 0, 0, 0});
  small_size.resize(small_size.size() + 12);
  std::vector<Bytes> bare(300, plain(5, 0, 0));
  struct Case {
    std::string name;
    Bytes bytes;
    std::string line;  // behind the name, with --short
    int status;
  };
  const std::vector<Case> cases = {
      {"stopped.zdk", build::image(build::image_header(0, 0), three),
       "damaged: holds 3 records behind its count of 0" + leftover, 2},
      {"one.zdk",
       build::image(build::image_header(1, 0), std::vector<Bytes>{plain(0, 0), plain(1, 0)}),
       "damaged: holds 1 record behind its count of 1" + leftover, 2},
      {"largest.zdk",
       build::image(build::image_header(0, 0),
                    std::vector<Bytes>{plain(0, 0, TRACK_BUFFER_SIZE - TRACK_HEADER_SIZE)}),
       "damaged: holds 1 record behind its count of 0" + leftover, 2},
      {"many.zdk", build::image(build::image_header(0, 0), bare),
       "damaged: holds 255 records behind its count of 0" + leftover, 2},
      // The last record cut short: the ones before it are whole.
      {"cut.zdk", cut, "damaged: holds 2 records behind its count of 0" + leftover, 2},
      // No whole record: bytes behind the count, only noted.
      {"cut-first.zdk", Bytes(cut.begin(), cut.begin() + 16 + 115), "sound, 0 records", 0},
      {"small-size.zdk", small_size,
       "sound, 1 record, side 0 0; 1 plain record carries no checksum", 0},
      {"too-large.zdk",
       build::image(build::image_header(0, 0),
                    std::vector<Bytes>{plain(0, 0, TRACK_BUFFER_SIZE - TRACK_HEADER_SIZE + 1)}),
       "sound, 0 records", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.name, c.bytes);
    RunResult result = info({"-s", c.name});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.name + ": " + c.line + "\n");
    if (test::windows_tools()) continue;  // no named pipes under Wine's programs
    // The same read from a pipe, whose data are read, not stepped over.
    const fs::path pipe = dir_ / "pipe";
    fs::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer([&] { build::write_file(pipe, c.bytes); });
    result = info({"-s", "pipe"});
    writer.join();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "pipe: " + c.line + "\n");
  }

  put("sound.zdk", build::image(0, std::vector<Bytes>{plain(3, 0)}));
  RunResult result = info({"stopped.zdk", "sound.zdk"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(
      result.out.find("  damage: at offset 16: holds 3 records behind its count of 0" + leftover +
                      "\n  note: at offset 16: 348 bytes behind the last "
                      "counted record (the header counts none: a merge that stopped?)\n"
                      "  damaged: zdkmerge would take only the records that its header "
                      "counts\n"),
      std::string::npos)
      << result.out;
  // Together, the merge's own verdict.
  EXPECT_TRUE(result.out.ends_with("  zdkmerge would merge them\n")) << result.out;
  EXPECT_EQ(info({"-q", "stopped.zdk"}).status, 2);
  EXPECT_EQ(merge({"-b", "stopped.zdk", "sound.zdk", "new.zdk"}).status, 0);
  EXPECT_EQ(info({"-q", "new.zdk"}).status, 0);

  const json document = json::parse(info({"--json", "stopped.zdk", "sound.zdk"}).out);
  const json& stopped = document["images"][0];
  EXPECT_EQ(stopped["damage"],
            (json{{"offset", 16},
                  {"record", nullptr},
                  {"text", "holds 3 records behind its count of 0" + leftover}}));
  EXPECT_EQ(stopped["damaged"], true);
  EXPECT_EQ(stopped["mergeable"], false);
  EXPECT_EQ(stopped["trailing_bytes"], 348);
  EXPECT_EQ(document["together"]["mergeable"], true);
}

// Counts the records of each side of a merged image.
std::vector<int> side_records(const Bytes& image) {
  std::vector<int> sides = {0, 0};
  for (std::size_t offset = IMAGE_HEADER_SIZE; offset + TRACK_HEADER_SIZE <= image.size();) {
    const TrackRecordHeader header = decode_track_header(image.data() + offset);
    if (header.record_size < TRACK_HEADER_SIZE) break;  // never loop on a broken destination
    ++sides[header.side()];
    offset += header.record_size;
  }
  return sides;
}

// The CRC-32 of each record's data in a merged image, as 8 hex digits.
std::vector<std::string> data_checksums(const Bytes& image) {
  std::vector<std::string> checksums;
  for (std::size_t offset = IMAGE_HEADER_SIZE; offset + TRACK_HEADER_SIZE <= image.size();) {
    const TrackRecordHeader header = decode_track_header(image.data() + offset);
    if (header.record_size < TRACK_HEADER_SIZE || offset + header.record_size > image.size()) break;
    const uLong crc = crc32(crc32(0, nullptr, 0), image.data() + offset + TRACK_HEADER_SIZE,
                            static_cast<uInt>(header.record_size - TRACK_HEADER_SIZE));
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08lx", crc);
    checksums.emplace_back(digits);
    offset += header.record_size;
  }
  return checksums;
}

TEST_F(ZdkinfoTest, AgreesWithTheMergeOnRandomImages) {
  build::RandomImages random(20261218);
  int merged = 0;
  for (int trial = 0; trial < 250; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    std::vector<std::string> names;
    const int count = 1 + trial % 4;
    for (int i = 0; i < count; ++i) {
      names.push_back("image" + std::to_string(i) + ".zdk");
      ASSERT_TRUE(build::write_file(dir_ / names.back(), random.image()));
    }
    fs::remove(dir_ / "new.zdk");
    std::vector<std::string> args = {"-j"};
    args.insert(args.end(), names.begin(), names.end());
    const RunResult report = info(args);
    args = {"-b"};
    args.insert(args.end(), names.begin(), names.end());
    args.push_back("new.zdk");
    const RunResult merge_result = merge(args);

    ASSERT_EQ(report.status == 0, merge_result.status == 0) << report.out << merge_result.err;
    ASSERT_TRUE(report.status == 0 || report.status == 2 || report.status == 3);
    if (merge_result.status != 0) continue;
    ++merged;
    const json document = json::parse(report.out);
    // at() throws, and so fails the test, where the report lacks a field.
    const json& sides =
        count > 1 ? document.at("together").at("sides") : document.at("images").at(0).at("sides");
    const std::vector<int> counts = {sides.at(0).at("records").get<int>(),
                                     sides.at(1).at("records").get<int>()};
    const Bytes destination = read("new.zdk");
    ASSERT_GE(destination.size(), IMAGE_HEADER_SIZE);
    EXPECT_EQ(destination[10], counts[0] + counts[1]);
    EXPECT_EQ(side_records(destination), counts);
    // Each record's CRC-32 is that of the data zdkmerge writes for it, in
    // the same order; equal copies of a track have equal CRCs.
    std::vector<std::string> written = data_checksums(destination);
    std::vector<std::string> reported;
    for (const json& image : document.at("images")) {
      for (const json& record : image.at("records")) reported.push_back(record.at("crc32"));
    }
    EXPECT_EQ(reported, written);
  }
  // Both verdicts occur often enough to mean something.
  EXPECT_GT(merged, 40);
  EXPECT_LT(merged, 210);
}

// Standard input named twice goes on where the first image's reading
// stopped: a file that holds images one behind the other gives each, behind
// a record header of a size out of range that ends the first.
TEST_F(ZdkinfoTest, ReadsStandardInputOnWhereTheImageBeforeStopped) {
  Bytes images = build::image(0, std::vector<Bytes>{plain(0, 0, 70000), plain(1, 0, 90000)});
  images.insert(images.end(), TRACK_HEADER_SIZE, 0xFF);
  const Bytes second = build::image(0, std::vector<Bytes>{plain(2, 1), packed(3, 1)});
  images.insert(images.end(), second.begin(), second.end());
  put("images", images);
  test::Launch from_file;
  from_file.stdin_file = "images";
  const RunResult result = info({"-e", "-s", "-", "-"}, "", from_file);
  EXPECT_EQ(result.status, 0) << result.err;
  std::ostringstream expected;
  expected << "-: sound, 2 records, side 0 0-1; 2 plain records carry no checksum\n"
           << "-: sound, 2 records, side 1 2-3; 1 plain record carries no checksum\n"
           << "2 images: 2 sound, 0 damaged, 0 cannot be read, 0 zdkmerge would refuse; "
           << "2 tracks to read again\n";
  EXPECT_EQ(result.out, expected.str());
}

// A stream may never end: behind its records it is read no further than
// an image can reach, and a note tells whether it went on; standard input
// as a stream named.
TEST_F(ZdkinfoTest, ReadsAStreamNoFurtherThanAnImageCanReach) {
  if (test::windows_tools()) GTEST_SKIP() << "no FIFOs";
  const Bytes image = build::image(0, std::vector<Bytes>{plain(0, 0), packed(1, 1, 200)});
  const Bytes zeros(4096, 0);
  const std::string goes_on =
      "the stream goes on past the most that an image can reach; it is read no further";
  test::Launch from_stream;
  from_stream.stdin_file = "stream";
  struct Case {
    std::optional<std::uint64_t> length;  // none: without end
    std::string name;
    std::vector<std::string> notes;
  };
  const std::string behind =
      std::to_string(MAX_IMAGE_SIZE - image.size()) + " bytes behind the last counted record";
  const std::vector<Case> cases = {
      {image.size(), "stream", {}},
      {MAX_IMAGE_SIZE, "stream", {behind}},
      {MAX_IMAGE_SIZE + 1, "-", {behind, goes_on}},
      {{}, "stream", {behind, goes_on}},
      {{}, "-", {behind, goes_on}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ", " + (c.length ? std::to_string(*c.length) + " bytes" : "without end"));
    for (const bool json_report : {true, false}) {
      {
        const test::FedFifo stream(dir_ / "stream", image, zeros, c.length);
        const RunResult result = info({json_report ? "-j" : "-q", c.name}, "",
                                      c.name == "-" ? from_stream : test::Launch{});
        EXPECT_EQ(result.status, 0) << result.err;
        if (json_report) {
          const json reported = json::parse(result.out)["images"][0];
          EXPECT_EQ(reported["notes"], json(c.notes));
          EXPECT_EQ(reported["size"], std::min(c.length.value_or(MAX_IMAGE_SIZE), MAX_IMAGE_SIZE));
        }
      }
      fs::remove(dir_ / "stream");
    }
  }
  const test::FedFifo stream(dir_ / "stream", image, zeros);
  const RunResult text = info({"stream"});
  EXPECT_NE(text.out.find("  note: at offset 33423376: " + goes_on + "\n"), std::string::npos)
      << text.out;
}

// Each line of --json-lines is passed on as soon as its image is done: the
// first is there to be read while zdkinfo waits for the next image's data.
TEST_F(ZdkinfoTest, PassesEachJsonLineOnAsItsImageIsDone) {
  if (test::windows_tools()) GTEST_SKIP() << "no FIFOs under Wine's programs";
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0)}));
  const Bytes late = build::image(0, std::vector<Bytes>{plain(1, 0)});
  ASSERT_EQ(mkfifo((dir_ / "out").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir_ / "late.zdk").c_str(), 0600), 0);
  test::Launch to_pipe;
  to_pipe.stdout_file = "out";
  test::Running running(test::zdkinfo_program(), dir_.path(),
                        {"--json-lines", "--jobs=1", "a.zdk", "late.zdk"}, "", to_pipe);
  const int out = open((dir_ / "out").c_str(), O_RDONLY);
  ASSERT_GE(out, 0);
  // Open once zdkinfo opens it to read, after a.zdk's line, with one job.
  const int feed = open((dir_ / "late.zdk").c_str(), O_WRONLY);
  ASSERT_GE(feed, 0);
  // What the pipe holds now, without waiting for more.
  ASSERT_EQ(fcntl(out, F_SETFL, O_NONBLOCK), 0);
  std::string first(4096, '\0');
  first.resize(
      static_cast<std::size_t>(std::max<ssize_t>(::read(out, first.data(), first.size()), 0)));
  EXPECT_TRUE(first.ends_with("\n") &&
              json::parse(first, nullptr, false).value("path", "") == "a.zdk")
      << first;
  EXPECT_EQ(::write(feed, late.data(), late.size()), static_cast<ssize_t>(late.size()));
  close(feed);
  ASSERT_EQ(fcntl(out, F_SETFL, 0), 0);
  std::string rest;
  char buffer[4096];
  for (ssize_t got = 0; (got = ::read(out, buffer, sizeof buffer)) > 0;) rest.append(buffer, got);
  close(out);
  const RunResult result = running.finish();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 2) << rest;
}

TEST_F(ZdkinfoTest, ReportsAnOutputThatCannotBeWritten) {
  if (test::windows_tools()) GTEST_SKIP() << "Windows has no /dev/full and no SIGPIPE";
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0), packed(1, 1, 200)}));
  test::Launch full;
  full.stdout_file = "/dev/full";
  // A reader that has gone is a failed write too, not the end of the process.
  test::Launch closed_pipe;
  closed_pipe.stdout_broken_pipe = true;
  const std::vector<std::pair<test::Launch, std::string>> outputs = {
      {full, "No space left on device"}, {closed_pipe, "Broken pipe"}};
  for (const auto& [launch, cause] : outputs) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--json", "a.zdk"}, {"a.zdk", "a.zdk"}, {"--help"}, {"--version"}}) {
      SCOPED_TRACE(cause + ": " + args[0]);
      const RunResult result = info(args, "", launch);
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, "zdkinfo: write error: " + cause + "\n");
    }
  }
}

TEST_F(ZdkinfoTest, EndsInAnOrderlyWayWhateverTheMemory) {
  if (test::SANITIZED) GTEST_SKIP() << "the sanitizers' runtime needs far more address space";
  if (test::under_emulator()) GTEST_SKIP() << "the emulator needs far more address space";
  std::vector<Bytes> records;
  for (unsigned i = 0; i < 120; ++i) {
    records.push_back(i % 3 == 0 ? packed(i % 80, i / 80, 200) : plain(i % 80, i / 80));
  }
  put("a.zdk", build::image(0, records));
  int short_of_memory = 0;
  int reported = 0;
  for (std::uint64_t kib = 1024; kib <= 8192; kib += 16) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    test::Launch launch;
    launch.address_space_limit = kib * 1024;
    const RunResult result = info({"--list", "a.zdk", "a.zdk"}, "", launch);
    ASSERT_EQ(result.signal, 0) << result.err;
    if (result.status == 127) continue;  // the loader could not map the program
    if (result.status == 2) {
      ASSERT_EQ(result.err, "zdkinfo: not enough memory\n");
      ++short_of_memory;
    } else {
      ASSERT_EQ(result.status, 0) << result.err;
      ++reported;
    }
  }
  EXPECT_GT(short_of_memory, 0);
  EXPECT_GT(reported, 0);
}

}  // namespace
}  // namespace zdk
