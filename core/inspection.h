#pragma once

// zdkinfo's engine, for every face: the images named, and with recursive
// those that walks of the folders named find, inspected on several threads
// at once and handed on in the order of the names; each judged on its own,
// and what they make together or the counts of them all.

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/run.h"
#include "inspect/report.h"
#include "inspect/summary.h"

namespace zdk::core {

struct InspectionOptions {
  bool each = false;             // every image judged on its own, and counted
  bool recursive = false;        // folders named are walked for images; implies each
  unsigned expected_tracks = 0;  // a side should hold tracks 0 to N-1; 0: up to its highest
  unsigned jobs = 0;             // images inspected at once; 0: one per processor
  bool checksums = true;         // each record's CRC-32, which tells copies of a track apart
  // The result keeps every image's report. Without it memory stays the same
  // whatever the number of images: each report is only handed to the events.
  bool keep_reports = false;
  // What the name "-" reads; null: "-" is a file of that name.
  std::FILE* standard_input = nullptr;
};

// How the images came out, from best to worst: every one sound and zdkmerge
// would merge them; sound, but zdkmerge would refuse them; an image damaged
// or not read.
enum class Verdict { sound, refused, damaged };

// The worse of two.
Verdict worse(Verdict a, Verdict b);

// An image's own verdict.
Verdict verdict_of(const inspect::ImageReport& report);

// What the run tells as it goes, in the order of the names, one at a time,
// whatever the number of threads that inspect, on any of them: whichever
// finds the next report done tells it, so that none waits for another. With
// RunEvents' progress after each image (done: images so far; total: the
// names, where no folder is walked) and cancelled between images.
class InspectionEvents : public RunEvents {
 public:
  // An image's report, as the path was given or found; so_far counts it.
  virtual void image_done(const std::string& /*path*/, const inspect::ImageReport& /*report*/,
                          const inspect::CollectionSummary& /*so_far*/) {}
  // A folder met on a walk that could not be read, with its errno: the run's
  // verdict is damaged.
  virtual void folder_not_read(const std::string& /*path*/, int /*system_error*/) {}
};

// A folder that could not be read, and why (its errno).
struct UnreadFolder {
  std::string path;
  int system_error = 0;
};

struct InspectionResult {
  bool each = false;  // the images judged each on its own: the summary ends the report
  // With keep_reports, each in the order of the names.
  std::vector<inspect::ImageReport> reports;
  std::vector<UnreadFolder> unread_folders;
  inspect::CollectionSummary summary;  // of every image inspected
  // The images together, where two or more were inspected, not each, and
  // the run was not stopped.
  std::optional<inspect::TogetherReport> together;
  Verdict verdict = Verdict::sound;
  // Out of memory (with no message: making one could need the memory that
  // ran out) or cancelled; what was handed on before stays.
  std::optional<Fault> fault;
};

// Safe to call from several threads at once.
InspectionResult inspect_images(std::span<const std::string> names,
                                const InspectionOptions& options, InspectionEvents& events);
// The same, told nothing as it goes.
InspectionResult inspect_images(std::span<const std::string> names,
                                const InspectionOptions& options);
// The same on a program's arguments as they are: nothing is asked of memory
// before the run sets aside its own, so that a run that has too little says
// so rather than failing to.
InspectionResult inspect_images(std::span<const char* const> names,
                                const InspectionOptions& options, InspectionEvents& events);

}  // namespace zdk::core
