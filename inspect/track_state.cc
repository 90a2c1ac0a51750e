/*
 * Reduces one track's counts in a tally to a single state, testing for no record first, then for
 * damage, then by the number of copies.
 */
#include "inspect/track_state.h"

namespace zdk::inspect {

TrackState track_state(const TrackTally& tally, unsigned side, unsigned track, bool together) {
  if (tally.records[side][track] == 0) return TrackState::missing;
  // Damage outranks the count: three records with one damaged give damaged or recoverable, not
  // many.
  if (tally.damaged[side][track]) {
    return together && tally.recoverable(side, track) ? TrackState::recoverable
                                                      : TrackState::damaged;
  }
  switch (tally.records[side][track]) {
    case 1:
      return TrackState::present;
    case 2: {
      // The size check guards both indexes, and same_as is false where either CRC-32 is unknown,
      // so such a pair is differ.
      const std::vector<TrackCopy>& copies = tally.copies[side][track];
      const bool same = tally.has_copies && copies.size() == 2 && copies[0].same_as(copies[1]);
      return same ? TrackState::identical : TrackState::differ;
    }
    default:
      return TrackState::many;
  }
}

std::string_view track_state_name(TrackState state) {
  switch (state) {
    case TrackState::missing:
      return "missing";
    case TrackState::present:
      return "present";
    case TrackState::damaged:
      return "damaged";
    case TrackState::recoverable:
      return "recoverable";
    case TrackState::identical:
      return "identical";
    case TrackState::differ:
      return "differ";
    case TrackState::many:
      break;
  }
  return "many";
}

}  // namespace zdk::inspect
