#pragma once

// What stopped a merge, as a value: the step, the file it worked on and the
// cause. fault_message words it, from one table.

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace zdk {

// The step at which a merge stopped; each has its message.
enum class MergeStep {
  destination_exists,     // without overwrite, the destination is there already
  destination_is_source,  // the destination is one of the sources
  destination_is_output,  // ... or the file that standard output goes to
  destination_is_error,   // ... or standard error
  create_destination,
  write_header,  // the provisional or the final header, or putting it on the disk
  open_source,
  load_source,      // the source's header is short, refused or unreadable
  incompatible,     // its profile or variant
  too_many_tracks,  // more than an image can count, in all
  read_record,
  record_size,    // outside 16 to TRACK_BUFFER_SIZE
  unpack_record,  // a packed record that does not decode
  write_record,
  cancelled,  // the caller asked the merge to stop
};

// What stopped a merge: the step, the file it worked on, and the cause: the
// system error (errno) of the call that failed, or a reason of the tool's.
struct MergeFault {
  MergeStep step = MergeStep::create_destination;
  const char* file = "";
  int system_error = 0;
  std::string reason;  // when there is no system error behind it
};

using MergeOutcome = std::optional<MergeFault>;  // none: the step succeeded

inline MergeFault fault(MergeStep step, const char* file, std::string reason = {}) {
  return MergeFault{step, file, 0, std::move(reason)};
}

// A fault whose cause is the system error of the call that just failed.
inline MergeFault system_fault(MergeStep step, const char* file) {
  return MergeFault{step, file, errno, {}};
}

// The fault's message in the words zdkmerge always used, without the line
// end that it prints behind it. A message that names a file names the
// destination, which is then the fault's file: as `shown_file`, the form in
// which the caller shows it.
std::string fault_message(const MergeFault& fault, std::string_view shown_file);
std::string fault_message(const MergeFault& fault);

// The step's name, as it is spelled here ("open_source"), and the step of a
// name; none for a name of no step.
const char* step_name(MergeStep step);
std::optional<MergeStep> step_named(std::string_view name);

}  // namespace zdk
