#pragma once

// One clean image from several reads of a disk, as a call: the sources read
// and judged, of every track the copy chosen, the copies left out that
// differ from the one kept, and the image written beside DEST (or, in a dry
// run, only what would be). The result comes back with its fault, if any, and
// with all that was found before it, which a face reports too.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/run.h"
#include "inspect/report.h"
#include "pick/selection.h"
#include "pick/sources.h"

namespace zdk::core {

struct PickOptions {
  pick::Choice choice;
  // The whole records of a source cut short, or behind the ones its header
  // counts, are taken.
  bool salvage = false;
  bool pack = false;     // each record stored packed where that is smaller
  bool dry_run = false;  // nothing written: the result tells what would be
  bool force = false;    // an existing DEST is replaced
  // Every record read is kept in the result, for a listing of them all;
  // else only the damaged ones, so that memory does not grow with a salvage.
  bool keep_every_record = false;
  // What a source "-" reads: null, the file named "-".
  std::FILE* standard_input = nullptr;
  // The streams that the face's output and messages go to, whose files DEST
  // may not be; null for none. Nothing is written to them.
  std::FILE* output = nullptr;
  std::FILE* error = nullptr;
};

class PickEvents : public RunEvents {
 public:
  // A source read and judged, in order. Progress tells the records read so
  // far, of all the sources, and the source they come from; a cancel is
  // asked between records and between the steps of the run.
  virtual void source_done(const pick::Source& /*source*/) {}
};

struct PickResult {
  std::string destination;  // as given
  bool dry_run = false;
  // The sources read, each with its tally and what it gave; where reading
  // stopped at one, it is the last.
  pick::Sources sources;
  // None where the run stopped before every source was read.
  std::optional<pick::Selection> selection;
  // The copies left out for another that differ from the copy kept, in read
  // order; empty where the copies were not compared.
  std::vector<pick::NumberedRecord> differing;
  // The tracks of the image written (with dry_run: that would be), each copy
  // told apart by its CRC-32 where a track is kept more than once.
  std::optional<inspect::TrackTally> result;
  // What was written to DEST, header included: none in a dry run.
  std::uint64_t records_written = 0;
  std::uint64_t bytes_written = 0;
  // Its step is one of "check destination", "read sources", "choose copies",
  // "compare copies" and "write destination".
  std::optional<Fault> fault;
};

// A fault leaves DEST as it was, and no file behind; so does a cancel.
// Calls may run on several threads at once.
PickResult pick_image(std::span<const std::string> sources, const std::string& destination,
                      const PickOptions& options, PickEvents& events);
PickResult pick_image(std::span<const std::string> sources, const std::string& destination,
                      const PickOptions& options);

}  // namespace zdk::core
