#pragma once

// The counts at the end of zdkinfo --each: how the images judged on their own
// came out, and how many of their tracks are to be read again.

#include <cstdint>

#include "inspect/report.h"

namespace zdk::inspect {

// Each image counts in one of sound (zdkmerge would merge it), damaged,
// unreadable and refused (sound, but zdkmerge would refuse it).
struct CollectionSummary {
  unsigned images = 0;
  unsigned sound = 0;
  unsigned damaged = 0;
  unsigned unreadable = 0;
  unsigned refused = 0;
  std::uint64_t tracks_to_reread = 0;  // of the images that could be read
  std::uint64_t bytes = 0;             // the images' sizes, where known

  // expected_tracks as for summarize_side.
  void add(const ImageReport& report, unsigned expected_tracks);
};

}  // namespace zdk::inspect
