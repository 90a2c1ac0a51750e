#pragma once

// How every report shows a tally of tracks as text: a line for each side
// (records, range, missing and repeated tracks) and a map of both sides.

#include <string>

#include "inspect/report.h"

namespace zdk::render {

// expected_tracks 0: a side should have the tracks up to its highest one.
std::string sides_and_map(const inspect::TrackTally& tally, unsigned expected_tracks);

}  // namespace zdk::render
