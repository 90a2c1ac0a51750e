#include "merge/merge.h"

#ifdef __linux__
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "image/packed_track.h"
#include "platform/files.h"

namespace zdk {
namespace {

// The start of the name of a replacement being written: hidden, and plainly
// the tool's.
constexpr const char* REPLACEMENT_PREFIX = ".zdkmerge-";

// Stdout is flushed before anything goes to stderr, so that the two stay in
// order when they share a terminal or a file.
void print_message(const Console& console, const char* text) {
  std::fflush(console.out);
  std::fputs(text, console.err);
}

// An error report: the message, ": ", then the cause.
void report(const Console& console, const char* message, const char* cause) {
  std::fflush(console.out);
  std::fprintf(console.err, "%s: %s\n", message, cause);
}

// An error report whose cause is the system error of the call that just failed.
void report_system_error(const Console& console, const char* message) {
  const int code = errno;
  report(console, message, std::strerror(code));
}

// A short read is either a failed read, with a system error, or the end of the file.
void report_read_failure(const Console& console, const char* message, std::FILE* stream) {
  if (std::ferror(stream)) {
    report_system_error(console, message);
  } else {
    report(console, message, "unexpected end of file");
  }
}

bool is_named_among(const platform::FileIdentity& target, std::span<const char* const> names) {
  return std::ranges::any_of(
      names, [&](const char* name) { return platform::identity_of_path(name) == target; });
}

// Done before the first read or write. Should it fail, the stream keeps the
// C library's own buffer, which works as well, only slower.
void use_buffer(std::FILE* stream, std::array<char, STREAM_BUFFER_SIZE>& buffer) {
  static_cast<void>(std::setvbuf(stream, buffer.data(), _IOFBF, buffer.size()));
}

void print_also_a_source(const MergeState& state) {
  std::fflush(state.console.out);
  std::fprintf(state.console.err, "File %s is also a source\n", state.destination_path);
}

bool writes_to(std::FILE* stream, const platform::FileIdentity& file) {
  return platform::regular_file_size(stream) && platform::identity_of(stream) == file;
}

// The image and the tool's own lines must never be written into one file.
bool is_a_console_stream(const MergeState& state, const platform::FileIdentity& destination) {
  const char* stream = writes_to(state.console.out, destination)   ? "output"
                       : writes_to(state.console.err, destination) ? "error"
                                                                   : nullptr;
  if (stream == nullptr) return false;
  std::fflush(state.console.out);
  std::fprintf(state.console.err, "File %s is also standard %s\n", state.destination_path, stream);
  return true;
}

// Without overwrite the file is created exclusively, so an existing path of any
// kind is refused and left untouched.
FilePtr create_new_destination(MergeState& state) {
  FilePtr stream(platform::create_new_file(state.destination_path));
  if (!stream) {
    if (errno == EEXIST) {
      std::fflush(state.console.out);
      std::fprintf(state.console.err, "File %s already exists\n", state.destination_path);
    } else {
      report_system_error(state.console, "Create error\n");
    }
    return nullptr;
  }
  const std::optional<platform::FileIdentity> identity = platform::identity_of(stream.get());
  if (!identity) {
    report_system_error(state.console, "Create error\n");
    return nullptr;
  }
  state.destination_identity = *identity;
  return stream;
}

// Another merge into the same file may rename its result over it between its
// opening and the resolving of its name: it is then opened and checked again.
constexpr int OPEN_ATTEMPTS = 16;

enum class Prepared { ready, failed, moved };

// The merge of an existing regular file is written into a new file beside it,
// which takes its place only when the merge is whole. Where no file can be
// made in its folder, it is written in place, truncated only now that it has
// been checked.
Prepared write_beside(MergeState& state, FilePtr& stream) {
  const std::optional<std::string> target =
      platform::resolved_path(stream.get(), state.destination_path);
  if (!target && errno == EAGAIN) return Prepared::moved;
  std::FILE* replacement =
      target ? state.replacement.create(*target, stream.get(), REPLACEMENT_PREFIX) : nullptr;
  if (replacement != nullptr) {
    stream.reset(replacement);
    const std::optional<platform::FileIdentity> identity = platform::identity_of(replacement);
    if (!identity) {
      report_system_error(state.console, "Create error\n");
      return Prepared::failed;
    }
    state.replaced_identity = state.destination_identity;
    state.destination_identity = *identity;
    return Prepared::ready;
  }
  if ((errno != EACCES && errno != EPERM) || !platform::truncate_file(stream.get())) {
    report_system_error(state.console, "Create error\n");
    return Prepared::failed;
  }
  return Prepared::ready;
}

// With overwrite, the file is opened without truncation and checked first: it
// must not be a source, nor the tool's own output, and whatever a name leads
// to by now is what is checked. A file that this run made cannot be either.
Prepared open_to_overwrite(MergeState& state, std::span<const char* const> sources,
                           FilePtr& stream) {
  bool created = false;
  stream.reset(platform::open_for_writing(state.destination_path, created));
  const std::optional<platform::FileIdentity> identity =
      stream ? platform::identity_of(stream.get()) : std::nullopt;
  if (!identity) {
    report_system_error(state.console, "Create error\n");
    return Prepared::failed;
  }
  state.destination_identity = *identity;
  if (created) return Prepared::ready;
  if (is_named_among(*identity, sources)) {
    print_also_a_source(state);
    return Prepared::failed;
  }
  if (is_a_console_stream(state, *identity)) return Prepared::failed;
  // A device or a pipe is written as it is.
  if (!platform::regular_file_size(stream.get())) return Prepared::ready;
  return write_beside(state, stream);
}

FilePtr overwrite_destination(MergeState& state, std::span<const char* const> sources) {
  FilePtr stream;
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    switch (open_to_overwrite(state, sources, stream)) {
      case Prepared::ready:
        return stream;
      case Prepared::failed:
        return nullptr;
      case Prepared::moved:
        break;
    }
  }
  errno = EAGAIN;
  report_system_error(state.console, "Create error\n");
  return nullptr;
}

FilePtr create_destination(MergeState& state, std::span<const char* const> sources,
                           bool overwrite) {
  FilePtr stream =
      overwrite ? overwrite_destination(state, sources) : create_new_destination(state);
  if (!stream) return nullptr;
  use_buffer(stream.get(), state.destination_stream_buffer);
  ImageHeader provisional;
  provisional.variant = IMAGE_VARIANT;
  if (!write_image_header(stream.get(), provisional)) {
    report_system_error(state.console, "Write error");
    return nullptr;
  }
  return stream;
}

FilePtr open_source(MergeState& state, const char* path, ImageHeader& header) {
  FilePtr stream(platform::open_file(path, "rb"));
  if (!stream) {
    report_system_error(state.console, "Open error");
    return nullptr;
  }
  use_buffer(stream.get(), state.source_stream_buffer);
  // A name that did not exist before this run may lead to the destination
  // itself; reading it would merge the tool's own partial output.
  const std::optional<platform::FileIdentity> identity = platform::identity_of(stream.get());
  if (!identity) {
    report_system_error(state.console, "Open error");
    return nullptr;
  }
  if (*identity == state.destination_identity || identity == state.replaced_identity) {
    print_also_a_source(state);
    return nullptr;
  }
  const HeaderFault fault = read_image_header(stream.get(), header);
  if (fault == HeaderFault::read_failed) {
    report_system_error(state.console, "Zdk Load error");
    return nullptr;
  }
  if (fault != HeaderFault::none) {
    report(state.console, "Zdk Load error", header_fault_text(fault, header).c_str());
    return nullptr;
  }
  return stream;
}

void print_verbose_track(const MergeState& state, const TrackRecordHeader& header) {
  // The size is shown as read, as a signed number, before it is checked.
  std::fprintf(state.console.out, "Track %2d, side: %d, sectors: %2d, size: %ld\n",
               static_cast<int>(header.track_number()), static_cast<int>(header.side()),
               static_cast<int>(header.sector_count),
               static_cast<long>(static_cast<std::int32_t>(header.record_size)));
}

#ifdef __linux__
// Plain records with at least this much data are copied by the kernel: below
// it, the stream buffers cost less than the calls that doing so takes.
constexpr std::size_t KERNEL_COPY_SIZE = STREAM_BUFFER_SIZE;

// Whether the source holds the whole record's data from its position on: only
// then is a record copied by the kernel, so that a record cut short is found
// and reported by the ordinary path, with nothing of it written.
bool holds_data(std::FILE* source, off_t position, std::size_t data_size) {
  const std::optional<std::uint64_t> size = platform::regular_file_size(source);
  return size && static_cast<std::uint64_t>(position) + data_size <= *size;
}

// Copies a large plain record without passing its data through the tool: the
// header through the destination stream, then the data by the kernel, from
// file to file. Whatever the kernel does not copy (none of it where the files
// do not allow it) is read and written through the streams, so a copy writes
// the same bytes as the ordinary path, and a failure gives the same message.
// Gives nothing when that path must be taken instead.
std::optional<bool> copy_in_kernel(MergeState& state, std::FILE* source,
                                   const TrackRecordHeader& header) {
  const std::size_t data_size = header.record_size - TRACK_HEADER_SIZE;
  const off_t position = ftello(source);
  if (position < 0 || !holds_data(source, position, data_size)) return std::nullopt;
  std::FILE* destination = state.destination.get();
  stats_add(state.source_stats, header);
  stats_add(state.dest_stats, header);
  if (!write_exact(destination, state.track_buffer.data(), TRACK_HEADER_SIZE) ||
      std::fflush(destination) != 0) {
    report_system_error(state.console, "write error");
    return false;
  }
  off_t from = position;
  std::size_t copied = 0;
  while (copied < data_size) {
    const ssize_t step =
        copy_file_range(fileno(source), &from, fileno(destination), nullptr, data_size - copied, 0);
    if (step <= 0) break;
    copied += static_cast<std::size_t>(step);
  }
  // The source stream reads on from where the copied bytes end.
  if (fseeko(source, position + static_cast<off_t>(copied), SEEK_SET) != 0) {
    report_system_error(state.console, "Read track error");
    return false;
  }
  const std::size_t rest = data_size - copied;
  std::uint8_t* data = state.track_buffer.data() + TRACK_HEADER_SIZE;
  if (rest > 0 && !read_exact(source, data, rest)) {
    report_read_failure(state.console, "Read track error", source);
    return false;
  }
  if (rest > 0 && !write_exact(destination, data, rest)) {
    report_system_error(state.console, "write error");
    return false;
  }
  return true;
}
#endif

// Reads one record into the track buffer with two reads (header, then all its
// data) and writes it to the destination with one write. Large plain records
// are copied by the kernel where the system offers it.
bool copy_track_record(MergeState& state, std::FILE* source) {
  TrackRecordHeader header;
  if (read_record_header(source, state.track_buffer, header) != RecordFault::none) {
    report_read_failure(state.console, "Read track error", source);
    return false;
  }
  if (state.verbose) print_verbose_track(state, header);
#ifdef __linux__
  if (!header.packed() && header.record_size <= TRACK_BUFFER_SIZE &&
      header.record_size >= TRACK_HEADER_SIZE + KERNEL_COPY_SIZE) {
    if (const std::optional<bool> copied = copy_in_kernel(state, source, header)) return *copied;
  }
#endif
  const DataBuffer data = data_buffer_for(header, state.track_buffer, state.scratch_buffer);
  const RecordFault fault = read_record_data(source, header, data);
  if (fault == RecordFault::size_out_of_range) {
    print_message(state.console, "Invalid track size\n");
    return false;
  }
  if (fault != RecordFault::none) {
    report_read_failure(state.console, "Read track error", source);
    return false;
  }
  if (header.packed()) {
    const std::span<const std::uint8_t> packed = data.first(header.record_size - TRACK_HEADER_SIZE);
    if (!expand_packed_data(state.track_buffer, packed)) {
      print_message(state.console, "Compressed track error\n");
      return false;
    }
    header = decode_track_header(state.track_buffer.data());
  }
  stats_add(state.source_stats, header);
  stats_add(state.dest_stats, header);
  if (!write_exact(state.destination.get(), state.track_buffer.data(), header.record_size)) {
    report_system_error(state.console, "write error");
    return false;
  }
  return true;
}

// Checks a source against the first one and copies all its records.
bool merge_source(MergeState& state, const char* path) {
  ImageHeader header;
  const FilePtr source = open_source(state, path, header);
  if (!source) return false;
  if (state.first_source) {
    state.merge_profile = header.profile;
  } else if (header.profile != state.merge_profile) {
    print_message(state.console, "Incompatible image\n");
    return false;
  }
  if (header.variant != IMAGE_VARIANT) {
    print_message(state.console, "Incompatible image\n");
    return false;
  }
  // The destination's track_count is one byte; a larger total cannot be stored.
  if (state.dest_stats.total_tracks + header.track_count > MAX_IMAGE_TRACKS) {
    print_message(state.console, "Too many tracks for one image\n");
    return false;
  }
  stats_reset(state.source_stats);
  for (unsigned i = 0; i < header.track_count; ++i) {
    if (!copy_track_record(state, source.get())) return false;
  }
  return true;
}

// Puts a replacement on the disk before it takes the old file's place, so that
// after a crash the name holds the old image or the whole new one.
bool close_destination(MergeState& state) {
  std::FILE* destination = state.destination.release();
  if (!state.replacement.active()) return std::fclose(destination) == 0;
  const bool synced = platform::sync_file(destination);
  const int code = errno;
  if (std::fclose(destination) != 0 || !synced) {
    if (!synced) errno = code;
    return false;
  }
  return state.replacement.commit();
}

// Writes the final header over the provisional one and closes the destination.
// Buffered records are flushed first, and every step is checked, so that a
// write failure that shows only late is still reported.
bool finish_destination(MergeState& state, std::uint32_t total) {
  std::FILE* destination = state.destination.get();
  if (std::fflush(destination) != 0 || std::fseek(destination, 0, SEEK_SET) != 0) {
    report_system_error(state.console, "Write error");
    return false;
  }
  ImageHeader final_header;
  final_header.variant = IMAGE_VARIANT;
  final_header.track_count = static_cast<std::uint8_t>(total);
  final_header.profile = state.merge_profile;
  if (!write_image_header(destination, final_header) || std::fflush(destination) != 0 ||
      !close_destination(state)) {
    report_system_error(state.console, "Write error");
    return false;
  }
  return true;
}

bool merge_all(MergeState& state, std::span<const char* const> sources, const char* destination,
               bool overwrite) {
  std::FILE* out = state.console.out;
  state.destination_path = destination;
  state.destination = create_destination(state, sources, overwrite);
  if (!state.destination) return false;
  stats_reset(state.dest_stats);
  std::fputs("Reading source images ...\n", out);
  state.first_source = true;
  for (const char* source : sources) {
    if (state.verbose) std::fprintf(out, "Reading file:'%s'\n", source);
    if (!merge_source(state, source)) return false;
    std::fprintf(out, "Source: '%s' ", source);
    stats_print(state.source_stats, out);
    state.first_source = false;
  }
  if (!finish_destination(state, state.dest_stats.total_tracks)) return false;
  std::fprintf(out, "Destination: '%s' ", destination);
  stats_print(state.dest_stats, out);
  return true;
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
  for (unsigned side = 0; side < 2; ++side) {
    if (stats.side_tracks[side] != 0) {
      std::fprintf(out, "Side %u: %u - %u  ", side, stats.lowest_track[side],
                   stats.highest_track[side]);
    }
  }
  std::fprintf(out, "Total tracks: %u\n", stats.total_tracks);
}

int merge_images(MergeState& state, std::span<const char* const> names, bool overwrite) {
  if (names.size() < 2) return STATUS_USAGE;
  const bool merged = merge_all(state, names.first(names.size() - 1), names.back(), overwrite);
  // Closing flushes whatever a failed merge wrote, so that a new destination
  // keeps it; a replacement is removed instead, and the old file stays.
  state.destination.reset();
  state.replacement.discard();
  return merged ? STATUS_OK : STATUS_FAILED;
}

}  // namespace zdk
