#pragma once

// The merge's destination: created anew, or with overwrite opened without
// truncation and checked, and an existing regular file replaced only by a
// whole merge written beside it; at the end put on the disk and closed.

#include <span>

#include "merge/merge.h"
#include "merge/merge_fault.h"

namespace zdk {

// Opens the destination into state.destination and writes its provisional
// header.
MergeOutcome create_destination(MergeState& state, std::span<const char* const> sources,
                                bool overwrite);

// Closes the destination, every byte of it flushed; a replacement is first
// put on the disk and then renamed over the file it replaces, or with
// `replace` false given its name only where no file has it (else EEXIST).
// False with errno set.
bool close_destination(MergeState& state, bool replace = true);

}  // namespace zdk
