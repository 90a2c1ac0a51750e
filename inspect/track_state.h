#pragma once

// The one rule of what a track is in a tally, as every map shows it: the
// text report's map, the page's and what the library gives.

#include <string_view>

#include "inspect/report.h"

namespace zdk::inspect {

enum class TrackState {
  missing,      // no record of it
  present,      // one sound copy
  damaged,      // a damaged copy, and no sound one to take where images are together
  recoverable,  // images together: a damaged copy beside a sound one, which zdkpick takes
  identical,    // exactly two copies, the same
  differ,       // two copies that differ, or whose data are not known
  many,         // more than two copies
};

// together: the tally is of images together, where a sound copy makes a
// damaged one good.
TrackState track_state(const TrackTally& tally, unsigned side, unsigned track, bool together);

// "missing", "present", "damaged", "recoverable", "identical", "differ", "many".
std::string_view track_state_name(TrackState state);

}  // namespace zdk::inspect
