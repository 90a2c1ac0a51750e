#pragma once

// The tally of a merge's track records, each disk side apart.

#include <array>
#include <cstdint>

#include "image/image_format.h"

namespace zdk {

// Tally of track records per disk side. A side without records has
// lowest_track 255 and highest_track 0.
struct TrackStats {
  std::array<std::uint32_t, SIDES> lowest_track{};
  std::array<std::uint32_t, SIDES> highest_track{};
  std::array<std::uint32_t, SIDES> side_tracks{};
  std::uint32_t total_tracks = 0;
};

void stats_reset(TrackStats& stats);
void stats_add(TrackStats& stats, const TrackRecordHeader& header);

}  // namespace zdk
