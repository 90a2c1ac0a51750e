#include "merge/record_copier.h"

#include <algorithm>

#include "platform/files.h"

namespace zdk {
namespace {

// A short read is either a failed read, with a system error, or the end of the file.
MergeFault read_fault(const char* file, const RecordProblem& problem) {
  if (problem.read_failed()) {
    return MergeFault{MergeStep::read_record, file, problem.system_error, {}};
  }
  return fault(MergeStep::read_record, file, "unexpected end of file");
}

MergeOutcome put_stream_there(SourceCursor& cursor) {
  if (cursor.stream_there) return std::nullopt;
  if (!platform::seek_to(cursor.stream, cursor.offset)) {
    return system_fault(MergeStep::read_record, cursor.path);
  }
  cursor.stream_there = true;
  return std::nullopt;
}

// Plain records, which are copied as they stand, are copied by the kernel in
// runs of at least this many bytes where the system offers it, each record
// of at least KERNEL_RECORD_SIZE: below that, the stream buffers, which take
// several records at once, cost less than a read of each header at its
// offset does.
constexpr std::uint64_t KERNEL_RUN_SIZE = STREAM_BUFFER_SIZE;
constexpr std::uint32_t KERNEL_RECORD_SIZE = 32 * 1024;

}  // namespace

struct RecordCopier::PlainRun {
  unsigned found = 0;  // plain records, whole in the file, from the offset on
  std::uint64_t bytes = 0;
  unsigned handled = 0;  // of those, copied
};

RecordCopier::RecordCopier() : kernel_copies_(platform::kernel_copy_offered()) {}

// The whole record, read through the streams, packed where that makes it
// smaller, else as it is.
bool RecordCopier::write_packed(const Record& record, const CopyTarget& target,
                                RecordSink& sink) const {
  const std::vector<std::uint8_t> packed = packer_(record.data);
  if (packed.size() >= record.data.size()) {
    sink.copied(record.header);
    return write_exact(target.stream, record.bytes().data(), record.bytes().size());
  }
  TrackRecordHeader header = record.header;
  header.record_size = static_cast<std::uint32_t>(TRACK_HEADER_SIZE + packed.size());
  header.track_flags |= TRACK_PACKED;
  sink.copied(header);
  std::array<std::uint8_t, TRACK_HEADER_SIZE> bytes;
  encode_track_header(header, bytes.data());
  return write_exact(target.stream, bytes.data(), bytes.size()) &&
         write_exact(target.stream, packed.data(), packed.size());
}

// Reads what is left of a record whose header was read, the first `written`
// bytes of it in the destination already, and writes the rest, the header's
// from the header as read. The source stands where the data left to read
// begin: behind the header, or behind as much of the data as is written.
// The rest of the record is written with one write.
MergeOutcome RecordCopier::complete_record(SourceCursor& cursor, const CopyTarget& target,
                                           RecordSink& sink, const TrackRecordHeader& stored,
                                           std::size_t written) {
  RecordReader reader(cursor.stream, buffers());
  const Record record = reader.resume(stored, written);
  if (record.problem.undecodable()) return fault(MergeStep::unpack_record, cursor.path);
  if (record.problem) return read_fault(cursor.path, record.problem);
  if (sink.takes_data()) sink.data_read(record.data);
  if (packer_ != nullptr) {
    if (!write_packed(record, target, sink)) {
      return system_fault(MergeStep::write_record, target.path);
    }
    return std::nullopt;
  }
  sink.copied(record.header);
  const std::span<const std::uint8_t> rest = record.bytes().subspan(written);
  if (!write_exact(target.stream, rest.data(), rest.size())) {
    return system_fault(MergeStep::write_record, target.path);
  }
  return std::nullopt;
}

// One record through the streams: its header, handed to the sink, its size
// checked before anything of it is written, then the rest. `stored` is its
// header as the source holds it.
MergeOutcome RecordCopier::copy_track_record(SourceCursor& cursor, const CopyTarget& target,
                                             RecordSink& sink, TrackRecordHeader& stored) {
  RecordReader reader(cursor.stream, buffers());
  Record record;
  if (!reader.read_header(record)) return read_fault(cursor.path, record.problem);
  stored = record.stored;
  sink.header_read(stored);
  if (!record_size_in_range(stored)) return fault(MergeStep::record_size, cursor.path);
  return complete_record(cursor, target, sink, stored, 0);
}

// Finds the large plain records from the cursor on, their headers read at
// their offsets and checked, up to the first that is packed, small, has a
// size out of range or is not wholly in the file (which the ordinary path
// then reports, with nothing of it written).
void RecordCopier::find_plain_run(const SourceCursor& cursor, unsigned records_left,
                                  PlainRun& run) {
  const RecordReader reader(cursor.stream, buffers());
  while (run.found < records_left) {
    const std::optional<TrackRecordHeader> found = reader.header_at(cursor.offset + run.bytes);
    if (!found) break;
    const TrackRecordHeader& header = *found;
    if (header.packed() || !record_size_in_range(header) ||
        header.record_size < KERNEL_RECORD_SIZE ||
        cursor.offset + run.bytes + header.record_size > cursor.size.value_or(0)) {
      break;
    }
    run_headers_[run.found++] = header;
    run.bytes += header.record_size;
  }
}

// Whether the headers of the records that the kernel copied, whole or in
// part, are in the destination from `start` on as they were checked: the
// source may have been written to between the check and the copy.
bool RecordCopier::copied_as_checked(std::FILE* destination, const PlainRun& run,
                                     std::uint64_t start, std::uint64_t copied) const {
  std::array<std::uint8_t, TRACK_HEADER_SIZE> checked;
  std::array<std::uint8_t, TRACK_HEADER_SIZE> landed;
  std::uint64_t at = 0;  // from the start of the run
  for (unsigned i = 0; i < run.found && at < copied; ++i) {
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(TRACK_HEADER_SIZE, copied - at));
    encode_track_header(run_headers_[i], checked.data());
    if (platform::read_at(destination, start + at, landed.data(), size) != size ||
        !std::equal(checked.begin(), checked.begin() + size, landed.begin())) {
      return false;
    }
    at += run_headers_[i].record_size;
  }
  return true;
}

// Copies a run of plain records by the kernel, file to file, in one call:
// each handed to the sink, and their bytes exactly as the ordinary path
// writes them. Where the kernel stops inside a record, the rest of that
// record goes through the stream. A run too short to pay is left to the
// ordinary path, and so is one whose headers did not land as they were
// checked, once what the kernel wrote of it is cut away again.
MergeOutcome RecordCopier::copy_plain_run(SourceCursor& cursor, const CopyTarget& target,
                                          RecordSink& sink, unsigned records_left, PlainRun& run) {
  find_plain_run(cursor, records_left, run);
  if (run.bytes < KERNEL_RUN_SIZE) return std::nullopt;
  std::FILE* destination = target.stream;
  if (std::fflush(destination) != 0) return system_fault(MergeStep::write_record, target.path);
  // Where the copy lands, so that it can be checked there; where that cannot
  // be told, the streams do it all.
  const std::optional<std::uint64_t> start = platform::write_position(destination);
  if (!start) {
    kernel_copies_ = false;
    return std::nullopt;
  }
  const std::uint64_t copied =
      platform::copy_by_kernel(cursor.stream, cursor.offset, destination, run.bytes);
  // Another file system, or a kernel that refuses: the streams do it all.
  if (copied == 0) kernel_copies_ = false;
  cursor.stream_there = false;
  if (!copied_as_checked(destination, run, *start, copied)) {
    // A source that changes under the copy, or a destination that cannot be
    // read back: the streams do it all from this run on.
    kernel_copies_ = false;
    if (!platform::cut_file_to(destination, *start)) {
      return system_fault(MergeStep::write_record, target.path);
    }
    return std::nullopt;
  }
  std::uint64_t at = 0;  // from the start of the run
  while (run.handled < run.found && at < copied) {
    const TrackRecordHeader& header = run_headers_[run.handled];
    sink.header_read(header);
    if (at + header.record_size > copied) {
      // The kernel stopped inside this record, perhaps inside its header:
      // the stream copies the rest.
      const auto written = static_cast<std::size_t>(copied - at);
      const std::size_t stream_from = std::max<std::size_t>(written, TRACK_HEADER_SIZE);
      cursor.offset += stream_from;
      if (MergeOutcome failed = put_stream_there(cursor)) return failed;
      if (MergeOutcome failed = complete_record(cursor, target, sink, header, written)) {
        return failed;
      }
      cursor.offset += header.record_size - stream_from;
    } else {
      sink.copied(header);
      cursor.offset += header.record_size;
    }
    at += header.record_size;
    ++run.handled;
  }
  return std::nullopt;
}

// Runs of large plain records go by the kernel where it can. After a run too
// short to pay, its records and the one that ended it go the ordinary way;
// after a packed or small record, the next run is looked for only once a
// large plain record comes again, so that images of packed or small records
// cost no more reads.
MergeOutcome RecordCopier::copy_records(SourceCursor& cursor, const CopyTarget& target,
                                        RecordSink& sink, unsigned count) {
  bool look_for_run = by_kernel(cursor, sink);
  unsigned ordinary_until = 0;  // the records before it go the ordinary way
  for (unsigned i = 0; i < count;) {
    if (sink.stop_asked()) return fault(MergeStep::cancelled, cursor.path);
    if (look_for_run && kernel_copies_ && i >= ordinary_until) {
      PlainRun run;
      if (MergeOutcome failed = copy_plain_run(cursor, target, sink, count - i, run)) {
        return failed;
      }
      if (run.handled > 0) {
        i += run.handled;
        continue;
      }
      ordinary_until = i + run.found + 1;
    }
    if (MergeOutcome failed = put_stream_there(cursor)) return failed;
    TrackRecordHeader stored;
    if (MergeOutcome failed = copy_track_record(cursor, target, sink, stored)) return failed;
    cursor.offset += stored.record_size;
    look_for_run =
        by_kernel(cursor, sink) && !stored.packed() && stored.record_size >= KERNEL_RECORD_SIZE;
    ++i;
  }
  return std::nullopt;
}

}  // namespace zdk
