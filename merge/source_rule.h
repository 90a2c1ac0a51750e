#pragma once

// Whether a source may join a merge: the merge's rules for a source, stated
// once, in the order in which the merge applies them. zdkmerge follows them;
// zdkinfo tells with them what zdkmerge would do.

#include <cstdint>
#include <optional>

#include "image/image_format.h"

namespace zdk {

enum class SourceVerdict {
  accepted,
  header_refused,    // short, not an image, another version, or unreadable
  too_many_records,  // the header counts more than MAX_SOURCE_TRACKS
  profile_differs,   // from the first source's
  variant_refused,   // not IMAGE_VARIANT
  total_too_large,   // the merge would hold more than MAX_IMAGE_TRACKS records
};

// What a merge holds before its next source.
struct MergeSoFar {
  std::optional<std::uint8_t> first_profile;  // none before the first source
  unsigned records = 0;
};

// Which limits on the number of records apply: a merge's (MAX_SOURCE_TRACKS
// a source, MAX_IMAGE_TRACKS in all), or none, for a tool that writes only
// some of the records it reads and judges the count of what it writes.
enum class RecordLimits { merge, none };

// `fault` is what reading the source's header found; the header's fields
// count only where the fault leaves them readable.
SourceVerdict judge_source(HeaderFault fault, const ImageHeader& header, const MergeSoFar& so_far,
                           RecordLimits limits = RecordLimits::merge);

}  // namespace zdk
