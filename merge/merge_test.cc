#include "merge/merge.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/captured_stream.h"
#include "tools/image_builder.h"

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
  EXPECT_EQ(merge_images(state, std::span(names, 0), false), STATUS_USAGE);
  EXPECT_EQ(merge_images(state, names, false), STATUS_USAGE);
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

    EXPECT_EQ(merge_images(*state, names, true), STATUS_FAILED);

    const std::string message =
        "File " + destination + " is also standard " + (output ? "output" : "error") + "\n";
    EXPECT_EQ(console.text(), output ? "" : message);
    EXPECT_EQ(other.text(), output ? message : "");
  }
}

}  // namespace
}  // namespace zdk
