#pragma once

// How every JSON report shows a tally of tracks: an array of the two sides,
// each with its records, range, missing and repeated tracks.

#include <nlohmann/json.hpp>
#include <optional>

#include "inspect/report.h"

namespace zdk::render {

// expected_tracks 0: a side should have the tracks up to its highest one.
// `image`: the copies of a tally of one image belong to the image of that
// index among those reported.
nlohmann::ordered_json sides_json(const inspect::TrackTally& tally, unsigned expected_tracks,
                                  std::optional<unsigned> image = std::nullopt);

}  // namespace zdk::render
