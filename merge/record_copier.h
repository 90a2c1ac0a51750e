#pragma once

// The record path: copies a source's track records to the end of a
// destination stream as the merge writes them, packed ones expanded into
// plain ones, and runs of large plain ones copied by the kernel where the
// system offers it; or, given a packer, each stored packed where that is
// smaller. Each record is handed to a sink as it goes.

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <vector>

#include "image/image_format.h"
#include "image/record_reader.h"
#include "merge/merge_fault.h"
#include "merge/stream_buffer.h"

namespace zdk {

// What is done with each record as it is copied; nothing, unless a program
// says otherwise.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Its header as the source holds it, read before its size is checked.
  virtual void header_read(const TrackRecordHeader& /*stored*/) {}
  // Its header as written, before it is written.
  virtual void copied(const TrackRecordHeader& /*written*/) {}
  // Whether it takes the data of the records as they are copied: then none
  // of them goes by the kernel, which copies them unseen.
  virtual bool takes_data() const { return false; }
  // A record's data as written (a packed one's decoded), before copied();
  // only where takes_data().
  virtual void data_read(std::span<const std::uint8_t> /*written*/) {}
  // Asked before each record: true stops the copy (MergeStep::cancelled),
  // with the records before it written.
  virtual bool stop_asked() { return false; }
};

// Where a source's records are read from: the offset of the next one, and
// whether the stream stands there (the kernel reads by offsets, and the
// stream is put there only when a record goes through it).
struct SourceCursor {
  std::FILE* stream = nullptr;
  const char* path = "";
  std::optional<std::uint64_t> size;  // of a regular file
  std::uint64_t offset = 0;
  bool stream_there = true;
};

// The destination stream, at whose end records are written.
struct CopyTarget {
  std::FILE* stream = nullptr;
  const char* path = "";  // as given, for its faults
};

// The packed form of a record's data (as track_packer's pack_track gives it).
using Packer = std::vector<std::uint8_t> (*)(std::span<const std::uint8_t> data);

// Owns what copying works with: the track and scratch buffers, so that no
// memory is allocated per record, the stream buffer of the source, and
// whether the kernel copies.
class RecordCopier {
 public:
  RecordCopier();

  // Each record from now on stored packed where that makes it smaller, and so
  // read through the streams.
  void pack_with(Packer packer) { packer_ = packer; }

  // Whether runs of the cursor's source may go by the kernel: a regular file,
  // while the kernel copies and nothing is packed.
  bool copies_by_kernel(const SourceCursor& cursor) const {
    return kernel_copies_ && packer_ == nullptr && cursor.size.has_value();
  }

  // Gives the source stream the copier's buffer.
  void buffer_source(std::FILE* stream) { use_buffer(stream, source_stream_buffer_); }

  // Copies `count` records from the cursor on to the end of the target, each
  // handed to the sink. A fault, or the sink's asking to stop, stops it; what
  // was written so far stays.
  MergeOutcome copy_records(SourceCursor& cursor, const CopyTarget& target, RecordSink& sink,
                            unsigned count);

  RecordBuffers buffers() { return {track_buffer_, scratch_buffer_}; }

 private:
  struct PlainRun;

  MergeOutcome copy_track_record(SourceCursor& cursor, const CopyTarget& target, RecordSink& sink,
                                 TrackRecordHeader& stored);
  MergeOutcome complete_record(SourceCursor& cursor, const CopyTarget& target, RecordSink& sink,
                               const TrackRecordHeader& stored, std::size_t written);
  bool write_packed(const Record& record, const CopyTarget& target, RecordSink& sink) const;
  void find_plain_run(const SourceCursor& cursor, unsigned records_left, PlainRun& run);
  bool by_kernel(const SourceCursor& cursor, const RecordSink& sink) const {
    return copies_by_kernel(cursor) && !sink.takes_data();
  }
  bool copied_as_checked(std::FILE* destination, const PlainRun& run, std::uint64_t start,
                         std::uint64_t copied) const;
  MergeOutcome copy_plain_run(SourceCursor& cursor, const CopyTarget& target, RecordSink& sink,
                              unsigned records_left, PlainRun& run);

  Packer packer_ = nullptr;
  // Cleared when the kernel copied nothing (another file system), or when
  // what it copied could not be confirmed: the streams copy everything from
  // then on.
  bool kernel_copies_;
  // The current record as it is written: header in the first 16 bytes, data
  // behind. Left uninitialized: every byte is written before it is read, and
  // pages that no record reaches are never touched.
  std::array<std::uint8_t, TRACK_BUFFER_SIZE> track_buffer_;
  // The packed data of the current record while it is decoded into the
  // track buffer.
  std::array<std::uint8_t, TRACK_BUFFER_SIZE> scratch_buffer_;
  // The headers of a run of plain records that the kernel copies in one call.
  std::array<TrackRecordHeader, MAX_IMAGE_TRACKS> run_headers_;
  // Larger than the C library's own, so that a record of a real disk track
  // costs less than a read of its own.
  StreamBuffer source_stream_buffer_;
};

}  // namespace zdk
