#include "merge/merge.h"

#include <cstdio>
#include <string>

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

}  // namespace
}  // namespace zdk
