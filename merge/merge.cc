#include "merge/merge.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "merge/destination.h"
#include "merge/source_rule.h"
#include "platform/files.h"

namespace zdk {
namespace {

using platform::FilePtr;

// A name that did not exist before this run may lead to the destination
// itself, or to the file that it replaces: reading it would merge the tool's
// own output.
MergeOutcome open_source(MergeState& state, const char* path, FilePtr& stream) {
  stream.reset(platform::open_file(path, "rb"));
  if (!stream) return system_fault(MergeStep::open_source, path);
  state.copier.buffer_source(stream.get());
  const std::optional<platform::FileIdentity> identity = platform::identity_of(stream.get());
  if (!identity) return system_fault(MergeStep::open_source, path);
  if (state.destination.is_written(*identity)) {
    return fault(MergeStep::destination_is_source, state.destination.path());
  }
  return std::nullopt;
}

// Where the kernel may copy the records behind it, the header is read at its
// offset and the stream is left alone, so that it fills its buffer only when
// a record goes through it.
HeaderFault read_source_header(std::FILE* source, bool by_offset, ImageHeader& header) {
  if (!by_offset) return read_image_header(source, header);
  ImageHeaderBytes bytes;
  const std::optional<std::size_t> got = platform::read_at(source, 0, bytes.data(), bytes.size());
  if (!got) return HeaderFault::read_failed;
  if (*got < bytes.size()) return HeaderFault::truncated;
  header = decode_image_header(bytes.data());
  return image_header_fault(header);
}

// Whether the header's count of records can be told: it was read, and is
// perhaps refused for that count alone.
bool header_readable(HeaderFault fault) {
  return fault == HeaderFault::none || fault == HeaderFault::too_many_tracks;
}

// Reads the source's header and checks it, and the source against the merge
// so far, by the merge's rules.
MergeOutcome check_source(const MergeState& state, const char* path, std::FILE* source,
                          bool by_offset, ImageHeader& header, MergeEvents& events) {
  const HeaderFault header_fault = read_source_header(source, by_offset, header);
  const int read_error = errno;
  if (header_readable(header_fault)) events.source_header_read(path, header);
  MergeSoFar so_far;
  if (!state.first_source) so_far.first_profile = state.merge_profile;
  so_far.records = state.dest_stats.total_tracks;
  switch (judge_source(header_fault, header, so_far)) {
    case SourceVerdict::accepted:
      return std::nullopt;
    case SourceVerdict::header_refused:
    case SourceVerdict::too_many_records:
      if (header_fault == HeaderFault::read_failed) {
        return MergeFault{MergeStep::load_source, path, read_error, {}};
      }
      return fault(MergeStep::load_source, path, header_fault_text(header_fault, header));
    case SourceVerdict::profile_differs:
    case SourceVerdict::variant_refused:
      return fault(MergeStep::incompatible, path);
    case SourceVerdict::total_too_large:
      return fault(MergeStep::too_many_tracks, path);
  }
  return fault(MergeStep::incompatible, path);
}

// The driver's part in each record it copies: its events, and its tally in
// the source's and in the destination's.
class MergeSink : public RecordSink {
 public:
  MergeSink(MergeState& state, MergeEvents& events, const char* source)
      : state_(state), events_(events), source_(source) {}

  void header_read(const TrackRecordHeader& stored) override { events_.record_read(stored); }
  void copied(const TrackRecordHeader& written) override {
    stats_add(state_.source_stats, written);
    stats_add(state_.dest_stats, written);
    events_.record_copied(source_, state_.dest_stats.total_tracks);
  }
  bool stop_asked() override { return events_.cancel_asked(); }

 private:
  MergeState& state_;
  MergeEvents& events_;
  const char* source_;
};

// Checks a source against the merge so far and copies all its records. Runs
// of plain records go by the kernel where the system offers it and the
// source is a regular file.
MergeOutcome merge_source(MergeState& state, const char* path, MergeEvents& events) {
  FilePtr source;
  if (MergeOutcome failed = open_source(state, path, source)) return failed;
  SourceCursor cursor{source.get(), path, platform::regular_file_size(source.get()),
                      IMAGE_HEADER_SIZE};
  const bool by_offset = state.copier.copies_by_kernel(cursor);
  cursor.stream_there = !by_offset;
  ImageHeader header;
  if (MergeOutcome refused = check_source(state, path, source.get(), by_offset, header, events)) {
    return refused;
  }
  if (state.first_source) state.merge_profile = header.profile;
  stats_reset(state.source_stats);
  MergeSink sink(state, events, path);
  return state.copier.copy_records(cursor, {state.destination.stream(), state.destination.path()},
                                   sink, header.track_count);
}

// Makes the destination, new or with overwrite opened and checked, and
// writes its provisional header.
MergeOutcome create_destination(MergeState& state, std::span<const char* const> sources,
                                const char* path, const MergeRequest& request) {
  Destination& destination = state.destination;
  if (MergeOutcome failed = request.overwrite
                                ? destination.open_to_overwrite(path, sources, request.face_streams)
                                : destination.create_new(path)) {
    return failed;
  }
  ImageHeader provisional;
  provisional.variant = IMAGE_VARIANT;
  if (!destination.write_header(provisional)) return system_fault(MergeStep::write_header, path);
  return std::nullopt;
}

// Writes the final header over the provisional one and commits the
// destination, every step checked.
MergeOutcome finish_destination(MergeState& state, std::uint32_t total) {
  ImageHeader final_header;
  final_header.variant = IMAGE_VARIANT;
  final_header.track_count = static_cast<std::uint8_t>(total);
  final_header.profile = state.merge_profile;
  if (!state.destination.write_final_header(final_header) || !state.destination.commit()) {
    return system_fault(MergeStep::write_header, state.destination.path());
  }
  return std::nullopt;
}

// Stops the run where the face asks it to, at the file it is at.
MergeOutcome cancel_point(MergeEvents& events, const char* file) {
  if (events.cancel_asked()) return fault(MergeStep::cancelled, file);
  return std::nullopt;
}

MergeOutcome merge_all(MergeState& state, std::span<const char* const> sources,
                       const char* destination, const MergeRequest& request, MergeEvents& events) {
  stats_reset(state.dest_stats);
  if (MergeOutcome failed = create_destination(state, sources, destination, request)) {
    return failed;
  }
  events.destination_made(destination);
  state.first_source = true;
  for (const char* source : sources) {
    if (MergeOutcome stopped = cancel_point(events, source)) return stopped;
    events.source_started(source);
    if (MergeOutcome failed = merge_source(state, source, events)) return failed;
    events.source_done(source, state.source_stats);
    state.first_source = false;
  }
  if (MergeOutcome stopped = cancel_point(events, destination)) return stopped;
  if (MergeOutcome failed = finish_destination(state, state.dest_stats.total_tracks)) {
    return failed;
  }
  events.destination_done(destination, state.dest_stats);
  return std::nullopt;
}

}  // namespace

void stats_reset(TrackStats& stats) {
  stats = TrackStats{};
  stats.lowest_track = {255, 255};
}

void stats_add(TrackStats& stats, const TrackRecordHeader& header) {
  const unsigned side = header.side();
  const unsigned track = header.track_number();
  ++stats.side_tracks[side];
  ++stats.total_tracks;
  if (track < stats.lowest_track[side]) stats.lowest_track[side] = track;
  if (track > stats.highest_track[side]) stats.highest_track[side] = track;
}

MergeOutcome merge_images(MergeState& state, std::span<const char* const> sources,
                          const char* destination, const MergeRequest& request,
                          MergeEvents& events) {
  MergeOutcome failed = merge_all(state, sources, destination, request, events);
  // A new destination keeps what a failed merge wrote, but not what a
  // cancelled one did; a replacement is removed either way, and the old file
  // stays.
  if (failed && failed->step == MergeStep::cancelled) {
    state.destination.withdraw();
  } else {
    state.destination.abandon();
  }
  return failed;
}

}  // namespace zdk
