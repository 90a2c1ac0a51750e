#include "merge/merge.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/captured_stream.h"
#include "testing/image_builder.h"

namespace zdk {
namespace {

std::string printed(const TrackStats& stats) {
  const test::CapturedStream out;
  stats_print(stats, out.get());
  return out.text();
}

TEST(TrackStats, TalliesEachSideApart) {
  TrackStats stats;
  stats_reset(stats);
  EXPECT_EQ(printed(stats), "Total tracks: 0\n");
  stats_add(stats, build::track_header(40, 1));
  EXPECT_EQ(printed(stats), "Side 1: 40 - 40  Total tracks: 1\n");
  EXPECT_EQ(stats.lowest_track[0], 255u);
  for (unsigned track : {7u, 3u, 127u, 3u}) stats_add(stats, build::track_header(track, 0));
  stats_add(stats, build::track_header(0, 1));
  EXPECT_EQ(printed(stats), "Side 0: 3 - 127  Side 1: 0 - 40  Total tracks: 6\n");
  EXPECT_EQ(stats.side_tracks[0], 4u);
  stats_reset(stats);
  EXPECT_EQ(printed(stats), "Total tracks: 0\n");
}

TEST(MergeImages, FewerThanTwoNamesIsAUsageErrorThatTouchesNothing) {
  MergeState state;
  const char* names[] = {"only-one"};
  EXPECT_EQ(merge_images(state, std::span(names, 0), false), MergeResult::too_few_names);
  EXPECT_EQ(merge_images(state, names, false), MergeResult::too_few_names);
}

MergeFault with_cause(MergeStep step, const char* file, int system_error = 0,
                      const char* reason = "") {
  return MergeFault{step, file, system_error, reason};
}

TEST(PrintFault, WordsEveryStepAsTheToolAlwaysHas) {
  struct Case {
    MergeFault fault;
    std::string err;
  };
  const std::vector<Case> cases = {
      {with_cause(MergeStep::destination_exists, "out.zdk"), "File out.zdk already exists\n"},
      {with_cause(MergeStep::destination_is_source, "out.zdk"), "File out.zdk is also a source\n"},
      {with_cause(MergeStep::destination_is_output, "out.zdk"),
       "File out.zdk is also standard output\n"},
      {with_cause(MergeStep::destination_is_error, "out.zdk"),
       "File out.zdk is also standard error\n"},
      {with_cause(MergeStep::create_destination, "out.zdk", EACCES),
       "Create error\n: " + std::string(std::strerror(EACCES)) + "\n"},
      {with_cause(MergeStep::write_header, "out.zdk", ENOSPC),
       "Write error: " + std::string(std::strerror(ENOSPC)) + "\n"},
      {with_cause(MergeStep::open_source, "a.zdk", ENOENT),
       "Open error: " + std::string(std::strerror(ENOENT)) + "\n"},
      {with_cause(MergeStep::load_source, "a.zdk", 0, "not an image (bad magic)"),
       "Zdk Load error: not an image (bad magic)\n"},
      {with_cause(MergeStep::incompatible, "a.zdk"), "Incompatible image\n"},
      {with_cause(MergeStep::too_many_tracks, "a.zdk"), "Too many tracks for one image\n"},
      {with_cause(MergeStep::read_record, "a.zdk", 0, "unexpected end of file"),
       "Read track error: unexpected end of file\n"},
      {with_cause(MergeStep::record_size, "a.zdk"), "Invalid track size\n"},
      {with_cause(MergeStep::unpack_record, "a.zdk"), "Compressed track error\n"},
      {with_cause(MergeStep::write_record, "out.zdk", EIO),
       "write error: " + std::string(std::strerror(EIO)) + "\n"},
  };
  for (const Case& c : cases) {
    const test::CapturedStream out;
    const test::CapturedStream err;
    std::fputs("progress", out.get());
    print_fault(Console{stdin, out.get(), err.get()}, c.fault, "out.zdk");
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(out.text(), "progress");
  }
}

// The driver gives what failed, and where, as a value.
TEST(MergeAll, GivesTheStepAndTheFileThatFailed) {
  const test::CapturedStream good;
  const build::Bytes image = build::image(0, std::vector<build::Bytes>{build::plain_record(
                                                 build::track_header(1, 0), build::Bytes(40, 7))});
  ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), good.get()), image.size());
  ASSERT_EQ(std::fflush(good.get()), 0);
  const test::CapturedStream bad;
  std::fputs("not an image at all", bad.get());
  ASSERT_EQ(std::fflush(bad.get()), 0);
  const std::string good_name = good.path().string();
  const std::string bad_name = bad.path().string();
  const std::string missing = good_name + ".missing";
  const std::string destination = good_name + ".out";
  struct Case {
    std::vector<const char*> sources;
    MergeStep step;
    const char* file;
    int system_error;
  };
  const std::vector<Case> cases = {
      {{good_name.c_str(), missing.c_str()}, MergeStep::open_source, missing.c_str(), ENOENT},
      {{good_name.c_str(), bad_name.c_str()}, MergeStep::load_source, bad_name.c_str(), 0},
      {{destination.c_str()}, MergeStep::destination_is_source, destination.c_str(), 0},
  };
  for (const Case& c : cases) {
    std::remove(destination.c_str());
    const test::CapturedStream out;
    const test::CapturedStream err;
    const auto state = std::make_unique<MergeState>();
    state->console = Console{stdin, out.get(), err.get()};
    const std::optional<MergeFault> fault =
        merge_all(*state, c.sources, destination.c_str(), false);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->step, c.step);
    EXPECT_STREQ(fault->file, c.file);
    EXPECT_EQ(fault->system_error, c.system_error);
    EXPECT_EQ(err.text(), "");  // the caller words it
  }
  std::remove(destination.c_str());
}

// A destination that is a source and the tool's output too is refused as a
// source, the first thing checked.
TEST(MergeImages, ChecksTheSourcesBeforeTheToolsOwnOutput) {
  const test::CapturedStream console;
  const test::CapturedStream err;
  const build::Bytes image = build::image(0, std::vector<build::Bytes>{});
  ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), console.get()), image.size());
  ASSERT_EQ(std::fflush(console.get()), 0);
  const auto state = std::make_unique<MergeState>();
  state->console.out = console.get();
  state->console.err = err.get();
  const std::string name = console.path().string();
  const char* names[] = {name.c_str(), name.c_str()};

  EXPECT_EQ(merge_images(*state, names, true), MergeResult::failed);

  EXPECT_EQ(err.text(), "File " + name + " is also a source\n");
}

// The message goes to the very file named as the destination, and nothing
// of an image does.
TEST(MergeImages, RefusesADestinationThatIsItsOwnStandardOutputOrError) {
  const test::CapturedStream source;
  const build::Bytes image = build::image(0, std::vector<build::Bytes>{});
  ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), source.get()), image.size());
  ASSERT_EQ(std::fflush(source.get()), 0);
  for (const bool output : {true, false}) {
    const test::CapturedStream console;
    const test::CapturedStream other;
    const auto state = std::make_unique<MergeState>();
    state->console.out = output ? console.get() : other.get();
    state->console.err = output ? other.get() : console.get();
    const std::string source_name = source.path().string();
    const std::string destination = console.path().string();
    const char* names[] = {source_name.c_str(), destination.c_str()};

    EXPECT_EQ(merge_images(*state, names, true), MergeResult::failed);

    const std::string message =
        "File " + destination + " is also standard " + (output ? "output" : "error") + "\n";
    EXPECT_EQ(console.text(), output ? "" : message);
    EXPECT_EQ(other.text(), output ? message : "");
  }
}

}  // namespace
}  // namespace zdk
