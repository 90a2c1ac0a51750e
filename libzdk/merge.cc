// zdk_merge_report and zdk_merge: zdkmerge's merge run by the core, its
// report read through the accessors or as the document zdk_merge gives,
// which zdkmerge has none of: the run's own counts, messages and file.

#include "core/merge.h"

#include <nlohmann/json.hpp>

#include "libzdk/guard.h"
#include "libzdk/report.h"
#include "libzdk/runs.h"
#include "platform/names.h"
#include "render/record_json.h"

namespace zdk::lib {
namespace {

using json = nlohmann::ordered_json;

// The progress callback, and a tally of every record read, which is what a
// merge that ends whole has written.
class MergeCallback : public Callback<core::MergeEvents> {
 public:
  using Callback::Callback;
  // The tally is complete only when core::merge has returned, and stands for the destination only
  // if the merge went through; merge_report tests for that.
  void record_read(const TrackRecordHeader& stored) override { tally.add(stored, false); }
  inspect::TrackTally tally;
};

// A file name may hold bytes that are not UTF-8, which JSON text cannot carry.
json name_json(const std::string& name) { return valid_utf8(name); }

// The sources' records as the run read their headers (null for one it did
// not reach), the destination's as it wrote them, whether it merged,
// zdkmerge's message and the file that a failure stopped at.
std::string merge_document(const core::MergeResult& result, const std::string& destination) {
  // Made an array from the start, so that no sources give [] and not null.
  json sources = json::array();
  for (const core::MergedSource& source : result.sources) {
    // A source with a count of 0 gives 0, which stays distinct from the null of one without a
    // count.
    sources.push_back({{"path", name_json(source.name)},
                       {"records", source.records ? json(*source.records) : json(nullptr)}});
  }
  const core::Fault* fault = result.fault ? &*result.fault : nullptr;
  // The ordered type keeps the keys as they are listed here. The destination is null unless the
  // merge went through, whatever its statistics hold. A fault with an empty message gives a null
  // error; otherwise the message gets a line end.
  const json report = {
      {"sources", sources},
      {"destination", result.merged ? json{{"path", name_json(destination)},
                                           {"records", result.destination.total_tracks}}
                                    : json(nullptr)},
      {"merged", result.merged},
      {"error", fault != nullptr && !fault->message.empty()
                    ? json(valid_utf8(fault->message + "\n"))
                    : json(nullptr)},
      {"file", fault != nullptr && !fault->file.empty() ? name_json(fault->file) : json(nullptr)}};
  return render::json_text(report) + "\n";
}

// A side without tracks gets -1 for both ends, which keeps it apart from one that begins at track
// 0. With 40 tracks from 0 to 39 on side 0 and none on side 1, the result is {40, 0, 39} and {0,
// -1, -1}.
std::array<zdk_side, SIDES> sides_of(const TrackStats& stats) {
  std::array<zdk_side, SIDES> sides{};
  for (unsigned side = 0; side < SIDES; ++side) {
    const bool any = stats.side_tracks[side] != 0;
    sides[side] = {stats.side_tracks[side], any ? static_cast<int>(stats.lowest_track[side]) : -1,
                   any ? static_cast<int>(stats.highest_track[side]) : -1};
  }
  return sides;
}

// One section for each source and one for the destination. It copies what it needs, as run_merge
// moves the result away afterwards.
ReportPtr merge_report(const core::MergeResult& result, const std::string& destination,
                       const inspect::TrackTally& read) {
  ReportPtr report = std::make_unique<zdk_report>();
  for (const core::MergedSource& source : result.sources) {
    Section part;
    part.path = source.name;
    // Readable means that the records were counted, so a source that the run did not reach shows
    // as unreadable too.
    part.readable = source.records.has_value();
    if (source.records) part.records = *source.records;
    // The sides come from what was copied out of the source, which may be missing even where its
    // records are known.
    if (source.copied) part.sides = sides_of(*source.copied);
    report->images.push_back(std::move(part));
  }
  // The destination has its section after a failed merge as well, with the totals that the result
  // holds.
  Section written;
  written.path = destination;
  written.records = result.destination.total_tracks;
  written.sides = sides_of(result.destination);
  // Records read equal records written only in a whole merge; after a failure the tally could
  // claim more than the destination holds.
  if (result.merged) written.tally = read;
  report->written = std::move(written);
  if (result.fault) {
    report->error = result.fault->message;
    report->file = result.fault->file;
  }
  return report;
}

int run_merge(const char* const* sources, std::size_t count, const char* destination,
              const zdk_merge_options& given, zdk_progress progress, void* user,
              zdk_report** into) {
  // Declared here since its tally is read again after the merge, for the report.
  MergeCallback events(progress, user);
  core::MergeOptions options;
  options.overwrite = given.replace != 0;
  core::MergeResult result =
      core::merge(std::span<const char* const>(sources, count), destination, options, events);
  // Taken while the result is still whole, as is the report: keep_for_document gets it by move.
  const int status = result.fault ? status_of(result.fault->code) : ZDK_OK;
  ReportPtr report = merge_report(result, destination, events.tally);
  keep_for_document(*report, std::move(result),
                    [name = std::string(destination)](const core::MergeResult& kept) {
                      return merge_document(kept, name);
                    });
  return give(std::move(report), status, into);
}

}  // namespace
}  // namespace zdk::lib

extern "C" {

// All zero is the default, which means that overwriting is off.
int zdk_merge_options_init(zdk_merge_options* options) {
  if (options == nullptr) return ZDK_EINVAL;
  *options = zdk_merge_options{};
  return ZDK_OK;
}

int zdk_merge_report(const char* const* sources, size_t count, const char* destination,
                     const zdk_merge_options* options, zdk_progress progress, void* user,
                     zdk_report** report) {
  // Cleared first, so that a refused call leaves null.
  if (report != nullptr) *report = nullptr;
  zdk_merge_options chosen;
  zdk_merge_options_init(&chosen);
  if (options != nullptr) chosen = *options;
  // A count of 0 has no test of its own here, unlike in zdk_inspect_report.
  if (report == nullptr || destination == nullptr || !zdk::lib::names_given(sources, count)) {
    return ZDK_EINVAL;
  }
  return zdk::lib::guarded([&] {
    return zdk::lib::run_merge(sources, count, destination, chosen, progress, user, report);
  });
}

int zdk_merge(const char* const* sources, size_t count, const char* destination, unsigned flags,
              char** json) {
  if (json != nullptr) *json = nullptr;
  // The braces make the flag unsigned before it is inverted; any bit besides it is refused.
  if (json == nullptr || (flags & ~unsigned{ZDK_REPLACE}) != 0) return ZDK_EINVAL;
  zdk_merge_options options;
  zdk_merge_options_init(&options);
  options.replace = (flags & ZDK_REPLACE) != 0 ? 1 : 0;
  zdk_report* report = nullptr;
  // This call checks the names and the destination. Where it refuses them the report is still
  // null, and document_of gets that along with the status.
  const int status =
      zdk_merge_report(sources, count, destination, &options, nullptr, nullptr, &report);
  return zdk::lib::document_of(status, report, json);
}

}  // extern "C"
