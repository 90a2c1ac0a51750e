#include "render/pick_report.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "platform/names.h"
#include "platform/output.h"
#include "render/record_json.h"
#include "render/side_json.h"
#include "render/track_text.h"

namespace zdk::render {
namespace {

using json = nlohmann::ordered_json;
using pick::Fate;
using pick::NumberedRecord;
using pick::Problem;
using pick::Source;
using pick::SourceRecord;
using pick::Sources;
using pick::Track;
using pick::track_of;

// A run as the report reads it.
struct PickReport {
  const Sources& sources;
  const pick::Selection* selection;  // none when reading stopped
  // The copies left out for another that differ from the copy kept.
  const std::vector<NumberedRecord>& differing;
  const std::string& destination;
  // The tracks of the image written (or, with dry-run, that would be).
  const std::optional<inspect::TrackTally>& result;
  const std::optional<Fault>& fault;  // what stopped the run
  bool verbose = false;               // a line for every record, in read order
  bool dry_run = false;               // nothing written: the result is what would be
};

PickReport report_of(const core::PickResult& run, bool verbose) {
  return {run.sources,   run.selection ? &*run.selection : nullptr,
          run.differing, run.destination,
          run.result,    run.fault,
          verbose,       run.dry_run};
}

// Where the text goes, a line or a part of one at a time: a stream, or a
// string.
using Put = std::function<void(std::string_view)>;

// What became of a copy; where reading stopped, nothing yet.
std::optional<Fate> fate_of(const PickReport& report, const NumberedRecord& copy) {
  if (report.selection == nullptr) return std::nullopt;
  return report.selection->fate(copy.number, copy.record.header,
                                report.sources.problem_of(copy.number) != nullptr);
}

// A record that was not chosen is not judged: its damage is not told.
const std::string* told_problem(const PickReport& report, const NumberedRecord& copy) {
  const std::optional<Fate> fate = fate_of(report, copy);
  if (fate && *fate != Fate::damaged) return nullptr;
  return report.sources.problem_of(copy.number);
}

// The damaged records of each source that are told.
std::vector<unsigned> told_damage(const PickReport& report) {
  std::vector<unsigned> damaged(report.sources.sources.size());
  for (const Problem& problem : report.sources.problems) {
    if (told_problem(report, problem.copy)) ++damaged[problem.copy.record.source];
  }
  return damaged;
}

// Every record read, numbered, where they are all kept to be listed.
NumberedRecord listed(const Sources& sources, std::size_t number) {
  return {number, sources.records[number]};
}

const NumberedRecord* kept_instead(const PickReport& report, const NumberedRecord& copy) {
  return report.selection->kept_instead(copy.number, copy.record.header,
                                        report.sources.problem_of(copy.number) != nullptr);
}

std::string source_line(const PickReport& report, std::uint32_t number, unsigned damaged) {
  const Source& source = report.sources.sources[number];
  std::string line =
      "read " + printable(source.name) + ": " + plural(source.records, "record", "records");
  if (damaged > 0) {
    line += ", " + std::to_string(damaged) + " damaged";
  }
  if (source.salvaged > 0) {
    line += "; salvaged " + plural(source.salvaged, "record", "records") + " behind the " +
            std::to_string(source.header.track_count) + " that its header counts";
  }
  if (source.cut_short) {
    line += "; salvaged " + std::to_string(source.records) + " of the " +
            std::to_string(source.header.track_count) + " records that its header counts, up to " +
            *source.cut_short;
  }
  if (source.goes_on) {
    line += "; read no further than " + std::to_string(MAX_IMAGE_SIZE) +
            " bytes, the most that an image can reach";
  }
  return line + "\n";
}

std::string copy_name(const Sources& sources, const SourceRecord& copy) {
  return printable(sources.sources[copy.source].name) + " record " + std::to_string(copy.index);
}

bool differs(const PickReport& report, std::size_t number) {
  return std::ranges::binary_search(report.differing, number, {}, &NumberedRecord::number);
}

const char* fate_reason(const PickReport& report, Fate fate) {
  switch (fate) {
    case Fate::kept:
      return "kept";
    case Fate::not_chosen:
      return "not among the chosen tracks";
    case Fate::damaged:
      return "damaged";
    case Fate::other_copy:
      return report.selection->choice.prefer == pick::Prefer::last ? "an earlier copy"
                                                                   : "a later copy";
  }
  return "";
}

// "side 1 track 37: kept reread.zdk record 2; left out disk.zdk record 117:
// damaged: byte sum differs (...)"
std::string decision_line(const PickReport& report, const NumberedRecord& numbered) {
  const Sources& sources = report.sources;
  const SourceRecord& copy = numbered.record;
  const Fate fate = *fate_of(report, numbered);
  std::string line = "side " + std::to_string(copy.header.side()) + " track " +
                     std::to_string(copy.header.track_number()) + ": ";
  if (fate == Fate::kept) return line + "kept " + copy_name(sources, copy) + "\n";
  if (const NumberedRecord* instead = kept_instead(report, numbered)) {
    line += "kept " + copy_name(sources, instead->record) + "; ";
  }
  line += "left out " + copy_name(sources, copy) + ": " + fate_reason(report, fate);
  if (differs(report, numbered.number)) line += ", which differs";
  if (const std::string* problem = told_problem(report, numbered)) line += ": " + *problem;
  return line + "\n";
}

std::string lost_line(const Track& track) {
  return "side " + std::to_string(track.side) + " track " + std::to_string(track.track) +
         ": every copy is damaged\n";
}

// Every record's line in read order, then the tracks with no undamaged copy.
void every_line(const PickReport& report, const Put& put) {
  for (std::size_t number = 0; number < report.sources.records.size(); ++number) {
    put(decision_line(report, listed(report.sources, number)));
  }
  for (const Track& track : report.selection->lost) put(lost_line(track));
}

// What needs a look, in side and track order: the damaged copies left out,
// the copies left out that differ from the one kept, and the tracks with no
// undamaged copy, each after the lines of its copies. The copies that an
// identical one replaced, and the records not chosen, are left to -v.
void lines_that_matter(const PickReport& report, const Put& put) {
  // Each line is worded only as it is written: there may be one for every
  // record read.
  struct Line {
    Track track;
    const NumberedRecord* record;  // none for a track with no undamaged copy
  };
  std::vector<Line> lines;
  for (const Problem& problem : report.sources.problems) {
    if (fate_of(report, problem.copy) == Fate::damaged) {
      lines.push_back({track_of(problem.copy.record.header), &problem.copy});
    }
  }
  for (const NumberedRecord& copy : report.differing) {
    lines.push_back({track_of(copy.record.header), &copy});
  }
  // In read order within a track, where the damaged and those that differ
  // were found apart.
  std::ranges::sort(lines, {}, [](const Line& line) { return line.record->number; });
  for (const Track& track : report.selection->lost) lines.push_back({track, nullptr});
  std::ranges::stable_sort(
      lines, {}, [](const Line& line) { return std::pair(line.track.side, line.track.track); });
  for (const Line& line : lines) {
    put(line.record != nullptr ? decision_line(report, *line.record) : lost_line(line.track));
  }
}

// The sources that were read whole: one whose reading failed has only the
// error to show.
std::uint32_t sources_read(const PickReport& report) {
  const auto count = static_cast<std::uint32_t>(report.sources.sources.size());
  return report.selection == nullptr && report.fault && count > 0 ? count - 1 : count;
}

unsigned result_records(const inspect::TrackTally& tally) {
  return tally.side_records(0) + tally.side_records(1);
}

json source_json(const PickReport& report, std::uint32_t number, unsigned damaged) {
  const Source& source = report.sources.sources[number];
  return {{"path", valid_utf8(source.name)},
          {"size", source.size},
          {"track_count", source.header.track_count},
          {"profile", source.header.profile},
          {"records", source.records},
          {"damaged", damaged},
          {"salvaged", source.salvaged},
          {"cut_short", source.cut_short ? json(*source.cut_short) : json(nullptr)},
          {"goes_on", source.goes_on}};
}

const char* fate_name(Fate fate) {
  switch (fate) {
    case Fate::kept:
      return "kept";
    case Fate::not_chosen:
      return "not_chosen";
    case Fate::damaged:
      return "damaged";
    case Fate::other_copy:
      return "other_copy";
  }
  return "";
}

json copy_json(const SourceRecord& copy) {
  return {{"source", copy.source}, {"record", copy.index}};
}

json record_json(const PickReport& report, const NumberedRecord& numbered) {
  const SourceRecord& copy = numbered.record;
  const std::string* problem = told_problem(report, numbered);
  json entry = {{"source", copy.source}, {"record", copy.index}, {"offset", copy.offset}};
  append_record_header(entry, copy.header);
  entry["problem"] = problem ? json(*problem) : json(nullptr);
  entry["fate"] = nullptr;
  entry["kept_instead"] = nullptr;
  if (const std::optional<Fate> fate = fate_of(report, numbered)) {
    entry["fate"] = fate_name(*fate);
    if (const NumberedRecord* instead = kept_instead(report, numbered)) {
      entry["kept_instead"] = copy_json(instead->record);
    }
  }
  return entry;
}

// The text report, put as it is worded: there may be a line for every
// record read.
void put_text(const PickReport& report, const Put& put) {
  const std::vector<unsigned> damaged = told_damage(report);
  for (std::uint32_t number = 0; number < sources_read(report); ++number) {
    put(source_line(report, number, damaged[number]));
  }
  if (report.selection != nullptr) {
    if (report.verbose) {
      every_line(report, put);
    } else {
      lines_that_matter(report, put);
    }
  }
  if (report.result) {
    put((report.dry_run ? "would write " : "result ") + printable(report.destination) + ": " +
        plural(result_records(*report.result), "record", "records") + ", profile " +
        std::to_string(report.sources.profile) + "\n");
    put(sides_and_map(*report.result, TextLayout{}));
  }
}

json document_of(const PickReport& report) {
  const Sources& sources = report.sources;
  json sources_array = json::array();
  const std::vector<unsigned> damaged = told_damage(report);
  for (std::uint32_t number = 0; number < sources_read(report); ++number) {
    sources_array.push_back(source_json(report, number, damaged[number]));
  }
  json records = json::array();
  for (std::size_t number = 0; number < sources.records.size(); ++number) {
    records.push_back(record_json(report, listed(sources, number)));
  }
  json damaged_tracks = json::array();
  if (report.selection != nullptr) {
    for (const Track& track : report.selection->lost) {
      damaged_tracks.push_back({{"side", track.side}, {"track", track.track}});
    }
  }
  json result = nullptr;
  if (report.result) {
    result = {{"path", valid_utf8(report.destination)},
              {"records", result_records(*report.result)},
              {"profile", sources.profile},
              {"sides", sides_json(*report.result, 0)}};
  }
  return {{"sources", sources_array},
          {"records", records},
          {"damaged_tracks", damaged_tracks},
          {"result", result},
          {"error", report.fault ? json(valid_utf8(report.fault->message)) : json(nullptr)},
          {"dry_run", report.dry_run}};
}

}  // namespace

std::string pick_text(const core::PickResult& result, const PickTextOptions& options) {
  std::string text;
  put_text(report_of(result, options.verbose), [&text](std::string_view part) { text += part; });
  return text;
}

std::string pick_json(const core::PickResult& result) {
  std::string text = json_text(document_of(report_of(result, false)), 2);
  text += '\n';
  return text;
}

int write_pick_text(const core::PickResult& result, const PickTextOptions& options,
                    std::FILE* stream) {
  platform::Output out(stream);
  put_text(report_of(result, options.verbose), [&out](std::string_view part) { out.put(part); });
  return out.finish();
}

int write_pick_json(const core::PickResult& result, std::FILE* stream) {
  platform::Output out(stream);
  out.put(pick_json(result));
  return out.finish();
}

}  // namespace zdk::render
