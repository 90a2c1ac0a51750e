/*
 * Adds one image's report to the running counts, putting each image in exactly one of four
 * outcomes.
 */
#include "inspect/summary.h"

namespace zdk::inspect {

void CollectionSummary::add(const ImageReport& report, unsigned expected_tracks) {
  ++images;
  bytes += report.size.value_or(0);
  if (!report.readable) {
    ++unreadable;
    return;
  }
  for (unsigned side = 0; side < SIDES; ++side) {
    tracks_to_reread += summarize_side(report.tally, side, expected_tracks).to_reread().size();
  }
  // Damage is tested first, so an image both damaged and unmergeable counts only as damaged.
  if (report.damaged) {
    ++damaged;
  } else if (report.unmergeable) {
    ++refused;
  } else {
    ++sound;
  }
}

}  // namespace zdk::inspect
