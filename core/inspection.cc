#include "core/inspection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <thread>
#include <utility>

#include "core/image_names.h"
#include "core/in_order.h"
#include "inspect/inspector.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace zdk::core {
namespace {

// An image that a walk found may be something else by the time it is
// opened, put there by anyone who can write into the folder: what is no
// regular file by then is told and not read, and a FIFO is not waited on.
void inspect_walked(const std::string& path, inspect::Buffers& buffers,
                    const inspect::ReadOptions& read_options, inspect::ImageReport& report) {
  bool other_kind = false;
  const platform::FilePtr stream(platform::open_regular_file(path.c_str(), other_kind));
  if (!stream) {
    inspect::not_read(path,
                      other_kind ? "not a regular file any more"
                                 : platform::system_error_text("cannot open", errno),
                      report);
    return;
  }
  inspect::inspect_stream(stream.get(), path, buffers, read_options, report);
}

bool reads_standard_input(const InspectionOptions& options, std::string_view name) {
  return options.standard_input != nullptr && name == "-";
}

// Records behind the count are looked for: a leftover of a merge that
// stopped holds them, and is no image to accept. A name given is read
// whatever it is, a FIFO too, as the user asked, but a folder, which only a
// walk takes.
void inspect_named(const ImageNames::Step& step, inspect::Buffers& buffers,
                   const InspectionOptions& options, inspect::ImageReport& report) {
  const inspect::ReadOptions read_options{.checksums = options.checksums,
                                          .count_records_behind = true};
  const char* name = step.path.c_str();
  if (step.walked) return inspect_walked(step.path, buffers, read_options, report);
  if (reads_standard_input(options, step.path)) {
    platform::use_binary_mode(options.standard_input);
    inspect::inspect_stream(options.standard_input, name, buffers, read_options, report);
    return;
  }
  if (!options.recursive && platform::kind_of_path(name) == platform::PathKind::folder) {
    inspect::not_read(name, "is a folder: -r checks the images in it", report);
    return;
  }
  inspect::inspect_image(name, buffers, read_options, report);
}

// The most threads: one per processor by default, never more than there are
// names to inspect unless folders are walked, one where standard input is
// among them, which two threads must not read at once. Of those, a thread is
// started only for an image that waits while the others are busy.
unsigned threads_for(const InspectionOptions& options, NameList names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (reads_standard_input(options, names[i])) return 1;
  }
  unsigned threads = options.jobs != 0 ? options.jobs : std::thread::hardware_concurrency();
  if (!options.recursive) {
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, names.size()));
  }
  return std::max(threads, 1U);
}

// Each name's report, made in one of as many places as there are threads,
// over the report of an image before it: the reports' lists keep their room
// from one image to the next. A folder that could not be read has none.
using Inspection = InOrder<ImageNames::Step, inspect::ImageReport>;

using BuffersPtr = platform::MallocPtr<inspect::Buffers>;

// Buffers for each thread, set aside as it starts, so that running out of
// memory for them needs no exception: the first thread's before anything
// else, and none of it when there is not memory for them; a later thread
// without them does not start, so that fewer do the work.
class ThreadBuffers {
 public:
  // The first thread's before the room to keep the others' in.
  explicit ThreadBuffers(unsigned threads)
      : first_(platform::allocate_checked<inspect::Buffers>()), others_(first_ ? threads - 1 : 0) {}

  bool first_set_aside() const { return first_ != nullptr; }

  // Each thread's own, in a slot that no other thread touches; null where
  // there is not memory for them.
  inspect::Buffers* for_thread(unsigned thread) {
    if (thread == 0) return first_.get();
    BuffersPtr& own = others_[thread - 1];
    if (!own) own = platform::allocate_checked<inspect::Buffers>();
    return own.get();
  }

 private:
  BuffersPtr first_;
  std::vector<BuffersPtr> others_;
};

// Each thread inspects with buffers of its own; one without them does not.
Inspection::Work inspecting(const InspectionOptions& options, inspect::Buffers* buffers) {
  if (buffers == nullptr) return {};
  return [buffers, &options](const ImageNames::Step& step, inspect::ImageReport& report) {
    if (step.folder_error == 0) inspect_named(step, *buffers, options, report);
  };
}

Fault fault_of(FaultCode code, const char* message) {
  Fault fault;
  fault.code = code;
  fault.message = message;
  return fault;
}

// Without words: they could need the memory that ran out.
Fault out_of_memory() {
  Fault fault;
  fault.code = FaultCode::out_of_memory;
  return fault;
}

// Takes each report in the order of the names, tells the events of it and
// adds it to what comes of them all; stops taking images once the events
// ask it to.
class Collecting {
 public:
  Collecting(NameList names, const InspectionOptions& options, InspectionEvents& events)
      : options_(options),
        events_(events),
        images_(names, options.recursive, options.standard_input != nullptr),
        total_(options.recursive ? 0 : names.size()) {
    result_.each = options.each || options.recursive;
  }

  std::optional<ImageNames::Step> next() {
    if (stopped_) return std::nullopt;
    return images_.next();
  }

  void take(const ImageNames::Step& step, const inspect::ImageReport& report) {
    if (stopped_) return;
    if (step.folder_error != 0) {
      result_.verdict = worse(result_.verdict, Verdict::damaged);
      if (options_.keep_reports) result_.unread_folders.push_back({step.path, step.folder_error});
      events_.folder_not_read(step.path, step.folder_error);
    } else {
      result_.verdict = worse(result_.verdict, verdict_of(report));
      result_.summary.add(report, options_.expected_tracks);
      if (!result_.each) together_.add(report);
      if (options_.keep_reports) result_.reports.push_back(report);
      events_.image_done(step.path, report, result_.summary);
      events_.progress({result_.summary.images, total_, step.path});
    }
    if (events_.cancelled()) stopped_ = true;
  }

  // The images together, and why the run stopped, if it did.
  InspectionResult finish(std::optional<Fault> fault) {
    if (!fault && stopped_) fault = fault_of(FaultCode::cancelled, "cancelled");
    if (!fault && !result_.each && result_.summary.images >= 2) {
      result_.together = together_.report();
      if (!result_.together->mergeable()) {
        result_.verdict = worse(result_.verdict, Verdict::refused);
      }
    }
    result_.fault = std::move(fault);
    return std::move(result_);
  }

 private:
  const InspectionOptions& options_;
  InspectionEvents& events_;
  ImageNames images_;
  std::uint64_t total_;
  // Read where the next image is taken, by whichever thread takes it.
  std::atomic<bool> stopped_{false};
  inspect::TogetherBuilder together_;
  InspectionResult result_;
};

// Inspects the images on up to as many threads as the options say, at most
// one image a thread at once, and takes each report whole, in the order of
// the names.
InspectionResult inspect_all(NameList names, const InspectionOptions& options,
                             InspectionEvents& events) {
  const unsigned threads = threads_for(options, names);
  ThreadBuffers buffers(threads);
  if (!buffers.first_set_aside()) {
    InspectionResult result;
    result.fault = out_of_memory();
    return result;
  }
  Collecting collecting(names, options, events);
  try {
    Inspection inspection(
        [&collecting] { return collecting.next(); },
        [&](unsigned thread) { return inspecting(options, buffers.for_thread(thread)); },
        [&collecting](const ImageNames::Step& step, const inspect::ImageReport& report) {
          collecting.take(step, report);
        });
    inspection.run(threads);
  } catch (const std::bad_alloc&) {
    return collecting.finish(out_of_memory());
  }
  return collecting.finish(std::nullopt);
}

// Out of memory before the run could tell of anything.
InspectionResult inspect_checked(NameList names, const InspectionOptions& options,
                                 InspectionEvents& events) {
  try {
    return inspect_all(names, options, events);
  } catch (const std::bad_alloc&) {
    InspectionResult result;
    result.fault = out_of_memory();
    return result;
  }
}

}  // namespace

Verdict worse(Verdict a, Verdict b) { return std::max(a, b); }

Verdict verdict_of(const inspect::ImageReport& report) {
  if (report.damaged) return Verdict::damaged;
  return report.mergeable() ? Verdict::sound : Verdict::refused;
}

InspectionResult inspect_images(std::span<const std::string> names,
                                const InspectionOptions& options, InspectionEvents& events) {
  return inspect_checked(names, options, events);
}

InspectionResult inspect_images(std::span<const char* const> names,
                                const InspectionOptions& options, InspectionEvents& events) {
  return inspect_checked(names, options, events);
}

InspectionResult inspect_images(std::span<const std::string> names,
                                const InspectionOptions& options) {
  InspectionEvents quiet;
  return inspect_images(names, options, quiet);
}

}  // namespace zdk::core
