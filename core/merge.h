#pragma once

// The merge as an operation of the core: every track record of every source
// copied, in order, into one destination image, told to a face as it goes
// and given back as a result that carries its fault.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/run.h"
#include "image/image_format.h"
#include "merge/face_streams.h"
#include "merge/track_stats.h"

namespace zdk::core {

struct MergeOptions {
  // An existing destination is replaced (zdkmerge -o): a regular file by a
  // whole image written beside it, which takes its name only once complete.
  bool overwrite = false;
  // The face's own output and error streams, which the destination may not
  // be (FaultCode::refused); nothing is written to them here.
  FaceStreams face_streams;
};

// What a face is told while a merge goes on, in this order: the destination
// made, then for each source its start, each record's header as read and
// the source done, then the destination done. progress() follows every
// record copied (done: the records written so far; total 0, as it is not
// known before every source is read; file: the source); cancelled() is asked
// before each source and each record and before the destination is
// finished. Every name is as the caller gave it.
class MergeEvents : public RunEvents {
 public:
  // Open, with its provisional header; the sources are read next.
  virtual void destination_made(std::string_view /*destination*/) {}
  // Before it is opened.
  virtual void source_started(std::string_view /*source*/) {}
  // A record's header as the source holds it, before anything of it is
  // checked: its size may be out of range.
  virtual void record_read(const TrackRecordHeader& /*stored*/) {}
  // Every record of the source copied: its tally.
  virtual void source_done(std::string_view /*source*/, const TrackStats& /*copied*/) {}
  // Its final header written and the file committed: the tally of what it
  // holds.
  virtual void destination_done(std::string_view /*destination*/, const TrackStats& /*written*/) {}
};

// A source as the run found it.
struct MergedSource {
  std::string name;                      // as given
  std::optional<std::uint32_t> records;  // as its header counts, where the run read one
  std::optional<TrackStats> copied;      // where every record of it was copied
};

// How a merge ended. Every source given is listed, in order, those the run
// did not reach with neither records nor tally. `destination` tallies the
// records written, also where the run stopped; `merged` is true, and `fault`
// empty, only where the destination was committed whole.
//
// The fault's code: exists (the destination exists, without overwrite),
// cannot_open (a source that cannot be opened or read), damaged (a source
// refused by its header or its records), refused (a source of another kind,
// too many tracks in all, or a destination that is a source or a face's
// stream), failed (the destination could not be made or written), cancelled,
// out_of_memory (which has no message: making one might need memory too).
// Its message is the line zdkmerge prints, without the line end; a name in it is as given, which a
// face that writes to a terminal shows as it shows every name there. Its step names the step that
// failed (as MergeStep does: "open_source", "write_record", ...).
//
// The destination is closed in every case. After a fault a new one keeps
// what was written, and one that overwrite was to replace is left as it was;
// after a cancel a new one is removed too.
struct MergeResult {
  std::vector<MergedSource> sources;
  TrackStats destination;
  bool merged = false;
  std::optional<Fault> fault;
};

// Merges the sources, in order, into the destination. No source: a fault of
// FaultCode::usage, and nothing touched. Runs may go on in several threads
// at once, each with its own names and events.
MergeResult merge(std::span<const char* const> sources, const char* destination,
                  const MergeOptions& options, MergeEvents& events);

// A merge fault's message in fault.message's words, with the file it names
// as `shown_file`: for a face that shows names in a form of its own (a
// terminal's, with '?' for each control character).
std::string merge_fault_message(const Fault& fault, std::string_view shown_file);

}  // namespace zdk::core
