// Runs the built zdkpick on images made in a temporary folder: the copies it
// keeps and the bytes it writes, its report, its refusals and exit statuses,
// salvage, and the rules that hold between it, zdkmerge and zdkinfo.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "image/packed_track.h"
#include "image/track_packer.h"
#include "testing/fault_fixture.h"
#include "testing/program_fixture.h"

namespace zdk {
namespace {

namespace fs = std::filesystem;
using build::Bytes;
using build::packed;
using build::plain;
using nlohmann::json;
using test::byte_sum;
using test::damaged;
using test::Damaged;
using test::RunResult;

const std::string SHORT_USAGE =
    "Usage: zdkpick [OPTION]... SOURCE... DEST\n"
    "Try 'zdkpick --help' for more information.\n";

// The record as zdkmerge writes it: packed data expanded.
Bytes expanded(const Bytes& record) {
  const TrackRecordHeader header = decode_track_header(record.data());
  if (!header.packed()) return record;
  std::vector<std::uint8_t> buffer(TRACK_BUFFER_SIZE);
  std::copy(record.begin(), record.begin() + TRACK_HEADER_SIZE, buffer.begin());
  const UnpackResult result = expand_packed_data(
      std::span<std::uint8_t, TRACK_BUFFER_SIZE>(buffer.data(), TRACK_BUFFER_SIZE),
      std::span<const std::uint8_t>(record).subspan(TRACK_HEADER_SIZE));
  EXPECT_TRUE(result);
  buffer.resize(TRACK_HEADER_SIZE + result.length);
  return buffer;
}

std::vector<Bytes> expanded(const std::vector<Bytes>& records) {
  std::vector<Bytes> all;
  all.reserve(records.size());
  for (const Bytes& record : records) all.push_back(expanded(record));
  return all;
}

// The records of an image, as they are stored, up to the first that is not
// whole; the header's count aside.
std::vector<Bytes> records_of(const Bytes& image, std::size_t count = 255) {
  std::vector<Bytes> records;
  std::size_t offset = IMAGE_HEADER_SIZE;
  while (records.size() < count && image.size() >= offset + TRACK_HEADER_SIZE) {
    const TrackRecordHeader header = decode_track_header(image.data() + offset);
    if (header.record_size < TRACK_HEADER_SIZE || image.size() - offset < header.record_size) break;
    records.emplace_back(image.begin() + static_cast<std::ptrdiff_t>(offset),
                         image.begin() + static_cast<std::ptrdiff_t>(offset + header.record_size));
    offset += header.record_size;
  }
  return records;
}

// What zdkinfo shows of an image's tracks: its side lines and map.
std::string tracks_part(const std::string& report) {
  const std::size_t start = report.find("  side 0:");
  std::size_t end = report.find("\n  side 1  ", start);
  end = report.find('\n', end + 1);
  return start == std::string::npos ? "" : report.substr(start, end + 1 - start);
}

using ZdkpickTest = test::ZdkmergeTest;

std::string after_names(const std::string& option) {
  return "zdkpick: '" + option + "' after the names: options come before the names (./" + option +
         " names a file)\n";
}

TEST_F(ZdkpickTest, RefusesBadCommandLines) {
  const std::vector<UsageError> cases = {
      {{}, "zdkpick: no source and no DEST given\n"},
      {{"a.zdk"}, "zdkpick: no DEST given\n"},
      {{"-f", "--pack", "a.zdk"}, "zdkpick: no DEST given\n"},
      {{"--side=2", "a.zdk", "b.zdk"}, "zdkpick: invalid value '2' for --side\n"},
      {{"--tracks=40-39", "a.zdk", "b.zdk"}, "zdkpick: invalid value '40-39' for --tracks\n"},
      {{"--tracks=128", "a.zdk", "b.zdk"}, "zdkpick: invalid value '128' for --tracks\n"},
      {{"--tracks=", "a.zdk", "b.zdk"}, "zdkpick: invalid value '' for --tracks\n"},
      {{"--prefer=best", "a.zdk", "b.zdk"}, "zdkpick: invalid value 'best' for --prefer\n"},
      {{"--order=random", "a.zdk", "b.zdk"}, "zdkpick: invalid value 'random' for --order\n"},
      {{"--bogus", "a.zdk", "b.zdk"}, "zdkpick: unrecognized option '--bogus'\n"},
      {{"-x", "a.zdk", "b.zdk"}, "zdkpick: invalid option -- 'x'\n"},
      {{"--all=3", "a.zdk", "b.zdk"}, "zdkpick: option '--all' doesn't allow an argument\n"},
      {{"--dry-run=x", "a.zdk", "b.zdk"},
       "zdkpick: option '--dry-run' doesn't allow an argument\n"},
      {{"--side"}, "zdkpick: option '--side' requires an argument\n"},
      // An option behind the names, by its name, a prefix, with a value or in a cluster.
      {{"a.zdk", "b.zdk", "clean.zdk", "-f"}, after_names("-f")},
      {{"a.zdk", "-f"}, after_names("-f")},
      {{"-n", "a.zdk", "--force", "b.zdk"}, after_names("--force")},
      {{"a.zdk", "--pa", "b.zdk"}, after_names("--pa")},
      {{"a.zdk", "b.zdk", "--side=1"}, after_names("--side=1")},
      {{"a.zdk", "b.zdk", "-nq"}, after_names("-nq")},
  };
  expect_usage_errors(test::zdkpick_program(), cases, SHORT_USAGE);
  const RunResult help = pick({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: zdkpick [OPTION]... SOURCE... DEST\n")) << help.out;
  const RunResult version = pick({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "zdkpick (zdkmerge) " ZDKMERGE_VERSION
                         "\nCopyright (C) 2026 the zdkmerge developers\n"
                         "License MIT: <https://opensource.org/licenses/MIT>.\n");
}

// Options end at the first name, and "--" ends them too: a name that looks
// like an option is a file. Behind the first name, one that is no option of
// zdkpick's is a file too; "./" makes any other one.
TEST_F(ZdkpickTest, TakesNamesAfterTheOptionsAsFiles) {
  put("-q", build::image(2, std::vector<Bytes>{plain(0, 0)}));
  put("-qx", build::image(2, std::vector<Bytes>{plain(1, 0)}));
  RunResult result = pick({"--", "-q", "-f"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read("-f"), build::image(2, std::vector<Bytes>{plain(0, 0)}));
  EXPECT_TRUE(result.out.starts_with("read -q: 1 record\n")) << result.out;
  result = pick({"-f", "./-q", "-qx", "./-f"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read("-f"), build::image(2, std::vector<Bytes>{plain(0, 0), plain(1, 0)}));
}

// The road zdkpick is for: a re-read of a damaged track takes its place,
// where the track stood. The report tells by default, in side and track
// order, what needs a look: the damaged copies left out and a copy left out
// that differs from the one kept; with --verbose, every decision, in read
// order.
TEST_F(ZdkpickTest, ReplacesADamagedTrackByItsReread) {
  const Damaged bad = damaged(3, 0);
  const Damaged bad_reread = damaged(1, 0, 200);
  const std::vector<Bytes> disk = {plain(0, 0), packed(1, 0), plain(2, 0),
                                   bad.record,  plain(4, 0),  plain(5, 0)};
  const std::vector<Bytes> reread = {packed(3, 0), plain(4, 0, 120), plain(5, 0),
                                     bad_reread.record};
  put("disk.zdk", build::image(2, disk));
  put("reread.zdk", build::image(2, reread));

  const RunResult result = pick({"disk.zdk", "reread.zdk", "clean.zdk"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::vector<Bytes> clean = {disk[0],   expanded(disk[1]), disk[2], expanded(reread[0]),
                                    reread[1], reread[2]};
  EXPECT_EQ(read("clean.zdk"), build::image(2, clean));
  const RunResult checked = info({"clean.zdk"});
  EXPECT_EQ(checked.status, 0);
  const std::string sources =
      "read disk.zdk: 6 records, 1 damaged\n"
      "read reread.zdk: 4 records, 1 damaged\n";
  const std::string track_1 =
      "side 0 track 1: kept disk.zdk record 1; left out reread.zdk record 3: damaged: " +
      bad_reread.reason + "\n";
  const std::string track_3 =
      "side 0 track 3: kept reread.zdk record 0; left out disk.zdk record 3: damaged: " +
      bad.reason + "\n";
  const std::string track_4 =
      "side 0 track 4: kept reread.zdk record 1; left out disk.zdk record 4: an earlier copy, "
      "which differs\n";
  EXPECT_EQ(result.out, sources + track_1 + track_3 + track_4 +
                            "result clean.zdk: 6 records, profile 2\n" + tracks_part(checked.out));

  // Every record's line with --verbose, and the same report without writing.
  const RunResult verbose = pick({"-v", "-n", "disk.zdk", "reread.zdk", "other.zdk"});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_FALSE(exists("other.zdk"));
  EXPECT_EQ(verbose.out,
            sources +
                "side 0 track 0: kept disk.zdk record 0\n"
                "side 0 track 1: kept disk.zdk record 1\n"
                "side 0 track 2: kept disk.zdk record 2\n" +
                track_3 + track_4 +
                "side 0 track 5: kept reread.zdk record 2; left out disk.zdk record 5: an earlier "
                "copy\n"
                "side 0 track 3: kept reread.zdk record 0\n"
                "side 0 track 4: kept reread.zdk record 1\n"
                "side 0 track 5: kept reread.zdk record 2\n" +
                track_1 + "would write other.zdk: 6 records, profile 2\n" +
                tracks_part(checked.out));
}

// Which copies are kept, and in which order, for each choice; the records of
// a.zdk and b.zdk differ in size, so that the bytes tell them apart.
TEST_F(ZdkpickTest, KeepsTheChosenCopiesInTheChosenOrder) {
  const std::vector<Bytes> a = {plain(0, 0), plain(1, 0), plain(2, 0), plain(0, 1), plain(1, 1)};
  const std::vector<Bytes> b = {plain(0, 1, 120), plain(1, 0, 120), plain(5, 0, 120)};
  put("a.zdk", build::image(4, a));
  put("b.zdk", build::image(4, b));
  struct Case {
    std::vector<std::string> options;
    std::vector<Bytes> written;
  };
  const std::vector<Case> cases = {
      {{}, {a[0], b[1], a[2], b[0], a[4], b[2]}},
      {{"--prefer=last"}, {a[0], b[1], a[2], b[0], a[4], b[2]}},
      {{"--prefer=first"}, {a[0], a[1], a[2], a[3], a[4], b[2]}},
      {{"--order=track"}, {a[0], b[0], b[1], a[4], a[2], b[2]}},
      {{"--order=side"}, {a[0], b[1], a[2], b[2], b[0], a[4]}},
      {{"--order=side", "--prefer=first"}, {a[0], a[1], a[2], b[2], a[3], a[4]}},
      {{"--side=1"}, {b[0], a[4]}},
      {{"--tracks=1-2"}, {b[1], a[2], a[4]}},
      {{"--tracks=5,0", "--side=0"}, {a[0], b[2]}},
      {{"--all"}, {a[0], a[1], a[2], a[3], a[4], b[0], b[1], b[2]}},
      {{"--all", "--order=track"}, {a[0], a[3], b[0], a[1], b[1], a[4], a[2], b[2]}},
      {{"--all", "--side=1", "--order=side"}, {a[3], b[0], a[4]}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-q", "a.zdk", "b.zdk", "out.zdk"});
    const RunResult result = pick(args);
    const std::string name = ::testing::PrintToString(c.options);
    EXPECT_EQ(result.status, 0) << name << result.err;
    EXPECT_EQ(result.out + result.err, "") << name;
    EXPECT_EQ(read("out.zdk"), build::image(4, c.written)) << name;
    fs::remove(dir_ / "out.zdk");
  }
}

// --pack stores a record packed only where that makes it smaller: one whose
// packed form is as long, or longer, stays plain.
TEST_F(ZdkpickTest, PacksARecordOnlyWhereThatMakesItSmaller) {
  const Bytes zeros(300, 0);
  Bytes as_long(11, 0);  // a fill run saves as much as the packed form's prefix costs
  Bytes longer;
  for (std::uint8_t byte = 1; byte <= 20; ++byte) as_long.push_back(byte);
  for (std::uint8_t byte = 1; byte <= 50; ++byte) longer.push_back(byte);
  ASSERT_EQ(pack_track(as_long).size(), as_long.size());
  const std::vector<Bytes> records = {build::plain_record(build::track_header(0, 0), zeros),
                                      build::plain_record(build::track_header(1, 0), as_long),
                                      build::plain_record(build::track_header(2, 0), longer)};
  put("a.zdk", build::image(2, records));
  const RunResult result = pick({"-q", "--pack", "a.zdk", "out.zdk"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
      read("out.zdk"),
      build::image(2, std::vector<Bytes>{build::packed_record(build::track_header(0, 0), zeros),
                                         records[1], records[2]}));
}

// Sources whose tracks interleave: each list keeps exactly its tracks.
TEST_F(ZdkpickTest, KeepsExactlyTheListedTracksOfInterleavedSources) {
  const std::vector<Bytes> a = {plain(0, 0), plain(3, 0)};
  const std::vector<Bytes> b = {plain(9, 0), plain(1, 0)};
  put("a.zdk", build::image(2, a));
  put("b.zdk", build::image(2, b));
  struct Case {
    std::vector<std::string> options;
    std::vector<Bytes> written;
  };
  const std::vector<Case> cases = {
      {{"--tracks=0,1"}, {a[0], b[1]}},
      {{"--tracks=1,3"}, {a[1], b[1]}},
      {{"--tracks=3,9"}, {a[1], b[0]}},
      {{"--tracks=1-9"}, {a[1], b[0], b[1]}},
      {{"--tracks=1-9", "--order=track"}, {b[1], a[1], b[0]}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-q", "a.zdk", "b.zdk", "out.zdk"});
    const std::string name = ::testing::PrintToString(c.options);
    const RunResult result = pick(args);
    EXPECT_EQ(result.status, 0) << name << result.err;
    EXPECT_EQ(read("out.zdk"), build::image(2, c.written)) << name;
    fs::remove(dir_ / "out.zdk");
  }
}

// Copies kept with --all are told apart by their data: the same bytes are
// identical, whichever source they are in.
TEST_F(ZdkpickTest, TellsIdenticalCopiesKeptWithAllFromOnesThatDiffer) {
  put("a.zdk", build::image(2, std::vector<Bytes>{plain(0, 0), plain(1, 0)}));
  put("b.zdk", build::image(2, std::vector<Bytes>{plain(1, 0), plain(0, 0, 120)}));
  const RunResult text = pick({"--all", "a.zdk", "b.zdk", "out.zdk"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("  side 0: 4 records, tracks 0-1; twice, identical: 1; twice, differ: "
                          "0\n"),
            std::string::npos)
      << text.out;
  const RunResult document = pick({"-j", "-n", "--all", "a.zdk", "b.zdk", "out2.zdk"});
  const json duplicates = json::parse(document.out)["result"]["sides"][0]["duplicates"];
  EXPECT_EQ(duplicates, json::parse(R"([
      {"track": 0, "records": 2, "identical": false,
       "copies": [{"image": 0, "record": 0}, {"image": 1, "record": 1}]},
      {"track": 1, "records": 2, "identical": true,
       "copies": [{"image": 0, "record": 1}, {"image": 1, "record": 0}]}])"));
}

// With --all, a damaged copy left out names the first copy kept of its
// track as kept in its place, in the text and in the JSON.
TEST_F(ZdkpickTest, AllNamesTheFirstCopyKeptInstead) {
  const Damaged bad = damaged(1, 0);
  put("a.zdk", build::image(2, std::vector<Bytes>{plain(0, 0), plain(1, 0)}));
  put("bad.zdk", build::image(2, std::vector<Bytes>{bad.record}));
  put("c.zdk", build::image(2, std::vector<Bytes>{plain(1, 0, 120)}));
  const std::vector<std::string> sources = {"a.zdk", "bad.zdk", "c.zdk", "out.zdk"};
  std::vector<std::string> args = {"-n", "-v", "--all"};
  args.insert(args.end(), sources.begin(), sources.end());
  const RunResult text = pick(args);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("side 0 track 1: kept a.zdk record 1; left out bad.zdk record 0: "
                          "damaged: " +
                          bad.reason + "\n"),
            std::string::npos)
      << text.out;
  args = {"-n", "-j", "--all"};
  args.insert(args.end(), sources.begin(), sources.end());
  const json document = json::parse(pick(args).out);
  EXPECT_EQ(document["records"][2]["kept_instead"], (json{{"source", 0}, {"record", 1}}));
}

TEST_F(ZdkpickTest, ATrackWithNoUndamagedCopyStopsTheRunOrIsDropped) {
  const Damaged first = damaged(1, 0);
  const Damaged second = damaged(1, 0, 200);
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0), first.record, plain(2, 0)}));
  put("b.zdk", build::image(0, std::vector<Bytes>{second.record}));
  const std::string read_lines =
      "read a.zdk: 3 records, 1 damaged\n"
      "read b.zdk: 1 record, 1 damaged\n"
      "side 0 track 1: left out a.zdk record 1: damaged: " +
      first.reason + "\nside 0 track 1: left out b.zdk record 0: damaged: " + second.reason +
      "\nside 0 track 1: every copy is damaged\n";

  const RunResult stopped = pick({"a.zdk", "b.zdk", "out.zdk"});
  EXPECT_EQ(stopped.status, 2);
  EXPECT_EQ(stopped.out, read_lines);
  EXPECT_EQ(stopped.err,
            "zdkpick: side 0 track 1: every copy is damaged; --drop-damaged leaves such tracks "
            "out\n");
  EXPECT_FALSE(exists("out.zdk"));

  const RunResult dropped = pick({"--drop-damaged", "a.zdk", "b.zdk", "out.zdk"});
  EXPECT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_TRUE(dropped.out.starts_with(read_lines + "result out.zdk: 2 records, profile 0\n"))
      << dropped.out;
  EXPECT_EQ(read("out.zdk"), build::image(0, std::vector<Bytes>{plain(0, 0), plain(2, 0)}));

  // A track that is not chosen is not judged.
  const RunResult other_side = pick({"-q", "--tracks=0,2", "a.zdk", "b.zdk", "side.zdk"});
  EXPECT_EQ(other_side.status, 0) << other_side.err;
  EXPECT_EQ(read("side.zdk"), build::image(0, std::vector<Bytes>{plain(0, 0), plain(2, 0)}));
  const RunResult lines = pick({"-n", "-v", "--tracks=0,2", "a.zdk", "b.zdk", "lines.zdk"});
  EXPECT_NE(lines.out.find("side 0 track 1: left out a.zdk record 1: not among the chosen "
                           "tracks\n"),
            std::string::npos)
      << lines.out;

  // A run that stops at a later source tells each source's own damage.
  put("sound.zdk", build::image(0, std::vector<Bytes>{plain(5, 0)}));
  const std::string sound = "read sound.zdk: 1 record\n";
  const std::string with_damage = "read a.zdk: 3 records, 1 damaged\n";
  for (const bool sound_first : {true, false}) {
    const RunResult cut_off = pick({sound_first ? "sound.zdk" : "a.zdk",
                                    sound_first ? "a.zdk" : "sound.zdk", "nosuch.zdk", "out2.zdk"});
    EXPECT_EQ(cut_off.status, 2);
    EXPECT_EQ(cut_off.out, sound_first ? sound + with_damage : with_damage + sound);
  }

  // Where every chosen track is dropped, no record is left to write.
  for (const char* dry_run : {"-f", "-n"}) {
    const RunResult nothing =
        pick({dry_run, "--drop-damaged", "--tracks=1", "a.zdk", "b.zdk", "none.zdk"});
    EXPECT_EQ(nothing.status, 3);
    EXPECT_EQ(nothing.err,
              "zdkpick: no record is chosen: every copy of the tracks of --tracks=1 is damaged, "
              "and --drop-damaged leaves them out\n");
    EXPECT_FALSE(exists("none.zdk"));
  }
}

// Each refusal: its status and message, nothing written, DEST as it was.
// Standard input is a source too, and refused as DEST's file as any name is.
TEST_F(ZdkpickTest, RefusesTheFileThatStandardInputReadsAsDest) {
  if (test::windows_tools()) {
    GTEST_SKIP() << "Wine tells nothing of the file behind a standard input it inherits";
  }
  const Bytes old = build::image(7, std::vector<Bytes>{plain(9, 1)});
  put("old.zdk", old);
  test::Launch from_old;
  from_old.stdin_file = "old.zdk";
  for (const char* dry_run : {"-f", "-n"}) {
    const RunResult from_dest = pick({"-f", dry_run, "-", "old.zdk"}, "", from_old);
    EXPECT_EQ(from_dest.status, 3);
    EXPECT_EQ(from_dest.err, "zdkpick: old.zdk: is also a source (-)\n");
  }
  EXPECT_EQ(read("old.zdk"), old);
}

// The file that standard output or error writes into would bury the report
// or the messages under the image: refused as DEST, by any name, forced too.
TEST_F(ZdkpickTest, RefusesTheFileOfStandardOutputOrErrorAsDest) {
  if (test::windows_tools()) GTEST_SKIP() << "no /dev/stdout";
  put("a.zdk", build::image(2, std::vector<Bytes>{plain(0, 0)}));
  test::Launch into_out;
  into_out.stdout_file = "out.zdk";
  struct Case {
    std::vector<std::string> args;
    test::Launch launch;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-f", "a.zdk", "/dev/stdout"}, into_out, "/dev/stdout: is also standard output"},
      {{"a.zdk", "/dev/stdout"}, into_out, "/dev/stdout: is also standard output"},
      {{"-f", "-n", "a.zdk", "out.zdk"}, into_out, "out.zdk: is also standard output"},
      {{"-f", "a.zdk", "/dev/stderr"}, {}, "/dev/stderr: is also standard error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    put("out.zdk", {});
    const RunResult result = pick(c.args, "", c.launch);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "zdkpick: " + c.err + "\n");
    EXPECT_EQ(read("out.zdk"), Bytes{});
  }
}

TEST_F(ZdkpickTest, RefusesWhatCannotMakeOneImage) {
  const Bytes old = build::image(7, std::vector<Bytes>{plain(9, 1)});
  put("a.zdk", build::image(2, std::vector<Bytes>{plain(0, 0), plain(1, 0)}));
  put("p5.zdk", build::image(5, std::vector<Bytes>{plain(0, 0)}));
  ImageHeader variant2 = build::image_header(1, 2);
  variant2.variant = 2;
  put("v2.zdk", build::image(variant2, std::vector<Bytes>{plain(0, 0)}));
  put("junk.zdk", Bytes(40, 'x'));
  Bytes cut = build::image(2, std::vector<Bytes>{plain(0, 0), plain(1, 0)});
  cut.resize(cut.size() - 1);
  put("cut.zdk", cut);
  std::vector<Bytes> many;
  for (unsigned i = 0; i < 200; ++i) many.push_back(plain(i % 128, i / 128, 0));
  put("many.zdk", build::image(2, many));
  put("more.zdk", build::image(2, std::vector<Bytes>(55, plain(0, 0, 0))));
  put("b.zdk", build::image(2, std::vector<Bytes>{plain(9, 0), plain(1, 0)}));
  put("empty.zdk", build::image(2, std::vector<Bytes>{}));
  put("old.zdk", old);
  put("notes.txt", Bytes{'n', 'o', 't', 'e', 's', '\n'});
  ASSERT_EQ(link((dir_ / "a.zdk").c_str(), (dir_ / "link.zdk").c_str()), 0);
  fs::create_directory(dir_ / "folder");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"a.zdk", "nosuch.zdk", "new.zdk"},
       2,
       "zdkpick: nosuch.zdk: cannot open: No such file or directory\n"},
      {{"junk.zdk", "new.zdk"}, 2, "zdkpick: junk.zdk: not an image (bad magic)\n"},
      {{"a.zdk", "cut.zdk", "new.zdk"},
       2,
       "zdkpick: cut.zdk: damaged: record 1 at offset 132: record data cut short by the end of "
       "the file (--salvage takes the records before it)\n"},
      {{"a.zdk", "p5.zdk", "new.zdk"},
       3,
       "zdkpick: p5.zdk: profile 5 differs from the first source's (2)\n"},
      {{"v2.zdk", "new.zdk"}, 3, "zdkpick: v2.zdk: variant 2 (only variant 1 is taken)\n"},
      // A first source of no records sets the profile all the same.
      {{"empty.zdk", "p5.zdk", "new.zdk"},
       3,
       "zdkpick: p5.zdk: profile 5 differs from the first source's (2)\n"},
      // A read of the disk named last by mistake: --force would lose it.
      {{"a.zdk", "old.zdk"},
       3,
       "zdkpick: old.zdk: already exists and holds an image: give the result a new name\n"},
      {{"a.zdk", "notes.txt"}, 3, "zdkpick: notes.txt: already exists (--force replaces it)\n"},
      {{"a.zdk", "junk.zdk"}, 3, "zdkpick: junk.zdk: already exists (--force replaces it)\n"},
      {{"-f", "a.zdk", "link.zdk"}, 3, "zdkpick: link.zdk: is also a source (a.zdk)\n"},
      {{"a.zdk", "link.zdk"}, 3, "zdkpick: link.zdk: is also a source (a.zdk)\n"},
      {{"--all", "many.zdk", "many.zdk", "new.zdk"},
       3,
       "zdkpick: 400 records would be written, more than the 255 that an image can count\n"},
      {{"-f", "a.zdk", "folder"}, 2, "zdkpick: folder: not a regular file\n"},
      {{"a.zdk", "folder"}, 2, "zdkpick: folder: not a regular file\n"},
      // A choice that keeps no record: an empty image holds nothing of the disk.
      {{"--tracks=20", "a.zdk", "new.zdk"},
       3,
       "zdkpick: no record is chosen: --tracks=20 matches none of the 2 records read\n"},
      {{"--side=1", "a.zdk", "b.zdk", "new.zdk"},
       3,
       "zdkpick: no record is chosen: --side=1 matches none of the 4 records read\n"},
      {{"--side=1", "--tracks=5", "--all", "a.zdk", "b.zdk", "new.zdk"},
       3,
       "zdkpick: no record is chosen: --side=1 --tracks=5 match none of the 4 records read\n"},
      {{"--tracks=2,4-8,10-127", "a.zdk", "b.zdk", "new.zdk"},
       3,
       "zdkpick: no record is chosen: --tracks=2,4-8,10-127 matches none of the 4 records "
       "read\n"},
      {{"empty.zdk", "new.zdk"}, 3, "zdkpick: no record is chosen: the sources hold no records\n"},
  };
  for (const Case& c : cases) {
    for (const bool dry_run : {false, true}) {
      std::vector<std::string> args = c.args;
      if (dry_run) args.insert(args.begin(), "-n");
      const RunResult result = pick(args);
      EXPECT_EQ(result.status, c.status) << c.err;
      EXPECT_EQ(result.err, c.err);
      EXPECT_FALSE(exists("new.zdk")) << c.err;
    }
  }
  // A DEST in a folder that is not there is refused before any source is
  // read: the report holds nothing.
  for (const bool json_report : {false, true}) {
    const RunResult result =
        pick({json_report ? "-j" : "-v", "a.zdk", "nosuch.zdk", "gone/new.zdk"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "zdkpick: gone/new.zdk: cannot create a file beside it: No such file or directory\n");
    if (json_report) {
      EXPECT_EQ(json::parse(result.out)["sources"], json::array());
    } else {
      EXPECT_EQ(result.out, "");
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
  // A source of more than 168 records is taken, and so is a result of 255.
  const RunResult most = pick({"-q", "--all", "many.zdk", "more.zdk", "new.zdk"});
  EXPECT_EQ(most.status, 0) << most.err;
  EXPECT_EQ(read("new.zdk")[10], 255);
}

// Once DEST is written, a report that cannot be written is told, and the
// status still says that DEST is there; a dry run's report is all it gives.
TEST_F(ZdkpickTest, TellsAReportThatCannotBeWrittenAndKeepsTheImage) {
  if (test::windows_tools()) GTEST_SKIP() << "Windows has no /dev/full and no closed descriptors";
  const Bytes image = build::image(2, std::vector<Bytes>{plain(0, 0), plain(1, 0)});
  put("a.zdk", image);
  test::Launch full;
  full.stdout_file = "/dev/full";
  test::Launch broken_pipe;
  broken_pipe.stdout_broken_pipe = true;
  test::Launch closed;
  closed.closed_descriptors = {1};
  const std::string no_space = "zdkpick: write error: No space left on device\n";
  struct Case {
    std::vector<std::string> options;
    test::Launch launch;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, full, 0, no_space},
      {{"-j"}, full, 0, no_space},
      {{"-v"}, broken_pipe, 0, "zdkpick: write error: Broken pipe\n"},
      {{}, closed, 0, ""},
      {{"-n"}, full, 2, no_space},
      {{"-n", "-j"}, broken_pipe, 2, "zdkpick: write error: Broken pipe\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"a.zdk", "out.zdk"});
    SCOPED_TRACE(::testing::PrintToString(args) + " " + c.err);
    const RunResult result = pick(args, "", c.launch);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    if (c.status == 0) {
      EXPECT_EQ(read("out.zdk"), image);
    } else {
      EXPECT_FALSE(exists("out.zdk"));
    }
    fs::remove(dir_ / "out.zdk");
  }
}

TEST_F(ZdkpickTest, ForceReplacesDestThroughItsLinksWithItsPermissions) {
  const Bytes image = build::image(3, std::vector<Bytes>{plain(0, 0), plain(1, 0)});
  put("a.zdk", image);
  ASSERT_TRUE(build::write_file(dir_ / "old.zdk", Bytes(10, 1)));
  fs::permissions(dir_ / "old.zdk", fs::perms(0640));
  fs::create_symlink("old.zdk", dir_ / "via-link.zdk");
  const RunResult result = pick({"-q", "-f", "a.zdk", "via-link.zdk"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "via-link.zdk"));
  EXPECT_EQ(read("old.zdk"), image);
  // Windows keeps no permission bits to carry over.
  if (test::windows_tools()) return;
  EXPECT_EQ(fs::status(dir_ / "old.zdk").permissions(), fs::perms(0640));
  // A new DEST gets the permissions of any new file: 0666 less the umask
  // that the program inherits.
  const mode_t caller_mask = umask(027);
  const RunResult fresh = pick({"-q", "a.zdk", "new.zdk"});
  umask(caller_mask);
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fs::status(dir_ / "new.zdk").permissions(), fs::perms(0640));
}

// As where DEST exists, the link stays and the file it leads to is written.
TEST_F(ZdkpickTest, ForceWritesThroughALinkToAFileYetToBeMade) {
  if (test::windows_tools()) GTEST_SKIP() << "symbolic links need privileges on Windows";
  const Bytes image = build::image(3, std::vector<Bytes>{plain(0, 0), plain(1, 0)});
  put("a.zdk", image);
  fs::create_directory(dir_ / "images");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, where it leads
  };
  const std::vector<Case> cases = {
      {"into a folder", {{"ahead.zdk", "images/new.zdk"}}},
      {"through another link", {{"ahead.zdk", "step.zdk"}, {"step.zdk", "images/new.zdk"}}},
      {"by its whole path", {{"ahead.zdk", (dir_ / "images" / "new.zdk").string()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, target] : c.links) fs::create_symlink(target, dir_ / name);

    const RunResult result = pick({"-q", "-f", "a.zdk", "ahead.zdk"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(build::read_file(dir_ / "images" / "new.zdk"), image);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "images"), fs::directory_iterator()), 1);
    for (const auto& [name, target] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir_ / name)) << name;
      fs::remove(dir_ / name);
    }
    fs::remove(dir_ / "images" / "new.zdk");
  }
}

// A source read from a pipe is copied aside, since it cannot be read twice;
// so is standard input, named "-", also where it is a file.
TEST_F(ZdkpickTest, ReadsASourceFromAPipeOrStandardInput) {
  const std::vector<Bytes> records = {plain(0, 0), packed(1, 0)};
  const Bytes image = build::image(1, records);
  const std::string input(image.begin(), image.end());
  put("in.zdk", image);
  test::Launch from_file;
  from_file.stdin_file = "in.zdk";
  struct Case {
    std::vector<std::string> args;
    test::Launch launch;
  };
  std::vector<Case> cases = {
      {{"-", "out.zdk"}, {}},
      {{"-", "out.zdk"}, from_file},
      {{"-", "./-"}, {}},  // the file named "-" is no source
  };
  if (!test::windows_tools()) cases.push_back({{"/dev/stdin", "out.zdk"}, {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = pick(c.args, input, c.launch);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("read " + c.args[0] + ": 2 records\n")) << result.out;
    EXPECT_EQ(read(c.args.back()), build::image(1, expanded(records)));
    fs::remove(dir_ / c.args.back());
  }
}

// A stream may never end: it is read no further than an image can reach,
// which the report tells, and its copy is made where TMPDIR says.
TEST_F(ZdkpickTest, ReadsAStreamNoFurtherThanAnImageCanReach) {
  if (test::windows_tools()) GTEST_SKIP() << "no FIFOs";
  ASSERT_TRUE(fs::create_directory(dir_ / "tmp"));
  test::Launch launch;
  launch.environment = {"TMPDIR=" + (dir_ / "tmp").string()};
  const std::vector<Bytes> records = {plain(0, 0), packed(1, 0)};
  const Bytes image = build::image(1, records);
  const Bytes zeros(4096, 0);
  const std::string note =
      "; read no further than 33423376 bytes, the most that an image can reach";
  struct Case {
    std::optional<std::uint64_t> length;  // none: without end
    bool goes_on;
  };
  const std::vector<Case> cases = {
      {image.size(), false}, {MAX_IMAGE_SIZE, false}, {MAX_IMAGE_SIZE + 1, true}, {{}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length ? std::to_string(*c.length) + " bytes" : "without end");
    for (const bool json_report : {false, true}) {
      {
        const test::FedFifo stream(dir_ / "stream", image, zeros, c.length);
        const RunResult result = pick({json_report ? "-j" : "-v", "stream", "out.zdk"}, "", launch);
        EXPECT_EQ(result.status, 0) << result.err;
        if (json_report) {
          const json source = json::parse(result.out)["sources"][0];
          EXPECT_EQ(source["goes_on"], c.goes_on);
          EXPECT_EQ(source["size"], std::min(c.length.value_or(MAX_IMAGE_SIZE), MAX_IMAGE_SIZE));
        } else {
          EXPECT_TRUE(
              result.out.starts_with("read stream: 2 records" + (c.goes_on ? note : "") + "\n"))
              << result.out;
        }
        EXPECT_EQ(read("out.zdk"), build::image(1, expanded(records)));
      }
      fs::remove(dir_ / "stream");
      fs::remove(dir_ / "out.zdk");
    }
  }

  // Salvage too takes only the whole records within those bytes.
  {
    const Bytes header = build::image(build::image_header(0, 3), std::vector<Bytes>{});
    const test::FedFifo stream(dir_ / "stream", header, plain(5, 0, MAX_DATA_SIZE));
    const RunResult salvaged = pick({"-n", "--salvage", "--all", "stream", "out.zdk"}, "", launch);
    EXPECT_EQ(salvaged.status, 0) << salvaged.err;
    EXPECT_TRUE(salvaged.out.starts_with(
        "read stream: 255 records; salvaged 255 records behind the 0 that its header counts" +
        note + "\n"))
        << salvaged.out;
  }
  fs::remove(dir_ / "stream");
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));

  // The header is checked before anything is copied: a stream that is no
  // image, such as one of endless zeros, is refused before TMPDIR is asked.
  launch.environment = {"TMPDIR=" + (dir_ / "missing").string()};
  {
    const test::FedFifo zero(dir_ / "zero", {}, zeros);
    const RunResult refused = pick({"zero", "out.zdk"}, "", launch);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "zdkpick: zero: not an image (bad magic)\n");
  }
  {
    const test::FedFifo stream(dir_ / "stream", image, zeros, image.size());
    const RunResult no_folder = pick({"stream", "out.zdk"}, "", launch);
    EXPECT_EQ(no_folder.status, 2);
    EXPECT_EQ(no_folder.err,
              "zdkpick: stream: cannot make a temporary copy: No such file or directory\n");
  }
  EXPECT_FALSE(exists("out.zdk"));
}

TEST_F(ZdkpickTest, JsonTellsWhatBecameOfEveryRecord) {
  const Damaged bad = damaged(1, 0);
  put("a.zdk", build::image(2, std::vector<Bytes>{plain(0, 0), bad.record, plain(0, 1)}));
  put("b.zdk", build::image(2, std::vector<Bytes>{plain(1, 0)}));
  const RunResult result = pick({"-j", "--side=0", "a.zdk", "b.zdk", "out.zdk"});
  ASSERT_EQ(result.status, 0) << result.err;
  const json report = json::parse(result.out);
  EXPECT_EQ(report["error"], nullptr);
  ASSERT_EQ(report["sources"].size(), 2u);
  EXPECT_EQ(report["sources"][0]["path"], "a.zdk");
  EXPECT_EQ(report["sources"][0]["damaged"], 1);
  EXPECT_EQ(report["sources"][1]["records"], 1);
  const json& records = report["records"];
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["fate"], "kept");
  EXPECT_EQ(records[0]["kept_instead"], nullptr);
  EXPECT_EQ(records[1]["fate"], "damaged");
  EXPECT_EQ(records[1]["problem"], bad.reason);
  EXPECT_EQ(records[1]["kept_instead"], (json{{"source", 1}, {"record", 0}}));
  EXPECT_EQ(records[2]["fate"], "not_chosen");
  EXPECT_EQ(records[3]["fate"], "kept");
  EXPECT_EQ(records[3]["source"], 1);
  EXPECT_EQ(report["result"]["records"], 2);
  EXPECT_EQ(report["result"]["profile"], 2);
  const json checked = json::parse(info({"-j", "out.zdk"}).out);
  EXPECT_EQ(report["result"]["sides"], checked["images"][0]["sides"]);
  EXPECT_EQ(report["dry_run"], false);
  // A dry run's document is the same, but for DEST's name and that it is one.
  json dry = json::parse(pick({"-j", "-n", "--side=0", "a.zdk", "b.zdk", "dry.zdk"}).out);
  EXPECT_EQ(dry["dry_run"], true);
  EXPECT_EQ(dry["result"]["path"], "dry.zdk");
  dry["dry_run"] = false;
  dry["result"]["path"] = "out.zdk";
  EXPECT_EQ(dry, report);
  EXPECT_FALSE(exists("dry.zdk"));

  // A run that stops still gives the document, with the reason.
  const RunResult stopped = pick({"-j", "a.zdk", "nosuch.zdk", "out2.zdk"});
  EXPECT_EQ(stopped.status, 2);
  const json failed = json::parse(stopped.out);
  EXPECT_EQ(failed["result"], nullptr);
  EXPECT_EQ(failed["sources"].size(), 1u);
  EXPECT_EQ(failed["error"], "nosuch.zdk: cannot open: No such file or directory");

  // So does a choice that keeps no record, with every record's fate.
  const RunResult empty = pick({"-j", "--tracks=9", "a.zdk", "b.zdk", "out2.zdk"});
  EXPECT_EQ(empty.status, 3);
  const json none = json::parse(empty.out);
  EXPECT_EQ(none["result"], nullptr);
  EXPECT_EQ(none["records"][0]["fate"], "not_chosen");
  EXPECT_EQ(none["error"], "no record is chosen: --tracks=9 matches none of the 4 records read");
  EXPECT_FALSE(exists("out2.zdk"));
}

// What a merge that stopped leaves, and a source cut short, give back their
// whole records.
TEST_F(ZdkpickTest, SalvagesWhatAMergeThatStoppedLeft) {
  const std::vector<Bytes> a = {plain(0, 0), packed(1, 0)};
  const std::vector<Bytes> b = {plain(2, 0, 500)};
  put("a.zdk", build::image(4, a));
  put("b.zdk", build::image(4, b));
  put("junk.zdk", Bytes(40, 'x'));
  ASSERT_EQ(merge({"-b", "a.zdk", "b.zdk", "junk.zdk", "left.zdk"}).status, 2);
  ASSERT_EQ(merge({"-b", "a.zdk", "b.zdk", "whole.zdk"}).status, 0);
  const std::vector<Bytes> copied = records_of(read("whole.zdk"));

  const RunResult salvaged = pick({"--salvage", "--all", "left.zdk", "out.zdk"});
  EXPECT_EQ(salvaged.status, 0) << salvaged.err;
  EXPECT_EQ(read("out.zdk"), build::image(0, copied));
  EXPECT_TRUE(salvaged.out.starts_with(
      "read left.zdk: 3 records; salvaged 3 records behind the 0 that its header counts\n"))
      << salvaged.out;
  // The leftover carries no profile of its own: the other source gives it.
  const RunResult with_other = pick({"-q", "--salvage", "--all", "left.zdk", "b.zdk", "out2.zdk"});
  EXPECT_EQ(with_other.status, 0) << with_other.err;
  std::vector<Bytes> both = copied;
  both.push_back(b[0]);
  EXPECT_EQ(read("out2.zdk"), build::image(4, both));
  // Without --salvage the leftover counts no records: no image is made of it.
  const RunResult plain_read = pick({"-q", "left.zdk", "out3.zdk"});
  EXPECT_EQ(plain_read.status, 3);
  EXPECT_EQ(plain_read.err, "zdkpick: no record is chosen: the sources hold no records\n");
  EXPECT_FALSE(exists("out3.zdk"));

  // Cut short inside its second record: the first is taken.
  Bytes cut = read("a.zdk");
  cut.resize(cut.size() - 3);
  put("cut.zdk", cut);
  const RunResult from_cut = pick({"--salvage", "cut.zdk", "b.zdk", "out4.zdk"});
  EXPECT_EQ(from_cut.status, 0) << from_cut.err;
  EXPECT_TRUE(from_cut.out.starts_with(
      "read cut.zdk: 1 record; salvaged 1 of the 2 records that its header counts, up to "
      "record 1 at offset " +
      std::to_string(IMAGE_HEADER_SIZE + a[0].size()) +
      ": record data cut short by the end of the file\n"))
      << from_cut.out;
  EXPECT_EQ(read("out4.zdk"), build::image(4, std::vector<Bytes>{a[0], b[0]}));
}

// Salvage reads every whole record behind the count, however many: only
// the result is held to what an image can count.
TEST_F(ZdkpickTest, SalvagesEveryRecordBehindTheCountAndHoldsOnlyTheResult) {
  std::vector<Bytes> records;
  for (unsigned i = 0; i < 255; ++i) records.push_back(plain(i % 128, 0, i % 7));
  std::vector<Bytes> side1;
  for (unsigned i = 0; i < 45; ++i) side1.push_back(plain(i, 1, 20 + i));
  records.insert(records.end(), side1.begin(), side1.end());
  put("many.zdk", build::image(build::image_header(0, 3), records));

  const RunResult result = pick({"--salvage", "--side=1", "--all", "many.zdk", "out.zdk"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with(
      "read many.zdk: 300 records; salvaged 300 records behind the 0 that its header counts\n"))
      << result.out;
  EXPECT_EQ(read("out.zdk"), build::image(0, side1));
  const RunResult all = pick({"--salvage", "--all", "-q", "many.zdk", "all.zdk"});
  EXPECT_EQ(all.status, 3);
  EXPECT_EQ(all.err,
            "zdkpick: 300 records would be written, more than the 255 that an image can count\n");
  EXPECT_FALSE(exists("all.zdk"));
}

// Many small records behind the count, each track read again and again:
// the last copy of each is kept, and every copy is counted. A source
// refused behind it, though read, adds none of its records to the report.
TEST_F(ZdkpickTest, SalvagesManySmallRecordsAndReportsOnlyTheSourcesTaken) {
  constexpr unsigned COUNT = 20000;
  std::vector<Bytes> records;
  for (unsigned i = 0; i < COUNT - 10; ++i) records.push_back(plain(i % 10, 1, 0));
  std::vector<Bytes> last;
  for (unsigned track = 0; track < 10; ++track) last.push_back(plain(track, 1, 0));
  last[3] = plain(3, 1, 4);
  records.insert(records.end(), last.begin(), last.end());
  put("small.zdk", build::image(build::image_header(1, 2), records));
  put("p5.zdk", build::image(5, std::vector<Bytes>{plain(0, 1), plain(1, 1)}));

  const RunResult result = pick({"--salvage", "small.zdk", "out.zdk"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with(
      "read small.zdk: 20000 records; salvaged 19999 records behind the 1 that its header "
      "counts\n"
      "side 1 track 3: kept small.zdk record 19993; left out small.zdk record 3: an earlier "
      "copy, which differs\n"))
      << result.out;
  EXPECT_EQ(read("out.zdk"), build::image(2, last));

  const RunResult refused = pick({"-j", "--salvage", "small.zdk", "p5.zdk", "out2.zdk"});
  EXPECT_EQ(refused.status, 3);
  const json report = json::parse(refused.out);
  EXPECT_EQ(report["sources"].size(), 1u);
  EXPECT_EQ(report["records"].size(), COUNT);
  EXPECT_EQ(report["records"].back()["source"], 0);
  EXPECT_FALSE(exists("out2.zdk"));
}

// Random reads of one disk, some damaged, some holding tracks again: what
// zdkpick writes agrees with zdkmerge and zdkinfo, and keeps the right copies.
// Each rule is checked on the reads of the same seeds.
class PickRules : public ZdkpickTest {
 protected:
  static constexpr unsigned SEEDS = 60;

  struct Read {
    std::vector<Bytes> records;
    std::vector<bool> damaged;
  };

  // The reads of one seed, put as read0.zdk and on, and the options that
  // zdkpick is given for them.
  struct Sample {
    std::string label;
    std::vector<std::string> names;
    std::vector<Read> reads;
    std::vector<std::string> options;
  };

  Sample random_sample(unsigned seed) {
    static const std::vector<std::vector<std::string>> choices = {
        {},
        {"--prefer=first"},
        {"--order=track", "--drop-damaged"},
        {"--order=side", "--side=1"},
        {"--tracks=2-6,9", "--drop-damaged", "--prefer=first"},
        {"--all"},
        {"--all", "--order=side", "--drop-damaged"},
    };
    std::mt19937 random(seed);
    Sample sample{"seed " + std::to_string(seed), {}, {}, choices[seed % choices.size()]};
    const unsigned sources = 1 + seed % 3;
    for (unsigned s = 0; s < sources; ++s) {
      sample.names.push_back("read" + std::to_string(s) + ".zdk");
      sample.reads.push_back(
          random_read(random, 1 + (seed * 7 + s * 5) % 30, 6, sample.names.back()));
    }
    return sample;
  }

  // The words first, then the names of the reads, then DEST.
  static std::vector<std::string> command(std::vector<std::string> words, const Sample& sample,
                                          const std::string& dest) {
    words.insert(words.end(), sample.names.begin(), sample.names.end());
    words.push_back(dest);
    return words;
  }
  // zdkpick's command line with the sample's options.
  static std::vector<std::string> picking(const Sample& sample, const std::string& dest) {
    return command(sample.options, sample, dest);
  }

  static bool given(const Sample& sample, const std::string& option) {
    return std::ranges::find(sample.options, option) != sample.options.end();
  }

  // Of every track that the options choose and that has an undamaged copy,
  // the copy asked for, as zdkmerge writes it.
  static std::map<std::pair<unsigned, unsigned>, Bytes> wanted_copies(const Sample& sample) {
    const bool first = given(sample, "--prefer=first");
    const bool side1_only = given(sample, "--side=1");
    const bool some_tracks = given(sample, "--tracks=2-6,9");
    std::map<std::pair<unsigned, unsigned>, Bytes> wanted;
    for (const Read& read : sample.reads) {
      for (std::size_t i = 0; i < read.records.size(); ++i) {
        const TrackRecordHeader header = decode_track_header(read.records[i].data());
        const unsigned track = header.track_number();
        if (read.damaged[i] || (side1_only && header.side() != 1) ||
            (some_tracks && !((track >= 2 && track <= 6) || track == 9))) {
          continue;
        }
        const auto key = std::pair(header.side(), track);
        if (!first || !wanted.contains(key)) wanted[key] = expanded(read.records[i]);
      }
    }
    return wanted;
  }

  void remove_results() const {
    for (const char* name : {"merged.zdk", "all.zdk", "out.zdk", "packed.zdk", "unpacked.zdk"}) {
      fs::remove(dir_ / name);
    }
  }

 private:
  Read random_read(std::mt19937& random, unsigned count, std::uint8_t profile,
                   const std::string& name) {
    Read read;
    auto pick_in = [&](unsigned low, unsigned high) {
      return std::uniform_int_distribution<unsigned>(low, high)(random);
    };
    for (unsigned i = 0; i < count; ++i) {
      const unsigned track = pick_in(0, 12);
      const unsigned side = pick_in(0, 1);
      const std::size_t size = pick_in(0, 400);
      const unsigned kind = pick_in(0, 9);
      if (kind == 0) {
        read.records.push_back(damaged(track, side, size + 8).record);
      } else if (kind < 5) {
        read.records.push_back(packed(track, side, size));
      } else {
        read.records.push_back(plain(track, side, size));
      }
      read.damaged.push_back(kind == 0);
    }
    put(name, build::image(profile, read.records));
    return read;
  }
};

// --all writes what zdkmerge -b writes, whenever zdkmerge succeeds.
TEST_F(PickRules, AllWritesWhatTheMergeWrites) {
  unsigned merged = 0;  // so that the rule is not met by runs that all fail
  for (unsigned seed = 1; seed <= SEEDS; ++seed) {
    const Sample sample = random_sample(seed);
    if (merge(command({"-b"}, sample, "merged.zdk")).status == 0) {
      ++merged;
      EXPECT_EQ(pick(command({"-q", "--all"}, sample, "all.zdk")).status, 0) << sample.label;
      EXPECT_EQ(read("all.zdk"), read("merged.zdk")) << sample.label;
    }
    remove_results();
  }
  EXPECT_GE(merged, 10u);
}

// A dry run tells the same and writes nothing.
TEST_F(PickRules, ADryRunTellsTheSameAndWritesNothing) {
  for (unsigned seed = 1; seed <= SEEDS; ++seed) {
    const Sample sample = random_sample(seed);
    const RunResult result = pick(picking(sample, "out.zdk"));
    std::vector<std::string> dry_args = picking(sample, "dry.zdk");
    dry_args.insert(dry_args.begin(), "-n");
    const RunResult dry = pick(dry_args);
    EXPECT_EQ(dry.status, result.status) << sample.label << "\n" << dry.err << result.err;
    std::string expected_out = result.out;
    const std::size_t at = expected_out.find("result out.zdk:");
    if (at != std::string::npos) expected_out.replace(at, 15, "would write dry.zdk:");
    EXPECT_EQ(dry.out, expected_out) << sample.label;
    EXPECT_FALSE(exists("dry.zdk")) << sample.label;
    if (result.status != 0) {
      EXPECT_FALSE(exists("out.zdk")) << sample.label;
    }
    remove_results();
  }
}

// The image is sound, its tracks as the report says, no track twice without
// --all, and every chosen track that has an undamaged copy is there, as the
// copy asked for.
TEST_F(PickRules, WritesASoundImageOfTheChosenCopies) {
  unsigned picked = 0;  // so that the rule is not met by runs that all fail
  for (unsigned seed = 1; seed <= SEEDS; ++seed) {
    const Sample sample = random_sample(seed);
    const std::string& label = sample.label;
    const RunResult result = pick(picking(sample, "out.zdk"));
    if (result.status != 0) {
      EXPECT_FALSE(exists("out.zdk")) << label;
      continue;
    }
    ++picked;
    const RunResult checked = info({"out.zdk"});
    EXPECT_EQ(checked.status, 0) << label << checked.out;
    EXPECT_EQ(result.out.substr(result.out.find('\n', result.out.find("result out.zdk:")) + 1),
              tracks_part(checked.out))
        << label;
    const std::vector<Bytes> written = records_of(read("out.zdk"));
    const bool all = !sample.options.empty() && sample.options[0] == "--all";
    std::set<std::pair<unsigned, unsigned>> seen;
    for (const Bytes& record : written) {
      const TrackRecordHeader header = decode_track_header(record.data());
      const bool again = !seen.insert({header.side(), header.track_number()}).second;
      EXPECT_TRUE(all || !again) << label;
    }
    for (const auto& [key, record] : wanted_copies(sample)) {
      EXPECT_TRUE(seen.contains(key)) << label;
      if (!all) {
        EXPECT_NE(std::ranges::find(written, record), written.end()) << label;
      }
    }
    remove_results();
  }
  EXPECT_GE(picked, 30u);
}

// Packed, the image merges back into the very same bytes.
TEST_F(PickRules, PackedMergesBackIntoTheSameBytes) {
  unsigned picked = 0;  // so that the rule is not met by runs that all fail
  for (unsigned seed = 1; seed <= SEEDS; ++seed) {
    const Sample sample = random_sample(seed);
    const std::string& label = sample.label;
    if (pick(picking(sample, "out.zdk")).status != 0) continue;
    ++picked;
    std::vector<std::string> pack_args = picking(sample, "packed.zdk");
    pack_args.insert(pack_args.begin(), {"-q", "--pack"});
    EXPECT_EQ(pick(pack_args).status, 0) << label;
    if (records_of(read("out.zdk")).size() <= MAX_SOURCE_TRACKS) {
      EXPECT_EQ(merge({"-b", "packed.zdk", "unpacked.zdk"}).status, 0) << label;
      EXPECT_EQ(read("unpacked.zdk"), read("out.zdk")) << label;
    }
    remove_results();
  }
  EXPECT_GE(picked, 30u);
}

}  // namespace
}  // namespace zdk
