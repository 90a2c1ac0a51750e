#include "merge/merge.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "image/packed_track.h"
#include "merge/source_rule.h"
#include "platform/files.h"
#include "platform/names.h"

namespace zdk {
namespace {

using platform::FilePtr;

// A short read is either a failed read, with a system error, or the end of the file.
MergeFault read_fault(const char* file, std::FILE* stream) {
  return std::ferror(stream) ? system_fault(MergeStep::read_record, file)
                             : fault(MergeStep::read_record, file, "unexpected end of file");
}

// A name that did not exist before this run may lead to the destination
// itself, or to the file that it replaces: reading it would merge the tool's
// own output.
MergeOutcome open_source(MergeState& state, const char* path, FilePtr& stream) {
  stream.reset(platform::open_file(path, "rb"));
  if (!stream) return system_fault(MergeStep::open_source, path);
  use_buffer(stream.get(), state.source_stream_buffer);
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

// Counts a record as it is written, in the source's tally and the destination's.
void tally(MergeState& state, const TrackRecordHeader& header) {
  stats_add(state.source_stats, header);
  stats_add(state.dest_stats, header);
}

// Reads what is left of a record whose header was read, the first `written`
// bytes of it in the destination already, and writes the rest, the header's
// from the header as read. The source stands where the data left to read
// begin: behind the header, or behind as much of the data as is written. The
// data are read with one read, behind the header where they are written from
// (or, for a packed record, into the scratch buffer, from which they are
// decoded behind the header), and the rest of the record is written with one
// write.
MergeOutcome complete_record(MergeState& state, std::FILE* source, const char* path,
                             TrackRecordHeader header, std::size_t written) {
  const DataBuffer data = data_buffer_for(header, state.track_buffer, state.scratch_buffer);
  const std::size_t data_size = header.record_size - TRACK_HEADER_SIZE;
  const std::size_t read_from = written > TRACK_HEADER_SIZE ? written - TRACK_HEADER_SIZE : 0;
  if (read_from < data_size &&
      !read_exact(source, data.data() + read_from, data_size - read_from)) {
    return read_fault(path, source);
  }
  if (header.packed()) {
    if (!expand_packed_data(state.track_buffer, data.first(data_size))) {
      return fault(MergeStep::unpack_record, path);
    }
    header = decode_track_header(state.track_buffer.data());
  }
  tally(state, header);
  if (!write_exact(state.destination.stream(), state.track_buffer.data() + written,
                   header.record_size - written)) {
    return system_fault(MergeStep::write_record, state.destination.path());
  }
  return std::nullopt;
}

// One record through the streams: its header, its line, its size checked
// before anything of it is written, then the rest. `stored` is its header as
// the source holds it.
MergeOutcome copy_track_record(MergeState& state, std::FILE* source, const char* path,
                               TrackRecordHeader& stored) {
  if (read_record_header(source, state.track_buffer, stored) != RecordFault::none) {
    return read_fault(path, source);
  }
  if (state.verbose) print_verbose_track(state, stored);
  if (!record_size_in_range(stored)) return fault(MergeStep::record_size, path);
  return complete_record(state, source, path, stored, 0);
}

// Plain records, which are copied as they stand, are copied by the kernel in
// runs of at least this many bytes where the system offers it, each record
// of at least KERNEL_RECORD_SIZE: below that, the stream buffers, which take
// several records at once, cost less than a read of each header at its
// offset does.
constexpr std::uint64_t KERNEL_RUN_SIZE = STREAM_BUFFER_SIZE;
constexpr std::uint32_t KERNEL_RECORD_SIZE = 32 * 1024;

struct PlainRun {
  unsigned found = 0;  // plain records, whole in the file, from the offset on
  std::uint64_t bytes = 0;
  unsigned handled = 0;  // of those, copied
};

// Finds the large plain records from the cursor on, their headers read at
// their offsets and checked, up to the first that is packed, small, has a
// size out of range or is not wholly in the file (which the ordinary path
// then reports, with nothing of it written).
void find_plain_run(MergeState& state, const SourceCursor& cursor, unsigned records_left,
                    PlainRun& run) {
  std::array<std::uint8_t, TRACK_HEADER_SIZE> bytes;
  while (run.found < records_left &&
         platform::read_at(cursor.stream, cursor.offset + run.bytes, bytes.data(), bytes.size()) ==
             bytes.size()) {
    const TrackRecordHeader header = decode_track_header(bytes.data());
    if (header.packed() || !record_size_in_range(header) ||
        header.record_size < KERNEL_RECORD_SIZE ||
        cursor.offset + run.bytes + header.record_size > cursor.size) {
      break;
    }
    state.run_headers[run.found++] = header;
    run.bytes += header.record_size;
  }
}

// Whether the headers of the records that the kernel copied, whole or in
// part, are in the destination from `start` on as they were checked: the
// source may have been written to between the check and the copy.
bool copied_as_checked(const MergeState& state, const PlainRun& run, std::uint64_t start,
                       std::uint64_t copied) {
  std::array<std::uint8_t, TRACK_HEADER_SIZE> checked;
  std::array<std::uint8_t, TRACK_HEADER_SIZE> landed;
  std::uint64_t at = 0;  // from the start of the run
  for (unsigned i = 0; i < run.found && at < copied; ++i) {
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(TRACK_HEADER_SIZE, copied - at));
    encode_track_header(state.run_headers[i], checked.data());
    if (platform::read_at(state.destination.stream(), start + at, landed.data(), size) != size ||
        !std::equal(checked.begin(), checked.begin() + size, landed.begin())) {
      return false;
    }
    at += state.run_headers[i].record_size;
  }
  return true;
}

MergeOutcome put_stream_there(SourceCursor& cursor) {
  if (cursor.stream_there) return std::nullopt;
  if (!platform::seek_to(cursor.stream, cursor.offset)) {
    return system_fault(MergeStep::read_record, cursor.path);
  }
  cursor.stream_there = true;
  return std::nullopt;
}

// Copies a run of plain records by the kernel, file to file, in one call:
// their lines, tallies and bytes exactly as the ordinary path makes them.
// Where the kernel stops inside a record, the rest of that record goes
// through the stream. A run too short to pay is left to the ordinary path,
// and so is one whose headers did not land as they were checked, once what
// the kernel wrote of it is cut away again.
MergeOutcome copy_plain_run(MergeState& state, SourceCursor& cursor, unsigned records_left,
                            PlainRun& run) {
  find_plain_run(state, cursor, records_left, run);
  if (run.bytes < KERNEL_RUN_SIZE) return std::nullopt;
  std::FILE* destination = state.destination.stream();
  if (std::fflush(destination) != 0) {
    return system_fault(MergeStep::write_record, state.destination.path());
  }
  // Where the copy lands, so that it can be checked there; where that cannot
  // be told, the streams do it all.
  const std::optional<std::uint64_t> start = platform::write_position(destination);
  if (!start) {
    state.kernel_copy_refused = true;
    return std::nullopt;
  }
  const std::uint64_t copied =
      platform::copy_by_kernel(cursor.stream, cursor.offset, destination, run.bytes);
  // Another file system, or a kernel that refuses: the streams do it all.
  if (copied == 0) state.kernel_copy_refused = true;
  cursor.stream_there = false;
  if (!copied_as_checked(state, run, *start, copied)) {
    // A source that changes under the copy, or a destination that cannot be
    // read back: the streams do it all from this run on.
    state.kernel_copy_refused = true;
    if (!platform::cut_file_to(destination, *start)) {
      return system_fault(MergeStep::write_record, state.destination.path());
    }
    return std::nullopt;
  }
  std::uint64_t at = 0;  // from the start of the run
  while (run.handled < run.found && at < copied) {
    const TrackRecordHeader& header = state.run_headers[run.handled];
    if (state.verbose) print_verbose_track(state, header);
    if (at + header.record_size > copied) {
      // The kernel stopped inside this record, perhaps inside its header:
      // the stream copies the rest.
      const auto written = static_cast<std::size_t>(copied - at);
      const std::size_t stream_from = std::max<std::size_t>(written, TRACK_HEADER_SIZE);
      cursor.offset += stream_from;
      if (MergeOutcome failed = put_stream_there(cursor)) return failed;
      encode_track_header(header, state.track_buffer.data());
      if (MergeOutcome failed =
              complete_record(state, cursor.stream, cursor.path, header, written)) {
        return failed;
      }
      cursor.offset += header.record_size - stream_from;
    } else {
      tally(state, header);
      cursor.offset += header.record_size;
    }
    at += header.record_size;
    ++run.handled;
  }
  return std::nullopt;
}

// Checks a source against the merge so far and copies all its records. Runs
// of plain records go by the kernel where the system offers it and the
// source is a regular file.
MergeOutcome merge_source(MergeState& state, const char* path) {
  FilePtr source;
  if (MergeOutcome failed = open_source(state, path, source)) return failed;
  const std::optional<std::uint64_t> size = platform::regular_file_size(source.get());
  const bool runs = size && platform::kernel_copy_offered();
  ImageHeader header;
  if (MergeOutcome refused = check_source(state, path, source.get(), runs, header)) return refused;
  if (state.first_source) state.merge_profile = header.profile;
  stats_reset(state.source_stats);
  SourceCursor cursor{source.get(), path, size.value_or(0), IMAGE_HEADER_SIZE, !runs};
  return copy_records(state, cursor, runs, header.track_count);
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

// Copies a source's records, runs of large plain ones by the kernel where it
// can. After a run too short to pay, its records and the one that ended it go
// the ordinary way; after a packed or small record, the next run is looked
// for only once a large plain record comes again, so that images of packed
// or small records cost no more reads.
MergeOutcome copy_records(MergeState& state, SourceCursor& cursor, bool runs, unsigned count) {
  bool look_for_run = runs;
  unsigned ordinary_until = 0;  // the records before it go the ordinary way
  for (unsigned i = 0; i < count;) {
    if (look_for_run && !state.kernel_copy_refused && i >= ordinary_until) {
      PlainRun run;
      if (MergeOutcome failed = copy_plain_run(state, cursor, count - i, run)) return failed;
      if (run.handled > 0) {
        i += run.handled;
        continue;
      }
      ordinary_until = i + run.found + 1;
    }
    if (MergeOutcome failed = put_stream_there(cursor)) return failed;
    TrackRecordHeader stored;
    if (MergeOutcome failed = copy_track_record(state, cursor.stream, cursor.path, stored)) {
      return failed;
    }
    cursor.offset += stored.record_size;
    look_for_run = runs && !stored.packed() && stored.record_size >= KERNEL_RECORD_SIZE;
    ++i;
  }
  return std::nullopt;
}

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

int merge_images(MergeState& state, std::span<const char* const> names, bool overwrite) {
  if (names.size() < 2) return STATUS_USAGE;
  const MergeOutcome failed =
      merge_all(state, names.first(names.size() - 1), names.back(), overwrite);
  if (failed) print_fault(state.console, *failed, names.back());
  // A new destination keeps what a failed merge wrote; a replacement is
  // removed instead, and the old file stays.
  state.destination.abandon();
  return failed ? STATUS_FAILED : STATUS_OK;
}

}  // namespace zdk
