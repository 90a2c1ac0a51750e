/*
 * Checks the wording of the merge's lines and banner by calling the event methods by hand, with
 * headers made up in memory. Two helpers gather whatever the lines hand to their callback into one
 * string, in order. The tests compare that string whole, so a missing, extra or reordered line
 * fails.
 */
#include "render/merge_text.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/image_builder.h"

namespace zdk::render {
namespace {

// An empty list gives the tally just as stats_reset leaves it, which is how the source without
// records is told.
TrackStats tally_of(const std::vector<TrackRecordHeader>& headers) {
  TrackStats stats;
  stats_reset(stats);
  for (const TrackRecordHeader& header : headers) stats_add(stats, header);
  return stats;
}

// A merge of two sources told to the lines, as the merge tells it.
std::string lines_of(bool names_on_terminal, bool verbose) {
  std::string text;
  MergeLines lines([&text](const std::string& line) { text += line; }, names_on_terminal, verbose);
  TrackRecordHeader first = build::track_header(3, 0);
  first.record_size = 4624;
  // Goes only into the destination's tally, never to record_read, so its 18 sectors show in no
  // expected line.
  const TrackRecordHeader second = build::track_header(12, 1, 18);
  lines.destination_made("out.zdk");
  lines.source_started("a\x1b.zdk");
  lines.record_read(first);
  lines.source_done("a\x1b.zdk", tally_of({first}));
  lines.source_started("empty.zdk");
  lines.source_done("empty.zdk", tally_of({}));
  lines.destination_done("out.zdk", tally_of({first, second}));
  return text;
}

TEST(MergeLines, TellEachSourceAndTheDestinationAsZdkmergeDoes) {
  EXPECT_EQ(lines_of(false, false),
            "Reading source images ...\n"
            "Source: 'a\x1b.zdk' Side 0: 3 - 3  Total tracks: 1\n"
            "Source: 'empty.zdk' Total tracks: 0\n"
            "Destination: 'out.zdk' Side 0: 3 - 3  Side 1: 12 - 12  Total tracks: 2\n");
  // On a terminal the escape byte in the name shows as '?'; above, it passes through raw.
  EXPECT_EQ(lines_of(true, true),
            "Reading source images ...\n"
            "Reading file:'a?.zdk'\n"
            "Track  3, side: 0, sectors:  9, size: 4624\n"
            "Source: 'a?.zdk' Side 0: 3 - 3  Total tracks: 1\n"
            "Reading file:'empty.zdk'\n"
            "Source: 'empty.zdk' Total tracks: 0\n"
            "Destination: 'out.zdk' Side 0: 3 - 3  Side 1: 12 - 12  Total tracks: 2\n");
}

// The line of one source whose records tallied so.
std::string source_line(const TrackStats& stats) {
  std::string text;
  MergeLines([&text](const std::string& line) { text += line; }, false, false)
      .source_done("a", stats);
  return text;
}

TEST(MergeLines, TallyEachSideThatHasTracks) {
  TrackStats stats;
  stats_reset(stats);
  EXPECT_EQ(source_line(stats), "Source: 'a' Total tracks: 0\n");
  stats_add(stats, build::track_header(40, 1));
  EXPECT_EQ(source_line(stats), "Source: 'a' Side 1: 40 - 40  Total tracks: 1\n");
  // The tally carries on from the header added above. Track 3 comes twice and counts twice: 1 + 4
  // + 1 = 6 records, while side 0 spans 3 to 127.
  for (unsigned track : {7u, 3u, 127u, 3u}) stats_add(stats, build::track_header(track, 0));
  stats_add(stats, build::track_header(0, 1));
  EXPECT_EQ(source_line(stats), "Source: 'a' Side 0: 3 - 127  Side 1: 0 - 40  Total tracks: 6\n");
}

TEST(MergeBanner, NamesTheVersion) {
  EXPECT_EQ(std::string(ZDK_MERGE_BANNER("1.2.3")), "Varno ZDK merger 1.2.3\n\n");
}

}  // namespace
}  // namespace zdk::render
