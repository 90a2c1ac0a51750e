#include "merge/merge.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "merge/destination.h"
#include "merge/source_rule.h"
#include "platform/files.h"
#include "platform/names.h"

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

// Reads the source's header and checks it, and the source against the merge
// so far, by the merge's rules.
MergeOutcome check_source(const MergeState& state, const char* path, std::FILE* source,
                          bool by_offset, ImageHeader& header) {
  const HeaderFault header_fault = read_source_header(source, by_offset, header);
  const int read_error = errno;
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

void print_verbose_track(const MergeState& state, const TrackRecordHeader& header) {
  // The size is shown as read, as a signed number, before it is checked.
  std::fprintf(state.console.out, "Track %2d, side: %d, sectors: %2d, size: %ld\n",
               static_cast<int>(header.track_number()), static_cast<int>(header.side()),
               static_cast<int>(header.sector_count),
               static_cast<long>(static_cast<std::int32_t>(header.record_size)));
}

// zdkmerge's part in each record it copies: its line with verbose, and its
// tally in the source's and in the destination's.
class MergeSink : public RecordSink {
 public:
  explicit MergeSink(MergeState& state) : state_(state) {}

  void header_read(const TrackRecordHeader& stored) override {
    if (state_.verbose) print_verbose_track(state_, stored);
  }
  void copied(const TrackRecordHeader& written) override {
    stats_add(state_.source_stats, written);
    stats_add(state_.dest_stats, written);
  }

 private:
  MergeState& state_;
};

// Checks a source against the merge so far and copies all its records. Runs
// of plain records go by the kernel where the system offers it and the
// source is a regular file.
MergeOutcome merge_source(MergeState& state, const char* path) {
  FilePtr source;
  if (MergeOutcome failed = open_source(state, path, source)) return failed;
  SourceCursor cursor{source.get(), path, platform::regular_file_size(source.get()),
                      IMAGE_HEADER_SIZE};
  const bool by_offset = state.copier.copies_by_kernel(cursor);
  cursor.stream_there = !by_offset;
  ImageHeader header;
  if (MergeOutcome refused = check_source(state, path, source.get(), by_offset, header)) {
    return refused;
  }
  if (state.first_source) state.merge_profile = header.profile;
  stats_reset(state.source_stats);
  MergeSink sink(state);
  return state.copier.copy_records(cursor, {state.destination.stream(), state.destination.path()},
                                   sink, header.track_count);
}

// Makes the destination, new or with overwrite opened and checked, and
// writes its provisional header.
MergeOutcome create_destination(MergeState& state, std::span<const char* const> sources,
                                const char* path, bool overwrite) {
  Destination& destination = state.destination;
  if (MergeOutcome failed = overwrite ? destination.open_to_overwrite(path, sources, state.console)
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

void stats_print(const TrackStats& stats, std::FILE* out) {
  for (unsigned side = 0; side < SIDES; ++side) {
    if (stats.side_tracks[side] != 0) {
      std::fprintf(out, "Side %u: %u - %u  ", side, stats.lowest_track[side],
                   stats.highest_track[side]);
    }
  }
  std::fprintf(out, "Total tracks: %u\n", stats.total_tracks);
}

std::optional<MergeFault> merge_all(MergeState& state, std::span<const char* const> sources,
                                    const char* destination, bool overwrite) {
  std::FILE* out = state.console.out;
  if (MergeOutcome failed = create_destination(state, sources, destination, overwrite)) {
    return failed;
  }
  stats_reset(state.dest_stats);
  const bool terminal = state.console.out_is_terminal;
  std::fputs("Reading source images ...\n", out);
  state.first_source = true;
  for (const char* source : sources) {
    if (state.verbose) {
      std::fprintf(out, "Reading file:'%s'\n", shown_name(source, terminal).c_str());
    }
    if (MergeOutcome failed = merge_source(state, source)) return failed;
    std::fprintf(out, "Source: '%s' ", shown_name(source, terminal).c_str());
    stats_print(state.source_stats, out);
    state.first_source = false;
  }
  if (MergeOutcome failed = finish_destination(state, state.dest_stats.total_tracks)) {
    return failed;
  }
  std::fprintf(out, "Destination: '%s' ", shown_name(destination, terminal).c_str());
  stats_print(state.dest_stats, out);
  return std::nullopt;
}

MergeResult merge_images(MergeState& state, std::span<const char* const> names, bool overwrite) {
  if (names.size() < 2) return MergeResult::too_few_names;
  const MergeOutcome failed =
      merge_all(state, names.first(names.size() - 1), names.back(), overwrite);
  if (failed) {
    print_fault(state.console, *failed, names.back());
    if (state.console.failed_file != nullptr) *state.console.failed_file = failed->file;
  }
  // A new destination keeps what a failed merge wrote; a replacement is
  // removed instead, and the old file stays.
  state.destination.abandon();
  return failed ? MergeResult::failed : MergeResult::merged;
}

}  // namespace zdk
