#pragma once

// How every JSON report shows a tally of tracks: an array of the two sides,
// each with its records, range, missing and repeated tracks.

#include <nlohmann/json.hpp>

#include "inspect/report.h"

namespace zdk::render {

// expected_tracks 0: a side should have the tracks up to its highest one.
nlohmann::ordered_json sides_json(const inspect::TrackTally& tally, unsigned expected_tracks);

}  // namespace zdk::render
