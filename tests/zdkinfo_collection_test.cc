// zdkinfo over a collection of images and for what to do next: one line an
// image, each image judged on its own, copies of a track compared, the
// tracks to read again, maps folded to the width, and names and streams as
// users give them.

#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/program_fixture.h"

namespace zdk {
namespace {

namespace fs = std::filesystem;
using build::Bytes;
using build::packed;
using build::plain;
using nlohmann::json;
using test::damaged;
using test::RunResult;

std::string crc_of(const Bytes& data) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08lx",
                crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
  return digits;
}

using CollectionTest = test::ZdkmergeTest;

TEST_F(CollectionTest, ShortGivesOneLineAnImageAndOneForThemTogether) {
  const test::Damaged damage = damaged(3, 0);
  const Bytes& bad = damage.record;
  const std::string& reason = damage.reason;
  put("sound.zdk", build::image(2, std::vector<Bytes>{plain(0, 0), plain(1, 0), plain(0, 1)}));
  put("damaged.zdk", build::image(2, std::vector<Bytes>{plain(2, 0), bad}));
  ImageHeader variant2 = build::image_header(1, 2);
  variant2.variant = 2;
  put("v2.zdk", build::image(variant2, std::vector<Bytes>{plain(0, 0)}));
  put("p7.zdk", build::image(7, std::vector<Bytes>{plain(5, 1)}));

  const RunResult all = info({"-s", "sound.zdk", "damaged.zdk", "v2.zdk", "nosuch.zdk"});
  EXPECT_EQ(all.status, 2);
  EXPECT_EQ(
      all.out,
      "sound.zdk: sound, 3 records, side 0 0-1, side 1 0; 3 plain records carry no checksum\n"
      "damaged.zdk: damaged: side 0 track 3 (record 1 at offset 132): " +
          reason +
          "\n"
          "v2.zdk: cannot be merged: variant 2 (only variant 1 is merged); 1 plain record carries "
          "no checksum\n"
          "nosuch.zdk: cannot open: No such file or directory\n"
          "all 4 images together: zdkmerge would refuse them: damaged.zdk is damaged: "
          "side 0 track 3 (record 1 at offset 132): packed data do not decode: " +
          reason + "\n");
  EXPECT_EQ(all.err, "zdkinfo: nosuch.zdk: cannot open: No such file or directory\n");

  const RunResult together = info({"-s", "sound.zdk", "p7.zdk"});
  EXPECT_EQ(together.status, 3);
  EXPECT_EQ(together.out,
            "sound.zdk: sound, 3 records, side 0 0-1, side 1 0; 3 plain records carry no checksum\n"
            "p7.zdk: sound, 1 record, side 1 5; 1 plain record carries no checksum\n"
            "all 2 images together: zdkmerge would refuse them: p7.zdk: profile 7 differs from "
            "the first image's (2)\n");
  const RunResult merged = info({"--short", "sound.zdk", "sound.zdk"});
  EXPECT_EQ(merged.status, 0);
  EXPECT_TRUE(merged.out.ends_with(
      "all 2 images together: zdkmerge would merge them, 6 records, side 0 0-1, side 1 0\n"))
      << merged.out;
}

// With --each, images that are sound on their own pass, though zdkmerge
// would refuse them together; the status is the worst of them.
TEST_F(CollectionTest, EachJudgesEveryImageOnItsOwn) {
  put("sound.zdk", build::image(2, std::vector<Bytes>{plain(0, 0)}));
  put("p7.zdk", build::image(7, std::vector<Bytes>{plain(5, 1)}));
  ImageHeader variant2 = build::image_header(1, 2);
  variant2.variant = 2;
  put("v2.zdk", build::image(variant2, std::vector<Bytes>{plain(0, 0)}));
  put("damaged.zdk", build::image(2, std::vector<Bytes>{damaged(1, 0).record}));
  struct Case {
    std::vector<std::string> names;
    int together;
    int each;
  };
  const std::vector<Case> cases = {
      {{"sound.zdk", "p7.zdk"}, 3, 0},
      {{"sound.zdk", "v2.zdk", "p7.zdk"}, 3, 3},
      {{"v2.zdk", "damaged.zdk", "sound.zdk"}, 2, 2},
      {{"damaged.zdk", "v2.zdk"}, 2, 2},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.names);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(info(args).status, c.together) << label;
    args.insert(args.begin(), "--each");
    EXPECT_EQ(info(args).status, c.each) << label;
  }
  const RunResult text = info({"-e", "sound.zdk", "p7.zdk"});
  EXPECT_EQ(text.out.find("all 2 images"), std::string::npos) << text.out;
  const json document = json::parse(info({"-e", "-j", "sound.zdk", "p7.zdk"}).out);
  EXPECT_FALSE(document.contains("together"));
  EXPECT_EQ(document["images"].size(), 2u);
}

// Options end at the first name, as zdkmerge takes them, and a name behind
// it that is no option is a file; "-" is standard input.
TEST_F(CollectionTest, TakesNamesAsZdkmergeDoesAndDashAsStandardInput) {
  const Bytes image = build::image(2, std::vector<Bytes>{plain(0, 0), packed(1, 0)});
  put("a.zdk", image);
  const RunResult late_name = info({"a.zdk", "-x"});
  EXPECT_EQ(late_name.status, 2);
  EXPECT_EQ(late_name.err, "zdkinfo: -x: cannot open: No such file or directory\n");
  put("-q", image);
  EXPECT_EQ(info({"-s", "--", "-q"}).out,
            "-q: sound, 2 records, side 0 0-1; 1 plain record carries no checksum\n");
  const RunResult piped = info({"-s", "-"}, std::string(image.begin(), image.end()));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "-: sound, 2 records, side 0 0-1; 1 plain record carries no checksum\n");
}

// A stream's size is what was read of it, also when damage stops the reading.
TEST_F(CollectionTest, GivesAStreamTheSizeReadOfIt) {
  if (test::windows_tools()) GTEST_SKIP() << "no named pipes under Wine's programs";
  Bytes bad_size = plain(1, 0);
  bad_size[0] = 15;  // record_size below 16
  Bytes stopped = build::image(0, std::vector<Bytes>{plain(0, 0), bad_size});
  stopped.insert(stopped.end(), 100, 0xEE);
  const Bytes sound = build::image(0, std::vector<Bytes>{plain(0, 0), packed(1, 0)});
  const auto size_through_a_pipe = [&](const Bytes& image) {
    const fs::path pipe = dir_ / "pipe";
    fs::remove(pipe);
    EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The image fits in the pipe's buffer: the writer ends whatever is read.
    std::thread writer([&] { build::write_file(pipe, image); });
    const RunResult result = info({"-j", "pipe"});
    writer.join();
    return json::parse(result.out)["images"][0]["size"].get<std::uint64_t>();
  };
  EXPECT_EQ(size_through_a_pipe(stopped), IMAGE_HEADER_SIZE + plain(0, 0).size() + 16);
  EXPECT_EQ(size_through_a_pipe(sound), sound.size());
}

// Copies of a track are compared by the CRC-32 of their data as zdkmerge
// writes them, and their sector counts; the images together say where each is.
TEST_F(CollectionTest, ComparesTheCopiesOfATrack) {
  Bytes fewer_sectors = plain(2, 0);
  fewer_sectors[8] = 8;  // sector_count
  put("first.zdk", build::image(4, std::vector<Bytes>{plain(0, 0), packed(1, 0), plain(2, 0),
                                                      plain(3, 0), plain(3, 0, 120)}));
  put("again.zdk",
      build::image(4, std::vector<Bytes>{build::plain_record(build::track_header(1, 0),
                                                             build::track_data(1, 0, 1, 300)),
                                         fewer_sectors}));
  const RunResult one = info({"first.zdk"});
  EXPECT_NE(one.out.find("  side 0: 5 records, tracks 0-3; twice, differ: 3\n"), std::string::npos)
      << one.out;

  const RunResult both = info({"first.zdk", "again.zdk"});
  EXPECT_EQ(both.status, 0) << both.out;
  EXPECT_NE(
      both.out.find("\nall 2 images together, in this order: 7 records\n"
                    "  side 0: 7 records, tracks 0-3; twice, identical: 1; twice, differ: 2-3\n"),
      std::string::npos)
      << both.out;
  EXPECT_NE(both.out.find("  side 0 track 1: 2 copies, identical: first.zdk record 1, again.zdk "
                          "record 0\n"
                          "  side 0 track 2: 2 copies, differ: first.zdk record 2, again.zdk "
                          "record 1\n"
                          "  side 0 track 3: 2 copies, differ: first.zdk record 3, first.zdk "
                          "record 4\n"),
            std::string::npos)
      << both.out;

  const json document = json::parse(info({"-j", "first.zdk", "again.zdk"}).out);
  const json& records = document["images"][0]["records"];
  EXPECT_EQ(records[1]["crc32"], crc_of(build::track_data(1, 0, 1, 300)));
  EXPECT_EQ(records[1]["crc32"], document["images"][1]["records"][0]["crc32"]);
  EXPECT_EQ(records[0]["crc32"], crc_of(build::track_data(0, 0, 1, 100)));
  EXPECT_EQ(document["images"][0]["sides"][0]["duplicates"],
            json::parse(R"([{"track": 3, "records": 2, "identical": false,
                             "copies": [{"image": 0, "record": 3}, {"image": 0, "record": 4}]}])"));
  EXPECT_EQ(document["images"][1]["sides"][0]["duplicates"], json::array());
  EXPECT_EQ(document["together"]["sides"][0]["duplicates"][0],
            json::parse(R"({"track": 1, "records": 2, "identical": true,
                            "copies": [{"image": 0, "record": 1}, {"image": 1, "record": 0}]})"));
  EXPECT_EQ(document["together"]["sides"][0]["duplicates"][1]["identical"], false);

  // The copies of a track in the second image are that image's.
  put("twice.zdk", build::image(4, std::vector<Bytes>{plain(5, 1), plain(5, 1)}));
  const json second = json::parse(info({"-j", "first.zdk", "twice.zdk"}).out);
  const json copies = json::parse(R"([{"image": 1, "record": 0}, {"image": 1, "record": 1}])");
  EXPECT_EQ(second["images"][1]["sides"][1]["duplicates"][0]["copies"], copies);
  EXPECT_EQ(second["together"]["sides"][1]["duplicates"][0]["copies"], copies);
}

// Neighbouring tracks whose copies are identical, as many of each, share
// one line in the images together; copies that differ, and a run of one
// track, keep a line each that names every copy.
TEST_F(CollectionTest, FoldsRunsOfIdenticalCopiesIntoOneLine) {
  std::vector<Bytes> first;
  std::vector<Bytes> again;
  for (unsigned track = 0; track < 6; ++track) {
    first.push_back(plain(track, 0));
    again.push_back(track == 2 ? plain(2, 0, 120) : plain(track, 0));
  }
  first.push_back(plain(7, 1));
  again.push_back(plain(7, 1));
  again.push_back(plain(5, 0));
  put("a.zdk", build::image(0, first));
  put("b.zdk", build::image(0, again));
  const RunResult result = info({"a.zdk", "b.zdk"});
  EXPECT_NE(
      result.out.find("  side 1  .......2\n"
                      "  re-read: side 1 tracks 0-6\n"
                      "  side 0 tracks 0-1: 2 copies each, identical\n"
                      "  side 0 track 2: 2 copies, differ: a.zdk record 2, b.zdk record 2\n"
                      "  side 0 tracks 3-4: 2 copies each, identical\n"
                      "  side 0 track 5: 3 copies, identical: a.zdk record 5, b.zdk record "
                      "5, b.zdk record 7\n"
                      "  side 1 track 7: 2 copies, identical: a.zdk record 6, b.zdk record 6\n"
                      "  zdkmerge would merge them\n"),
      std::string::npos)
      << result.out;
}

// In the images together, a track with a sound copy beside a damaged one is
// '*' in the map, and among the sides' recoverable_tracks: zdkpick takes
// the sound copy. '!' is left for a track without one, and an image on its
// own marks every track with a damaged record '!'.
TEST_F(CollectionTest, MarksATrackWithASoundCopyApartInTheImagesTogether) {
  put("first.zdk", build::image(2, std::vector<Bytes>{plain(0, 0), damaged(1, 0).record}));
  put("reread.zdk", build::image(2, std::vector<Bytes>{plain(1, 0), damaged(0, 1).record}));
  put("both.zdk", build::image(2, std::vector<Bytes>{damaged(1, 0).record, plain(1, 0)}));
  struct Case {
    std::vector<std::string> names;
    std::string side_0;  // the together map's rows
    std::string side_1;
    json recoverable;  // of side 0 and side 1
  };
  const std::vector<Case> cases = {
      {{"first.zdk", "reread.zdk"}, "#*", "!.", json::parse("[[1], []]")},
      {{"first.zdk", "first.zdk"}, "2!", "..", json::parse("[[], []]")},
      {{"both.zdk", "first.zdk"}, "#*", "..", json::parse("[[1], []]")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names));
    const RunResult text = info(c.names);
    const std::size_t together = text.out.find("\nall 2 images together");
    ASSERT_NE(together, std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  side 0  " + c.side_0 + "\n  side 1  " + c.side_1 + "\n", together),
              std::string::npos)
        << text.out;
    std::vector<std::string> args = {"-j"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    const json sides = json::parse(info(args).out)["together"]["sides"];
    EXPECT_EQ(json({sides[0]["recoverable_tracks"], sides[1]["recoverable_tracks"]}),
              c.recoverable);
    EXPECT_FALSE(
        json::parse(info(args).out)["images"][0]["sides"][0].contains("recoverable_tracks"));
  }
  const std::string alone = info({"both.zdk"}).out;
  EXPECT_NE(alone.find("  side 0  .!\n"), std::string::npos) << alone;
}

// Each record's CRC-32, whichever form the report takes and however the
// image was named.
TEST_F(CollectionTest, GivesEachRecordsCrc32InEveryForm) {
  fs::create_directory(dir_ / "tree");
  put("tree/a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0), packed(1, 0)}));
  const json crcs = {crc_of(build::track_data(0, 0, 1, 100)),
                     crc_of(build::track_data(1, 0, 1, 300))};
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-j", "tree/a.zdk"},
                                             {"-e", "-j", "tree/a.zdk"},
                                             {"--json-lines", "tree/a.zdk"},
                                             {"-r", "-j", "tree"},
                                             {"-r", "--json-lines", "tree"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult result = info(args);
    EXPECT_EQ(result.status, 0) << result.err;
    const json image = args[1] == "--json-lines" || args[0] == "--json-lines"
                           ? json::parse(result.out.substr(0, result.out.find('\n')))
                           : json::parse(result.out)["images"][0];
    EXPECT_EQ(json({image["records"][0]["crc32"], image["records"][1]["crc32"]}), crcs);
  }
}

// What to read again: the missing tracks and those whose every copy is
// damaged; a track with one sound copy is not among them.
TEST_F(CollectionTest, ListsTheTracksToReadAgain) {
  put("disk.zdk", build::image(0, std::vector<Bytes>{plain(0, 0), damaged(1, 0).record,
                                                     damaged(2, 0).record, plain(2, 0), plain(5, 0),
                                                     plain(0, 1), damaged(3, 1).record}));
  const RunResult text = info({"--tracks=6", "disk.zdk"});
  EXPECT_NE(text.out.find("  re-read: side 0 tracks 1, 3-4; side 1 tracks 1-5\n"),
            std::string::npos)
      << text.out;
  const RunResult two = info({"--tracks=2", "disk.zdk"});
  EXPECT_NE(two.out.find("  re-read: side 0 track 1; side 1 tracks 1, 3\n"), std::string::npos)
      << two.out;
  const json document = json::parse(info({"-j", "disk.zdk"}).out);
  EXPECT_EQ(document["images"][0]["sides"][0]["damaged_tracks"], json::array({1}));
  EXPECT_EQ(document["images"][0]["sides"][1]["damaged_tracks"], json::array({3}));
  EXPECT_EQ(document["images"][0]["sides"][0]["missing"], json::array({3, 4}));
}

// Where zdkpick would make one whole image of the images (every track has a
// sound copy, none is missing, and a track is held twice, a damaged copy
// too), the section for them together ends with the command, its names as
// given, taken for names and quoted for a shell where they need it.
TEST_F(CollectionTest, SaysWhenZdkpickMakesOneWholeImage) {
  const Bytes first_read = build::image(2, std::vector<Bytes>{plain(0, 0), damaged(1, 0).record});
  put("first.zdk", first_read);
  put("reread.zdk", build::image(2, std::vector<Bytes>{plain(1, 0)}));
  put("rest.zdk", build::image(2, std::vector<Bytes>{plain(0, 0), plain(2, 0)}));
  put("p7.zdk", build::image(7, std::vector<Bytes>{plain(1, 0)}));
  put("-x.zdk", build::image(2, std::vector<Bytes>{plain(1, 0)}));
  put("a b's.zdk", build::image(2, std::vector<Bytes>{plain(1, 0)}));
  put("disk+1.zdk", build::image(2, std::vector<Bytes>{plain(1, 0)}));
  // Its header counts a second record that the file ends before.
  Bytes cut = build::image(2, std::vector<Bytes>{plain(1, 0), plain(2, 0)});
  cut.resize(cut.size() - plain(2, 0).size());
  put("cut.zdk", cut);
  // Side 0 in one, side 1 and side 0 track 0 again in the other: 256
  // tracks, or 255 without side 1 track 127.
  std::vector<Bytes> side_0;
  std::vector<Bytes> side_1 = {plain(0, 0, 0)};
  for (unsigned track = 0; track < TRACKS_PER_SIDE; ++track) {
    side_0.push_back(plain(track, 0, 0));
    side_1.push_back(plain(track, 1, 0));
  }
  put("side0.zdk", build::image(2, side_0));
  put("side1.zdk", build::image(2, side_1));
  side_1.pop_back();
  put("most.zdk", build::image(2, side_1));
  struct Case {
    std::vector<std::string> args;
    std::string next;  // the line's command; empty for none
    json words;
  };
  const std::string quoted = test::windows_tools() ? "\"a b's.zdk\"" : "'a b'\\''s.zdk'";
  const std::vector<Case> cases = {
      // zdkmerge refuses the damage; the re-read holds a sound copy.
      {{"first.zdk", "reread.zdk"},
       "zdkpick first.zdk reread.zdk DEST",
       {"zdkpick", "first.zdk", "reread.zdk", "DEST"}},
      // zdkmerge would merge them, with track 1 twice.
      {{"reread.zdk", "rest.zdk", "reread.zdk"},
       "zdkpick reread.zdk rest.zdk reread.zdk DEST",
       {"zdkpick", "reread.zdk", "rest.zdk", "reread.zdk", "DEST"}},
      {{"--", "-x.zdk", "first.zdk", "a b's.zdk", "-"},
       "zdkpick ./-x.zdk first.zdk " + quoted + " - DEST",
       {"zdkpick", "./-x.zdk", "first.zdk", "a b's.zdk", "-", "DEST"}},
      {{"first.zdk", "disk+1.zdk"},
       "zdkpick first.zdk disk+1.zdk DEST",
       {"zdkpick", "first.zdk", "disk+1.zdk", "DEST"}},
      // 255 tracks, side 0 track 0 twice: one image can hold them.
      {{"side0.zdk", "most.zdk"},
       "zdkpick side0.zdk most.zdk DEST",
       {"zdkpick", "side0.zdk", "most.zdk", "DEST"}},
      // No track twice: zdkmerge makes the whole image itself.
      {{"reread.zdk", "rest.zdk"}, "", nullptr},
      // Track 1 has no sound copy, track 2 is missing: the re-read line tells.
      {{"first.zdk", "first.zdk"}, "", nullptr},
      {{"--tracks=3", "first.zdk", "reread.zdk"}, "", nullptr},
      // zdkpick would refuse them too: another profile, an image cut
      // short, 256 tracks.
      {{"first.zdk", "p7.zdk"}, "", nullptr},
      {{"first.zdk", "cut.zdk"}, "", nullptr},
      {{"side0.zdk", "side1.zdk"}, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::string input(first_read.begin(), first_read.end());
    const RunResult text = info(c.args, input);
    const std::size_t at = text.out.find("\n  next: ");
    if (c.next.empty()) {
      EXPECT_EQ(at, std::string::npos) << text.out;
    } else {
      EXPECT_TRUE(text.out.ends_with("\n  next: " + c.next + " makes one whole image\n"))
          << text.out;
    }
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-j");
    const json document = json::parse(info(args, input).out);
    EXPECT_EQ(document["together"]["next"], c.words);
    if (c.next.empty()) continue;
    // The command offered makes an undamaged image (of more than 168
    // records, one that no merge takes as a source).
    std::vector<std::string> command = c.words.get<std::vector<std::string>>();
    command.front() = "-f";
    command.back() = "new.zdk";
    const RunResult picked = pick(command, input);
    EXPECT_EQ(picked.status, 0) << picked.err;
    EXPECT_EQ(json::parse(info({"-j", "new.zdk"}).out)["images"][0]["damaged"], false);
  }
  // Where zdkpick fails, no line offers it.
  for (const std::vector<std::string>& names : std::vector<std::vector<std::string>>{
           {"first.zdk", "cut.zdk"}, {"side0.zdk", "side1.zdk"}}) {
    SCOPED_TRACE(::testing::PrintToString(names));
    EXPECT_NE(pick({names[0], names[1], "new.zdk"}).status, 0);
  }
}

// At 80 columns, a map of 99 tracks folds into blocks of 70 and 29 tracks,
// each with its ruler, and a long list of tracks wraps with an indent.
TEST_F(CollectionTest, FoldsMapsAndWrapsListsToTheWidth) {
  std::vector<Bytes> records;
  for (unsigned track = 0; track < 100; track += 2) records.push_back(plain(track, 0, 0));
  put("sparse.zdk", build::image(0, records));
  const RunResult text = info({"sparse.zdk"});
  const std::string units =
      "0123456789012345678901234567890123456789012345678901234567890123456789";
  const std::string row = "#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.#.";
  EXPECT_NE(
      text.out.find("          0         1         2         3         4         5         6\n"
                    "          " +
                    units +
                    "\n"
                    "  side 0  " +
                    row +
                    "\n"
                    "  side 1  " +
                    std::string(70, '.') +
                    "\n"
                    "          7         8         9\n"
                    "          01234567890123456789012345678\n"
                    "  side 0  " +
                    row.substr(0, 29) +
                    "\n"
                    "  side 1  " +
                    std::string(29, '.') + "\n"),
      std::string::npos)
      << text.out;
  for (std::size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
    end = text.out.find('\n', start);
    const std::string line = text.out.substr(start, end - start);
    if (!line.starts_with("sparse.zdk")) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
  EXPECT_NE(text.out.find("  side 0: 50 records, tracks 0-98; missing 1, 3, 5, 7, 9, 11, 13, 15, "
                          "17, 19,\n    21, 23, "),
            std::string::npos)
      << text.out;
}

// On a terminal, maps fill its width in whole tens: 130 columns take all 99
// tracks.
TEST_F(CollectionTest, FoldsMapsToTheWidthOfATerminal) {
  if (test::windows_tools()) GTEST_SKIP() << "no pseudo-terminals under Wine";
  std::vector<Bytes> records;
  for (unsigned track = 0; track < 99; ++track) records.push_back(plain(track, 1, 0));
  put("wide.zdk", build::image(0, records));
  test::Launch launch;
  launch.output_to_terminal = true;
  launch.terminal_columns = 130;
  const RunResult wide = info({"wide.zdk"}, "", launch);
  EXPECT_NE(wide.out.find("  side 1  " + std::string(99, '#') + "\n"), std::string::npos)
      << wide.out;
  // 85 columns leave 75 for a map: blocks of whole tens, 70 tracks.
  launch.terminal_columns = 85;
  const RunResult tens = info({"wide.zdk"}, "", launch);
  EXPECT_NE(tens.out.find("  side 1  " + std::string(70, '#') + "\n"), std::string::npos)
      << tens.out;
  launch.terminal_columns = 40;
  const RunResult narrow = info({"wide.zdk"}, "", launch);
  EXPECT_NE(narrow.out.find("          3         4         5\n"
                            "          012345678901234567890123456789\n"
                            "  side 0  ..............................\n"
                            "  side 1  ##############################\n"),
            std::string::npos)
      << narrow.out;
}

TEST_F(CollectionTest, SaysThatAnImageHoldsNoRecords) {
  put("empty.zdk", build::image(0, std::vector<Bytes>{}));
  const RunResult text = info({"empty.zdk"});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("  note: at offset 16: holds no records\n"), std::string::npos)
      << text.out;
  EXPECT_EQ(info({"-s", "empty.zdk"}).out, "empty.zdk: sound, 0 records\n");
}

}  // namespace
}  // namespace zdk
