#include "core/pick.h"

#include <new>
#include <utility>

#include "core/wording.h"
#include "pick/writer.h"
#include "platform/memory.h"

namespace zdk::core {
namespace {

using pick::Choice;
using pick::NumberedRecord;
using pick::Selection;
using pick::SourceRecord;

// "--side=1 --tracks=0-4,9" as the choice was given; empty for all tracks
// of both sides.
std::string filters_of(const Choice& choice) {
  std::string text;
  if (choice.side) text = "--side=" + std::to_string(*choice.side);
  if (choice.tracks == Choice::all_tracks()) return text;
  std::vector<unsigned> tracks;
  for (unsigned track = 0; track < TRACKS_PER_SIDE; ++track) {
    if (choice.tracks[track]) tracks.push_back(track);
  }
  std::string list = ranges(tracks);
  std::erase(list, ' ');
  return text + (text.empty() ? "" : " ") + "--tracks=" + list;
}

// A fault of the result as a whole, which no one file holds.
Fault result_fault(FaultCode code, const std::string& reason) {
  Fault fault = make_fault(code, reason);
  fault.reason = reason;
  return fault;
}

// An image of no record holds nothing of the disk: what left every record
// out is named.
Fault no_record_chosen(const Selection& selection, const Choice& choice) {
  const std::string filters = filters_of(choice);
  std::string why;
  if (!selection.lost.empty()) {
    why = "every copy of " + (filters.empty() ? "every track" : "the tracks of " + filters) +
          " is damaged, and --drop-damaged leaves them out";
  } else if (selection.records_read == 0) {
    why = "the sources hold no records";
  } else {
    why = filters + (choice.side && choice.tracks != Choice::all_tracks() ? " match" : " matches") +
          " none of the " + plural(selection.records_read, "record", "records") + " read";
  }
  return result_fault(FaultCode::refused, "no record is chosen: " + why);
}

// The chosen tracks that cannot be kept stop the run, unless they are to be
// dropped; so do a result of no record and one larger than an image can
// count.
std::optional<Fault> judge_selection(const Selection& selection, const Choice& choice) {
  if (!selection.lost.empty() && !choice.drop_damaged) {
    const pick::Track& first = selection.lost.front();
    std::string message = "side " + std::to_string(first.side) + " track " +
                          std::to_string(first.track) + ": every copy is damaged";
    if (selection.lost.size() > 1) {
      message += " (and " + std::to_string(selection.lost.size() - 1) + " more tracks)";
    }
    return result_fault(FaultCode::damaged, message + "; --drop-damaged leaves such tracks out");
  }
  if (selection.kept_count == 0) return no_record_chosen(selection, choice);
  if (selection.kept_count > MAX_IMAGE_TRACKS) {
    return result_fault(FaultCode::refused, std::to_string(selection.kept_count) +
                                                " records would be written, more than the " +
                                                std::to_string(MAX_IMAGE_TRACKS) +
                                                " that an image can count");
  }
  return std::nullopt;
}

// The result's tracks, and its copies of each, told apart by their checksums
// where a track is kept more than once. A copy's place is its source and its
// record there.
inspect::TrackTally tally_of(const Selection& selection,
                             const std::vector<std::optional<std::uint32_t>>& checksums) {
  inspect::TrackTally tally;
  for (std::size_t i = 0; i < selection.kept.size(); ++i) {
    const SourceRecord& record = selection.kept[i].record;
    tally.add(record.header, false,
              inspect::TrackCopy{
                  {record.source, record.index}, checksums[i], record.header.sector_count});
  }
  return tally;
}

// The face's cancel, asked at each step, and kept once given: the run then
// stops at the next step whatever the face answers after.
class Cancel {
 public:
  explicit Cancel(RunEvents& events) : events_(events) {}
  bool operator()() {
    given_ = given_ || events_.cancelled();
    return given_;
  }

 private:
  RunEvents& events_;
  bool given_ = false;
};

// Reads, chooses and writes, filling in the result as far as it gets;
// `step` names the step being done, which a fault stopped.
std::optional<Fault> read_choose_write(std::span<const std::string> names,
                                       const PickOptions& options, PickEvents& events,
                                       PickResult& result, const char*& step) {
  const std::string& destination = result.destination;
  step = "check destination";
  if (names.empty()) return result_fault(FaultCode::usage, "no source given");
  const pick::DestinationRule rule{.force = options.force,
                                   .standard_input = options.standard_input,
                                   .output = options.output,
                                   .error = options.error};
  if (std::optional<Fault> fault = pick::check_destination(destination, names, rule)) {
    return fault;
  }
  const platform::MallocPtr<inspect::Buffers> buffers =
      platform::allocate_checked<inspect::Buffers>();
  if (!buffers) return out_of_memory_fault();
  Cancel cancel(events);
  const auto cancelled = [&cancel] { return cancel(); };
  // The choice is made as the records are read, by track: only a listing of
  // them all keeps every record.
  step = "read sources";
  pick::Sources& sources = result.sources;
  sources.keep_every_record = options.keep_every_record;
  pick::Chooser chooser(options.choice);
  pick::ReadChoice reading{
      .salvage = options.salvage,
      .standard_input = options.standard_input,
      .take =
          [&](const NumberedRecord& copy, bool damaged) {
            chooser.add(copy, damaged);
            const pick::Source& source = sources.sources.back();
            events.progress({sources.records_read, 0, source.name});
          },
      .cancelled = cancelled,
      .source_done = [&](const pick::Source& source) { events.source_done(source); }};
  if (std::optional<Fault> fault = pick::read_sources(names, reading, *buffers, sources)) {
    return fault;
  }
  step = "check destination";
  if (std::optional<Fault> fault = pick::check_not_a_source(destination, sources)) return fault;
  step = "choose copies";
  const Selection& selection = result.selection.emplace(chooser.finish());
  if (std::optional<Fault> fault = judge_selection(selection, options.choice)) return fault;
  if (cancel()) return cancelled_fault();
  step = "compare copies";
  if (std::optional<Fault> fault = pick::find_differing_copies(sources, selection, options.salvage,
                                                               *buffers, result.differing)) {
    return fault;
  }
  if (cancel()) return cancelled_fault();
  // The copies of a track kept more than once are told apart as they are
  // copied; a dry run, which copies nothing, reads them for it.
  pick::Written written;
  step = options.dry_run ? "compare copies" : "write destination";
  if (options.dry_run) {
    if (std::optional<Fault> fault =
            pick::checksum_copies(sources, selection.kept, *buffers, written.checksums)) {
      return fault;
    }
  } else {
    const platform::MallocPtr<pick::PickWriter> state =
        platform::allocate_checked<pick::PickWriter>();
    if (!state) return out_of_memory_fault();
    const pick::WriteChoice write{
        .force = options.force, .pack = options.pack, .cancelled = cancelled};
    if (std::optional<Fault> fault =
            pick::write_image(*state, sources, selection.kept, destination, write, written)) {
      return fault;
    }
    result.records_written = written.records;
    result.bytes_written = written.bytes;
  }
  result.result = tally_of(selection, written.checksums);
  return std::nullopt;
}

// The temporary copies of sources that could not be read twice go once the
// run is done.
void let_go_of_copies(pick::Sources& sources) {
  for (pick::Source& source : sources.sources) source.spool.reset();
}

}  // namespace

PickResult pick_image(std::span<const std::string> sources, const std::string& destination,
                      const PickOptions& options, PickEvents& events) {
  PickResult result;
  result.destination = destination;
  result.dry_run = options.dry_run;
  const char* step = "";
  try {
    result.fault = read_choose_write(sources, options, events, result, step);
  } catch (const std::bad_alloc&) {
    result.fault = out_of_memory_fault();
  }
  if (result.fault) result.fault->step = step;
  let_go_of_copies(result.sources);
  return result;
}

PickResult pick_image(std::span<const std::string> sources, const std::string& destination,
                      const PickOptions& options) {
  PickEvents nothing_told;
  return pick_image(sources, destination, options, nothing_told);
}

}  // namespace zdk::core
