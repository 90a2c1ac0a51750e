#pragma once

// The merge driver: creates the destination image, copies every track record of
// every source into it in order, tallies the tracks of each disk side and writes
// the final header.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "image/image_format.h"
#include "merge/console.h"
#include "merge/destination.h"
#include "merge/merge_fault.h"
#include "merge/record_copier.h"
#include "merge/track_stats.h"
#include "platform/files.h"

namespace zdk {

// Completes the summary line that the caller began.
void stats_print(const TrackStats& stats, std::FILE* out);

// Everything one merge run works with.
struct MergeState {
  Console console;
  Destination destination;
  TrackStats dest_stats;
  TrackStats source_stats;
  std::uint8_t merge_profile = 0;
  bool first_source = false;
  bool verbose = false;
  // The record path, with its buffers.
  RecordCopier copier;
};

// How a run of merge_images ended; the program makes its exit status of it.
enum class MergeResult {
  merged,         // every source copied and the final header written
  too_few_names,  // fewer than two names: nothing done, nothing printed
  failed,         // stopped by a fault, whose message was printed
};

// Merges names[0 .. n-2] into names[n-1]. The destination is closed in every
// case; after a failure a new one holds what was written so far, and one
// that overwrite was to replace is left as it was.
MergeResult merge_images(MergeState& state, std::span<const char* const> names, bool overwrite);

// The same as merge_images, giving the fault instead of printing it.
std::optional<MergeFault> merge_all(MergeState& state, std::span<const char* const> sources,
                                    const char* destination, bool overwrite);

}  // namespace zdk
