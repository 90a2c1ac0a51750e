#include "merge/source_rule.h"

namespace zdk {

SourceVerdict judge_source(HeaderFault fault, const ImageHeader& header, const MergeSoFar& so_far,
                           RecordLimits limits) {
  const bool merge_limits = limits == RecordLimits::merge;
  if (fault == HeaderFault::too_many_tracks && merge_limits) {
    return SourceVerdict::too_many_records;
  }
  if (fault != HeaderFault::none && fault != HeaderFault::too_many_tracks) {
    return SourceVerdict::header_refused;
  }
  // The first source sets the profile that the others must carry.
  if (so_far.first_profile && header.profile != *so_far.first_profile) {
    return SourceVerdict::profile_differs;
  }
  if (header.variant != IMAGE_VARIANT) return SourceVerdict::variant_refused;
  // The destination's track_count is one byte; a larger total cannot be stored.
  if (merge_limits && so_far.records + header.track_count > MAX_IMAGE_TRACKS) {
    return SourceVerdict::total_too_large;
  }
  return SourceVerdict::accepted;
}

}  // namespace zdk
