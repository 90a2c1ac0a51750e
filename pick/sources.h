#pragma once

// zdkpick's sources, read once to judge them: each record is handed on as it
// is read, and only the damaged ones are kept, or every one where they are
// all to be listed. Their records are copied in a later read; each file's
// stamp, taken as it is first opened, tells whether it changed in between.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_format.h"
#include "inspect/inspector.h"
#include "pick/selection.h"
#include "platform/fault.h"
#include "platform/files.h"

namespace zdk::pick {

// "NAME: REASON", the tool's own reason, of the file NAME.
Fault fault_of(FaultCode code, const std::string& name, const std::string& reason);
// "NAME: WHAT: CAUSE", the cause that of the system error `error`.
Fault system_fault(FaultCode code, const std::string& name, const char* what, int error = errno);

// Whether a source name reads `standard_input`: "-", where there is one.
inline bool reads_standard_input(std::string_view name, std::FILE* standard_input) {
  return standard_input != nullptr && name == "-";
}

// A damaged record, and why. Only the records that a header counts can be
// damaged (a salvage takes only sound ones behind them): a source has no more
// than an image can count.
struct Problem {
  NumberedRecord copy;
  std::string text;
};

struct Source {
  std::string name;  // as given
  platform::FileStamp stamp;
  // A copy of a source that is not a regular file, which cannot be read twice.
  platform::FilePtr spool;
  std::uint64_t size = 0;
  ImageHeader header;
  std::size_t first = 0;  // the number of its first record, in read order
  unsigned records = 0;   // taken from it
  unsigned salvaged = 0;  // behind the records that its header counts
  // With salvage, what stopped the reading of a source that is cut short.
  std::optional<std::string> cut_short;
  // A stream that went on past MAX_IMAGE_SIZE bytes, and was read no further.
  bool goes_on = false;
  // Its records by track, counted without their copies.
  inspect::TrackTally tally;
};

struct Sources {
  std::vector<Source> sources;
  std::size_t records_read = 0;
  // Every record, in read order, only where they are all to be listed: a
  // salvage takes any number. In blocks, not one array, so that each new one
  // costs its own bytes, with no copy of them all as they grow.
  bool keep_every_record = false;
  std::deque<SourceRecord> records;
  std::vector<Problem> problems;  // in read order
  std::uint8_t profile = 0;       // the result's: the first source's
  bool profile_set = false;

  // The problem of the record numbered `number`; none for one that is sound.
  const std::string* problem_of(std::size_t number) const;
};

// Whether zdkpick takes a record that the inspector read: all but one that
// reading stopped at. A damaged one is one whose packed data do not decode:
// the decoder's reason tells why.
inline bool is_taken(const inspect::RecordReport& record) {
  return !record.problem || record.problem->fault == RecordFault::none;
}

// Each record taken is handed to `take` as it is read, with whether it is
// damaged.
using TakeRecord = std::function<void(const NumberedRecord& copy, bool damaged)>;

struct ReadChoice {
  bool salvage = false;
  std::FILE* standard_input = nullptr;  // what "-" reads; null: the file named "-"
  TakeRecord take;
  // Asked before each source and each record: true stops the reading, with
  // the fault of a cancelled run.
  std::function<bool()> cancelled = [] { return false; };
  // Told of each source once it is read and judged.
  std::function<void(const Source&)> source_done = [](const Source&) {};
};

// Reads the sources in order into `sources`, checking each by the merge's
// rule for a source without its limits on the records. With salvage, a
// source cut short gives the records before the cut, one whose header counts
// fewer records than it holds gives the whole records behind them, and one
// whose header counts none (the leftover of a merge that stopped) is not held
// to the profile of the others.
std::optional<Fault> read_sources(std::span<const std::string> names, const ReadChoice& choice,
                                  inspect::Buffers& buffers, Sources& sources);

// Opens a source again to copy its records: the same file, unchanged.
std::optional<Fault> reopen_source(const Source& source, platform::FilePtr& stream);

// "NAME: changed while it was read".
Fault source_changed(const Source& source);
// "NAME: read failed: CAUSE", the cause that of the system error `error`.
Fault read_failed(const Source& source, int error = errno);

// Whether the open source is still as it was read.
std::optional<Fault> check_unchanged(const Source& source, std::FILE* stream);

}  // namespace zdk::pick
