#pragma once

// How every text report shows tracks: a line for each side (records, range,
// missing tracks, tracks held more than once and whether their copies are
// the same), a map of both sides folded to the width of the output, and the
// tracks to read again.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/wording.h"
#include "inspect/report.h"
#include "inspect/summary.h"

namespace zdk::render {

// The layout of a text report: the columns a line should fit in (a line that
// carries a name may be longer), and the tracks a side should have (0: up to
// its highest one).
struct TextLayout {
  unsigned width = 80;
  unsigned expected_tracks = 0;
};

using core::plural;
using core::ranges;

// The line broken after ", " or "; " where it would pass the width, each
// part behind the first indented by four spaces; with its line end.
std::string wrapped(const std::string& line, unsigned width);

// What a map shows: an image on its own marks every track with a damaged
// record '!'; images together mark '*' a track that has a sound copy beside
// a damaged one, which zdkpick can take, and '!' only one without.
enum class MapOf { image, images_together };

// The side lines and the map.
std::string sides_and_map(const inspect::TrackTally& tally, const TextLayout& layout,
                          MapOf map_of = MapOf::image);

// "  re-read: side 0 tracks 12-14, 37; side 1 track 3": the missing tracks
// and those whose every copy is damaged; empty when there are none.
std::string reread_line(const inspect::TrackTally& tally, const TextLayout& layout);

// "; 20 plain records carry no checksum", beside a verdict that finds no
// damage: nothing tells a changed byte in those; empty where all are packed.
std::string unchecked_plain_records(const inspect::ImageReport& report);

// "4 images: 2 sound, 1 damaged, 1 cannot be read, 0 zdkmerge would refuse;
// 3 tracks to read again", without a line end.
std::string summary_line(const inspect::CollectionSummary& summary);

}  // namespace zdk::render
