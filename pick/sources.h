#pragma once

// zdkpick's sources, read once to judge them: each record is handed on as it
// is read, and only the damaged ones are kept, or every one where they are
// all to be listed. Their records are copied in a later read; each file's
// stamp, taken as it is first opened, tells whether it changed in between.

#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "image/image_format.h"
#include "inspect/inspector.h"
#include "platform/files.h"
#include "pick/selection.h"

namespace zdk::pick {

// What stopped a run, worded for the user (without the program's name).
struct PickFault {
  int status = STATUS_FAILED;
  std::string message;
};

// "NAME: TEXT", status 2.
PickFault failed(const std::string& name, const std::string& text);
// "NAME: WHAT: CAUSE", the cause that of the system error `code`; status 2.
PickFault failed_by_system(const std::string& name, const char* what, int code = errno);

// "-" names standard input, as a source.
inline bool is_standard_input(std::string_view name) { return name == "-"; }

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

// Reads the sources in order into `sources`, checking each by the merge's
// rule for a source without its limits on the records. With salvage, a
// source cut short gives the records before the cut, one whose header counts
// fewer records than it holds gives the whole records behind them, and one
// whose header counts none (the leftover of a merge that stopped) is not held
// to the profile of the others.
// Whether zdkpick takes a record that the inspector read: all but one that
// reading stopped at. A damaged one is one whose packed data do not decode:
// the decoder's reason tells why.
inline bool is_taken(const inspect::RecordReport& record) {
  return !record.problem || record.problem->fault == RecordFault::none;
}

// Each record taken is handed to `take` as it is read, with whether it is
// damaged.
using TakeRecord = std::function<void(const NumberedRecord& copy, bool damaged)>;
std::optional<PickFault> read_sources(std::span<const char* const> names, bool salvage,
                                      inspect::Buffers& buffers, Sources& sources,
                                      const TakeRecord& take);

// Opens a source again to copy its records: the same file, unchanged.
std::optional<PickFault> reopen_source(const Source& source, platform::FilePtr& stream);

// "NAME: changed while it was read", status 2.
PickFault source_changed(const Source& source);

// Whether the open source is still as it was read.
std::optional<PickFault> check_unchanged(const Source& source, std::FILE* stream);

}  // namespace zdk::pick
