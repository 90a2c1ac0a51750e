/*
 * Checks the track tally, the wording of faults, and the faults that merge_images gives when it
 * refuses or fails. The tally and wording tests work on values alone; the merge tests write small
 * images into captured streams and pass the paths of those streams as file names. The merge
 * reopens these files by name, so what a test writes is flushed first. Each merge gets a
 * MergeState of its own, and its result is judged by the fault returned and by what reached the
 * face's streams.
 */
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

// Each side's lowest track starts at 255 so that the first smaller number replaces it; a side
// still at 255 here has had no track.
TEST(TrackStats, TalliesEachSideApart) {
  TrackStats stats;
  stats_reset(stats);
  EXPECT_EQ(stats.total_tracks, 0u);
  EXPECT_EQ(stats.lowest_track[0], 255u);
  EXPECT_EQ(stats.lowest_track[1], 255u);
  stats_add(stats, build::track_header(40, 1));
  EXPECT_EQ(stats.lowest_track[1], 40u);
  EXPECT_EQ(stats.highest_track[1], 40u);
  EXPECT_EQ(stats.lowest_track[0], 255u);
  // Track 3 comes twice and counts twice: side 0 ends with 4 tracks, its lowest going from 7 to 3
  // and its highest from 7 to 127.
  for (unsigned track : {7u, 3u, 127u, 3u}) stats_add(stats, build::track_header(track, 0));
  // Track 0 lowers side 1 from 40 to 0 and leaves its highest at 40; the total is then 4 + 2 = 6.
  stats_add(stats, build::track_header(0, 1));
  EXPECT_EQ(stats.lowest_track[0], 3u);
  EXPECT_EQ(stats.highest_track[0], 127u);
  EXPECT_EQ(stats.lowest_track[1], 0u);
  EXPECT_EQ(stats.highest_track[1], 40u);
  EXPECT_EQ(stats.side_tracks[0], 4u);
  EXPECT_EQ(stats.side_tracks[1], 2u);
  EXPECT_EQ(stats.total_tracks, 6u);
  // The driver resets the same source tally before each source, so a reset must also clear counts
  // already made.
  stats_reset(stats);
  EXPECT_EQ(stats.total_tracks, 0u);
  EXPECT_EQ(stats.side_tracks[0], 0u);
}

// Sets the cause directly: fault() fixes the system error at 0, and system_fault() takes whatever
// errno holds at the time.
MergeFault with_cause(MergeStep step, const char* file, int system_error = 0,
                      const char* reason = "") {
  return MergeFault{step, file, system_error, reason};
}

TEST(FaultMessage, WordsEveryStepAsTheToolAlwaysHas) {
  struct Case {
    MergeFault fault;
    std::string message;
  };
  // One case for each step, as a step without a row in the wording table would be told in the
  // words of its last row. A report takes its cause from the system error if that is not 0, else
  // from the reason. The text for create_destination has a line end of its own, so its colon and
  // cause come on the next line.
  const std::vector<Case> cases = {
      {with_cause(MergeStep::destination_exists, "out.zdk"), "File out.zdk already exists"},
      {with_cause(MergeStep::destination_is_source, "out.zdk"), "File out.zdk is also a source"},
      {with_cause(MergeStep::destination_is_output, "out.zdk"),
       "File out.zdk is also standard output"},
      {with_cause(MergeStep::destination_is_error, "out.zdk"),
       "File out.zdk is also standard error"},
      {with_cause(MergeStep::create_destination, "out.zdk", EACCES),
       "Create error\n: " + std::string(std::strerror(EACCES))},
      {with_cause(MergeStep::write_header, "out.zdk", ENOSPC),
       "Write error: " + std::string(std::strerror(ENOSPC))},
      {with_cause(MergeStep::open_source, "a.zdk", ENOENT),
       "Open error: " + std::string(std::strerror(ENOENT))},
      {with_cause(MergeStep::load_source, "a.zdk", 0, "not an image (bad magic)"),
       "Zdk Load error: not an image (bad magic)"},
      {with_cause(MergeStep::incompatible, "a.zdk"), "Incompatible image"},
      {with_cause(MergeStep::too_many_tracks, "a.zdk"), "Too many tracks for one image"},
      {with_cause(MergeStep::read_record, "a.zdk", 0, "unexpected end of file"),
       "Read track error: unexpected end of file"},
      {with_cause(MergeStep::record_size, "a.zdk"), "Invalid track size"},
      {with_cause(MergeStep::unpack_record, "a.zdk"), "Compressed track error"},
      {with_cause(MergeStep::write_record, "out.zdk", EIO),
       "write error: " + std::string(std::strerror(EIO))},
      {with_cause(MergeStep::cancelled, "a.zdk"), "Merge cancelled"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fault_message(c.fault), c.message);
    // Each step's name leads back to it.
    EXPECT_EQ(step_named(step_name(c.fault.step)), c.fault.step) << step_name(c.fault.step);
  }
  // An unknown name gives none; there is no falling back to the last row, as there is for an
  // unknown step.
  EXPECT_EQ(step_named("no_such_step"), std::nullopt);
}

// The name in a message is the caller's form of the destination's.
TEST(FaultMessage, NamesTheFileAsTheCallerShowsIt) {
  const MergeFault exists = with_cause(MergeStep::destination_exists, "a\nb.zdk");
  EXPECT_EQ(fault_message(exists), "File a\nb.zdk already exists");
  EXPECT_EQ(fault_message(exists, "a?b.zdk"), "File a?b.zdk already exists");
  const MergeFault write = with_cause(MergeStep::write_record, "a\nb.zdk", EIO);
  // A write fault is a report, whose message names no file, so the shown form changes nothing.
  EXPECT_EQ(fault_message(write, "a?b.zdk"), fault_message(write));
}

// The driver gives what failed, and where, as a value, and prints nothing.
TEST(MergeImages, GivesTheStepAndTheFileThatFailed) {
  const test::CapturedStream good;
  const build::Bytes image = build::image(0, std::vector<build::Bytes>{build::plain_record(
                                                 build::track_header(1, 0), build::Bytes(40, 7))});
  ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), good.get()), image.size());
  ASSERT_EQ(std::fflush(good.get()), 0);
  const test::CapturedStream bad;
  std::fputs("not an image at all", bad.get());
  ASSERT_EQ(std::fflush(bad.get()), 0);
  // The cases and the faults hold bare pointers into these strings, which must therefore outlive
  // the loop.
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
  // The first two cases fail at their second source, after the good one was copied. In the third,
  // the source does not exist until the merge creates the destination under that name; opening it
  // then finds the file being written.
  const std::vector<Case> cases = {
      {{good_name.c_str(), missing.c_str()}, MergeStep::open_source, missing.c_str(), ENOENT},
      {{good_name.c_str(), bad_name.c_str()}, MergeStep::load_source, bad_name.c_str(), 0},
      {{destination.c_str()}, MergeStep::destination_is_source, destination.c_str(), 0},
  };
  for (const Case& c : cases) {
    // A failed merge leaves its new destination on the disk, and without overwrite the next round
    // would stop at that file instead of at the step it expects.
    std::remove(destination.c_str());
    const test::CapturedStream out;
    const test::CapturedStream err;
    const auto state = std::make_unique<MergeState>();
    // The base class ignores every event and never asks to cancel.
    MergeEvents events;
    const std::optional<MergeFault> fault =
        merge_images(*state, c.sources, destination.c_str(),
                     {.overwrite = false, .face_streams = {out.get(), err.get()}}, events);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->step, c.step);
    EXPECT_STREQ(fault->file, c.file);
    EXPECT_EQ(fault->system_error, c.system_error);
    // The merge closes its destination after a fault too.
    EXPECT_EQ(state->destination.stream(), nullptr);
    EXPECT_EQ(out.text(), "");  // the caller tells it
    EXPECT_EQ(err.text(), "");
  }
  std::remove(destination.c_str());
}

// A destination that is a source and the face's output too is refused as a
// source, the first thing checked.
TEST(MergeImages, ChecksTheSourcesBeforeTheFacesStreams) {
  const test::CapturedStream face;
  const build::Bytes image = build::image(0, std::vector<build::Bytes>{});
  ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), face.get()), image.size());
  ASSERT_EQ(std::fflush(face.get()), 0);
  const auto state = std::make_unique<MergeState>();
  const std::string name = face.path().string();
  const char* sources[] = {name.c_str()};
  MergeEvents events;

  // Overwrite is needed here: the file exists, and only open_to_overwrite is given the sources and
  // the face's streams to compare with.
  const MergeOutcome failed =
      merge_images(*state, sources, name.c_str(),
                   {.overwrite = true, .face_streams = {face.get(), face.get()}}, events);

  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->step, MergeStep::destination_is_source);
}

// Nothing of an image goes to the very file that a face's stream writes to.
TEST(MergeImages, RefusesADestinationThatIsAFacesOutputOrError) {
  const test::CapturedStream source;
  const build::Bytes image = build::image(0, std::vector<build::Bytes>{});
  ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), source.get()), image.size());
  ASSERT_EQ(std::fflush(source.get()), 0);
  for (const bool output : {true, false}) {
    const test::CapturedStream face;
    const test::CapturedStream other;
    const auto state = std::make_unique<MergeState>();
    // The destination is standard output in the first round and standard error in the second; the
    // other slot holds an unrelated file, so that mixing up the two would give the wrong step.
    const FaceStreams streams{output ? face.get() : other.get(), output ? other.get() : face.get()};
    const std::string source_name = source.path().string();
    const std::string destination = face.path().string();
    const char* sources[] = {source_name.c_str()};
    MergeEvents events;

    const MergeOutcome failed = merge_images(*state, sources, destination.c_str(),
                                             {.overwrite = true, .face_streams = streams}, events);

    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->step,
              output ? MergeStep::destination_is_output : MergeStep::destination_is_error);
    EXPECT_STREQ(failed->file, destination.c_str());
    // Still empty, so the refusal came before the provisional header was written.
    EXPECT_EQ(face.text(), "");
    EXPECT_EQ(other.text(), "");
  }
}

}  // namespace
}  // namespace zdk
