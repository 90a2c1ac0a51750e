// zdk_inspect_report and zdk_inspect: zdkinfo's engine run by the core, its
// report read through the accessors or as the document zdkinfo -j prints.

#include "core/inspection.h"

#include <algorithm>

#include "libzdk/guard.h"
#include "libzdk/report.h"
#include "libzdk/runs.h"
#include "render/inspection_report.h"

namespace zdk::lib {
namespace {

// zdkinfo's outcome: its fault, or its verdict, where an image that could
// not be read is a file that could not be opened.
int inspection_status(const core::InspectionResult& result) {
  // A fault decides the status by itself; the verdict counts only where there is none.
  if (result.fault) return status_of(result.fault->code);
  switch (result.verdict) {
    case core::Verdict::sound:
      return ZDK_OK;
    case core::Verdict::refused:
      return status_of(core::FaultCode::refused);
    case core::Verdict::damaged:
      break;
  }
  // One unreadable image outweighs the rest: with three images, one damaged and one unreadable,
  // the status is that of cannot_open, not of damaged.
  const bool unread = std::ranges::any_of(
      result.reports, [](const inspect::ImageReport& report) { return !report.readable; });
  return status_of(unread ? core::FaultCode::cannot_open : core::FaultCode::damaged);
}

// One section for each image, in the run's order. It reads the result in place, so inspect calls
// it before the result is moved away.
ReportPtr inspection_report(const core::InspectionResult& result, unsigned expected_tracks) {
  ReportPtr report = std::make_unique<zdk_report>();
  for (const inspect::ImageReport& image : result.reports) {
    report->images.push_back(image_part(image, expected_tracks));
  }
  if (result.together) {
    report->together = together_part(*result.together, expected_tracks, report->next);
    Section& together = *report->together;
    // Both are worked out from the sections pushed above, so that loop has to come first. One
    // unreadable image makes the whole unreadable, and one damaged image makes it damaged.
    together.readable = std::ranges::all_of(report->images, &Section::readable);
    together.damaged = std::ranges::any_of(report->images, &Section::damaged);
  }
  if (result.fault) {
    report->error = result.fault->message;
    report->file = result.fault->file;
  }
  return report;
}

// Only the upper bound needs a test: the count is compared as it is, and 0, for none given,
// passes.
bool options_taken(const zdk_inspect_options& options) {
  return options.expected_tracks <= TRACKS_PER_SIDE;
}

int inspect(const char* const* paths, std::size_t count, const zdk_inspect_options& options,
            zdk_progress progress, void* user, zdk_report** into) {
  const std::vector<std::string> names = names_of(paths, count);
  // The flags are ints in the interface, and any value but 0 turns one on. The reports are kept
  // because inspection_report walks them once the run is over.
  const core::InspectionOptions run{.each = options.each != 0,
                                    .expected_tracks = options.expected_tracks,
                                    .jobs = options.jobs,
                                    .checksums = options.checksums != 0,
                                    .keep_reports = true};
  Callback<core::InspectionEvents> events(progress, user);
  core::InspectionResult result = core::inspect_images(names, run, events);
  // The status and the report are both taken before the result is moved into keep_for_document;
  // after the move there would be nothing dependable to read.
  const int status = inspection_status(result);
  ReportPtr report = inspection_report(result, options.expected_tracks);
  keep_for_document(*report, std::move(result),
                    [tracks = options.expected_tracks](const auto& kept) {
                      return render::inspection_json(kept, {false, tracks, 80});
                    });
  return give(std::move(report), status, into);
}

// ZDK_TRACKS(n)'s n; 0 where it is not given.
unsigned expected_tracks(unsigned flags) { return flags >> 8; }

}  // namespace
}  // namespace zdk::lib

extern "C" {

// Checksums are the one default that is not zero, so options that a caller merely zeroes leave
// them off.
int zdk_inspect_options_init(zdk_inspect_options* options) {
  if (options == nullptr) return ZDK_EINVAL;
  *options = zdk_inspect_options{};
  options->checksums = 1;
  return ZDK_OK;
}

int zdk_inspect_report(const char* const* paths, size_t count, const zdk_inspect_options* options,
                       zdk_progress progress, void* user, zdk_report** report) {
  // Cleared ahead of the checks, so a refused call leaves null behind and not an old pointer.
  if (report != nullptr) *report = nullptr;
  zdk_inspect_options chosen;
  zdk_inspect_options_init(&chosen);
  // The caller's options replace the defaults whole; no field is filled in for it.
  if (options != nullptr) chosen = *options;
  if (report == nullptr || !zdk::lib::names_given(paths, count) ||
      !zdk::lib::options_taken(chosen)) {
    return ZDK_EINVAL;
  }
  if (count == 0) return ZDK_EUSAGE;  // zdkinfo's "no image given"
  return zdk::lib::guarded(
      [&] { return zdk::lib::inspect(paths, count, chosen, progress, user, report); });
}

int zdk_inspect(const char* const* paths, size_t count, unsigned flags, char** json) {
  if (json != nullptr) *json = nullptr;
  // Bit 0 and bits 8 to 15 may be set, anything else is refused. That bounds the track count at
  // 255 before it is held against TRACKS_PER_SIDE.
  if (json == nullptr || (flags & ~0xFF01u) != 0 ||
      zdk::lib::expected_tracks(flags) > zdk::TRACKS_PER_SIDE) {
    return ZDK_EINVAL;
  }
  zdk_inspect_options options;
  // The flags have no bit for checksums, so they stay on as set here.
  zdk_inspect_options_init(&options);
  options.each = (flags & ZDK_EACH) != 0 ? 1 : 0;
  options.expected_tracks = zdk::lib::expected_tracks(flags);
  zdk_report* report = nullptr;
  // The paths are checked in there, and a call that it refuses leaves the report null for
  // document_of.
  const int status = zdk_inspect_report(paths, count, &options, nullptr, nullptr, &report);
  return zdk::lib::document_of(status, report, json);
}

}  // extern "C"
