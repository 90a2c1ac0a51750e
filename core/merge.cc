#include "core/merge.h"

#include <new>

#include "merge/merge.h"
#include "platform/memory.h"

namespace zdk::core {
namespace {

FaultCode code_of(const MergeFault& fault) {
  switch (fault.step) {
    case MergeStep::destination_exists:
      return FaultCode::exists;
    case MergeStep::destination_is_source:
    case MergeStep::destination_is_output:
    case MergeStep::destination_is_error:
    case MergeStep::incompatible:
    case MergeStep::too_many_tracks:
      return FaultCode::refused;
    case MergeStep::open_source:
      return FaultCode::cannot_open;
    // A read that failed, rather than what it read, is a file that cannot
    // be read.
    case MergeStep::load_source:
    case MergeStep::read_record:
      return fault.system_error != 0 ? FaultCode::cannot_open : FaultCode::damaged;
    case MergeStep::record_size:
    case MergeStep::unpack_record:
      return FaultCode::damaged;
    case MergeStep::cancelled:
      return FaultCode::cancelled;
    case MergeStep::create_destination:
    case MergeStep::write_header:
    case MergeStep::write_record:
      break;
  }
  return FaultCode::failed;
}

Fault fault_of(const MergeFault& fault) {
  return Fault{.code = code_of(fault),
               .file = fault.file,
               .system_error = fault.system_error,
               .reason = fault.reason,
               .step = step_name(fault.step),
               .message = fault_message(fault)};
}

// With memory this short a message of more words than a string holds in
// itself would need memory too, and throwing anything may find none: the
// face words it.
Fault out_of_memory() {
  Fault fault;
  fault.code = FaultCode::out_of_memory;
  return fault;
}

Fault no_source() {
  Fault fault;
  fault.code = FaultCode::usage;
  fault.reason = "no source";
  fault.message = "No source";
  return fault;
}

// Passes the driver's events on to the face's and keeps in the result what
// the run found of each source.
class Relay final : public zdk::MergeEvents {
 public:
  Relay(core::MergeEvents& face, MergeResult& result) : face_(face), result_(result) {}

  void destination_made(const char* destination) override { face_.destination_made(destination); }
  void source_started(const char* source) override {
    current_ = &result_.sources.at(next_++);
    face_.source_started(source);
  }
  void source_header_read(const char* /*source*/, const ImageHeader& header) override {
    current_->records = header.track_count;
  }
  void record_read(const TrackRecordHeader& stored) override { face_.record_read(stored); }
  void record_copied(const char* source, std::uint32_t written) override {
    face_.progress(Progress{.done = written, .total = 0, .file = source});
  }
  void source_done(const char* source, const TrackStats& copied) override {
    current_->copied = copied;
    face_.source_done(source, copied);
  }
  void destination_done(const char* destination, const TrackStats& written) override {
    face_.destination_done(destination, written);
  }
  bool cancel_asked() override { return face_.cancelled(); }

 private:
  core::MergeEvents& face_;
  MergeResult& result_;
  std::size_t next_ = 0;
  MergedSource* current_ = nullptr;
};

void run(MergeState& state, std::span<const char* const> sources, const char* destination,
         const MergeOptions& options, core::MergeEvents& events, MergeResult& result) {
  for (const char* source : sources) result.sources.emplace_back().name = source;
  if (sources.empty()) {
    result.fault = no_source();
    return;
  }
  Relay relay(events, result);
  const MergeRequest request{.overwrite = options.overwrite, .face_streams = options.face_streams};
  const MergeOutcome failed = merge_images(state, sources, destination, request, relay);
  result.destination = state.dest_stats;
  if (failed) {
    result.fault = fault_of(*failed);
  } else {
    result.merged = true;
  }
}

}  // namespace

MergeResult merge(std::span<const char* const> sources, const char* destination,
                  const MergeOptions& options, core::MergeEvents& events) {
  MergeResult result;
  stats_reset(result.destination);
  try {
    // Two track-sized buffers: too large for the stack, so set aside once,
    // with running short of memory a value rather than an exception.
    const platform::MallocPtr<MergeState> state = platform::allocate_checked<MergeState>();
    if (!state) {
      result.fault = out_of_memory();
      return result;
    }
    run(*state, sources, destination, options, events, result);
  } catch (const std::bad_alloc&) {
    result.fault = out_of_memory();
  }
  return result;
}

std::string merge_fault_message(const Fault& fault, std::string_view shown_file) {
  const std::optional<MergeStep> step = step_named(fault.step);
  if (!step) return fault.message;
  const MergeFault merge_fault{*step, fault.file.c_str(), fault.system_error, fault.reason};
  return fault_message(merge_fault, shown_file);
}

}  // namespace zdk::core
