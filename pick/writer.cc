#include "pick/writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "image/record_reader.h"
#include "image/track_packer.h"
#include "inspect/inspector.h"
#include "merge/destination.h"

namespace zdk::pick {
namespace {

using platform::FilePtr;

// The start of the name of an image being written: hidden, and plainly the
// tool's.
constexpr const char* TEMPORARY_PREFIX = ".zdkpick-";

// Whether the file begins as an image does: with the magic, whatever its
// version.
bool holds_image(const char* path) {
  const FilePtr stream(platform::open_file(path, "rb"));
  if (!stream) return false;
  ImageHeader header;
  const HeaderFault fault = read_image_header(stream.get(), header);
  return fault != HeaderFault::truncated && fault != HeaderFault::read_failed &&
         fault != HeaderFault::bad_magic;
}

// An image in DEST's place is most likely a read of the disk named last by
// mistake: --force would lose it.
Fault already_exists(const std::string& destination) {
  if (holds_image(destination.c_str())) {
    return fault_of(FaultCode::exists, destination,
                    "already exists and holds an image: give the result a new name");
  }
  return fault_of(FaultCode::exists, destination, "already exists (--force replaces it)");
}

Fault is_a_source(const std::string& destination, const std::string& source) {
  return fault_of(FaultCode::refused, destination, "is also a source (" + source + ")");
}

// DEST's file takes the report or the messages: the image would bury them.
Fault is_the_console(const std::string& destination, MergeStep step) {
  return fault_of(FaultCode::refused, destination,
                  step == MergeStep::destination_is_output ? "is also standard output"
                                                           : "is also standard error");
}

// A new DEST needs its folder, which is looked for before anything is read:
// the file beside DEST could not be made, and the run would end only after
// all its work.
std::optional<Fault> check_folder(const std::string& destination) {
  const std::string folder = platform::containing_folder(destination.c_str());
  if (platform::kind_of_path(folder.c_str()) != platform::PathKind::nothing) return std::nullopt;
  return system_fault(FaultCode::failed, destination, "cannot create a file beside it", ENOENT);
}

Fault write_failed(const std::string& destination, int error = errno) {
  return system_fault(FaultCode::failed, destination, "write failed", error);
}

// The source being copied from: opened again only when the next records
// come from another one, and checked to be unchanged before it is left.
class OpenSource {
 public:
  // `copier`, where given, buffers each source opened.
  explicit OpenSource(RecordCopier* copier) : copier_(copier) {}

  std::optional<Fault> open(const Sources& sources, std::uint32_t number) {
    if (source_ != nullptr && number == number_) return std::nullopt;
    if (std::optional<Fault> fault = close()) return fault;
    source_ = &sources.sources[number];
    number_ = number;
    if (source_->spool) {
      stream_ = source_->spool.get();
      return std::nullopt;
    }
    if (std::optional<Fault> fault = reopen_source(*source_, owned_)) return fault;
    stream_ = owned_.get();
    if (copier_ != nullptr) copier_->buffer_source(stream_);
    return std::nullopt;
  }

  std::optional<Fault> close() {
    if (source_ == nullptr) return std::nullopt;
    std::optional<Fault> fault = check_unchanged(*source_, stream_);
    owned_.reset();
    source_ = nullptr;
    return fault;
  }

  const Source& source() const { return *source_; }
  std::FILE* stream() const { return stream_; }

 private:
  RecordCopier* copier_;
  const Source* source_ = nullptr;
  std::uint32_t number_ = 0;
  FilePtr owned_;
  std::FILE* stream_ = nullptr;
};

// A fault of the merge's record path, in zdkpick's words: a record that is
// no longer what the first reading found means that the source changed.
Fault pick_fault(const MergeFault& fault, const Source& source, const std::string& destination) {
  if (fault.step == MergeStep::write_record || fault.step == MergeStep::write_header) {
    return write_failed(destination, fault.system_error);
  }
  if (fault.system_error != 0) return read_failed(source, fault.system_error);
  return source_changed(source);
}

// The kept records from kept[first] on that follow one another in their
// source, as the merge would copy them in one go.
std::size_t run_end(std::span<const NumberedRecord> kept, std::size_t first) {
  std::size_t end = first + 1;
  while (end < kept.size()) {
    const SourceRecord& previous = kept[end - 1].record;
    const SourceRecord& next = kept[end].record;
    if (next.source != previous.source || next.index != previous.index + 1 ||
        next.offset != previous.offset + previous.header.record_size) {
      break;
    }
    ++end;
  }
  return end;
}

// Whether each kept record's track is kept more than once: their copies are
// told apart by the CRC-32 of their data.
std::vector<bool> kept_more_than_once(std::span<const NumberedRecord> kept) {
  PerTrack<unsigned> copies{};
  for (const NumberedRecord& copy : kept) {
    ++copies[copy.record.header.side()][copy.record.header.track_number()];
  }
  std::vector<bool> more(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const TrackRecordHeader& header = kept[i].record.header;
    more[i] = copies[header.side()][header.track_number()] > 1;
  }
  return more;
}

// zdkpick tells nothing of the records it copies, but takes the CRC-32 of
// those it is to tell apart as they pass, so that they are read no more
// often for it. Such records go through the streams, not the kernel.
class ChecksumSink : public RecordSink {
 public:
  // For the kept records from `first` on; what is copied is counted into
  // `written`.
  ChecksumSink(const std::vector<bool>& wanted, std::size_t first, std::size_t count,
               Written& written)
      : wanted_(wanted), next_(first), end_(first + count), written_(written) {}

  bool takes_data() const override {
    return std::find(wanted_.begin() + static_cast<std::ptrdiff_t>(next_),
                     wanted_.begin() + static_cast<std::ptrdiff_t>(end_),
                     true) != wanted_.begin() + static_cast<std::ptrdiff_t>(end_);
  }
  void data_read(std::span<const std::uint8_t> written) override {
    if (next_ < end_ && wanted_[next_]) written_.checksums[next_] = inspect::data_crc32(written);
  }
  void copied(const TrackRecordHeader& written) override {
    ++next_;
    ++written_.records;
    written_.bytes += written.record_size;
  }

 private:
  const std::vector<bool>& wanted_;
  std::size_t next_;
  std::size_t end_;
  Written& written_;
};

// Copies the kept records from kept[first] on, `count` of them, which
// follow one another in their source, by the record path; their sizes, read
// again, must bring the copy to where the first reading found the last of
// them to end.
std::optional<Fault> copy_run(PickWriter& state, OpenSource& open,
                              std::span<const NumberedRecord> kept, std::size_t first,
                              std::size_t count, const std::string& destination,
                              ChecksumSink& sink) {
  const Source& source = open.source();
  const SourceRecord& last = kept[first + count - 1].record;
  SourceCursor cursor{open.stream(), source.name.c_str(), source.stamp.size,
                      kept[first].record.offset, false};
  if (MergeOutcome failed =
          state.copier.copy_records(cursor, {state.destination.stream(), destination.c_str()}, sink,
                                    static_cast<unsigned>(count))) {
    return pick_fault(*failed, source, destination);
  }
  if (cursor.offset != last.offset + last.header.record_size) return source_changed(source);
  return std::nullopt;
}

std::optional<Fault> copy_kept(PickWriter& state, const Sources& sources,
                               std::span<const NumberedRecord> kept, const std::string& destination,
                               const WriteChoice& choice, Written& written) {
  const std::vector<bool> wanted = kept_more_than_once(kept);
  written.checksums.assign(kept.size(), std::nullopt);
  OpenSource open(&state.copier);
  for (std::size_t first = 0; first < kept.size();) {
    if (choice.cancelled()) return cancelled_fault();
    const std::size_t end = run_end(kept, first);
    if (std::optional<Fault> fault = open.open(sources, kept[first].record.source)) {
      return fault;
    }
    ChecksumSink sink(wanted, first, end - first, written);
    if (std::optional<Fault> fault =
            copy_run(state, open, kept, first, end - first, destination, sink)) {
      return fault;
    }
    first = end;
  }
  return open.close();
}

// Reads a record again, plain, by the record reader: its header must be
// the one first read.
std::optional<Fault> read_plain(RecordBuffers buffers, std::FILE* stream, const Source& source,
                                const SourceRecord& expected, Record& record) {
  RecordReader reader(stream, buffers);
  if (!reader.seek(expected.offset)) {
    return std::ferror(stream) ? read_failed(source) : source_changed(source);
  }
  if (!reader.read_header(record)) {
    return record.problem.read_failed() ? read_failed(source, record.problem.system_error)
                                        : source_changed(source);
  }
  if (!(record.stored == expected.header)) return source_changed(source);
  if (!reader.read_data(record, PlainData::copy)) {
    return record.problem.read_failed() ? read_failed(source, record.problem.system_error)
                                        : source_changed(source);
  }
  if (!reader.decode(record)) return source_changed(source);
  return std::nullopt;
}

// Reads records again, source after source, for the CRC-32 of their data
// (as written).
class Rereader {
 public:
  Rereader(const Sources& sources, inspect::Buffers& buffers)
      : sources_(sources), buffers_(buffers), open_(nullptr) {}

  std::optional<Fault> checksum(const SourceRecord& record, std::uint32_t& checksum) {
    if (std::optional<Fault> fault = open_.open(sources_, record.source)) return fault;
    Record plain;
    if (std::optional<Fault> fault = read_plain({buffers_.track, buffers_.scratch}, open_.stream(),
                                                open_.source(), record, plain)) {
      return fault;
    }
    checksum = inspect::data_crc32(plain.data);
    return std::nullopt;
  }

  std::optional<Fault> close() { return open_.close(); }

 private:
  const Sources& sources_;
  inspect::Buffers& buffers_;
  OpenSource open_;
};

// The new file beside DEST; with force, beside the file that DEST's links
// lead to, which it then replaces, with that file's permissions, or which it
// becomes where the links lead to a file yet to be made.
std::optional<Fault> create_beside(Destination& out, const std::string& destination, bool force) {
  switch (out.create_beside(destination.c_str(), force, TEMPORARY_PREFIX)) {
    case BesideFault::none:
      return std::nullopt;
    case BesideFault::open_existing:
      return system_fault(FaultCode::failed, destination, "cannot open");
    case BesideFault::find_target:
      return system_fault(FaultCode::failed, destination, "cannot tell where it is");
    case BesideFault::create_replacement:
      break;
  }
  return system_fault(FaultCode::failed, destination, "cannot create a file beside it");
}

// Flushed, put on the disk, closed, and given DEST's name: without force
// only where no file has taken it meanwhile.
std::optional<Fault> commit(Destination& out, const std::string& destination, bool force) {
  if (out.commit(force)) return std::nullopt;
  return errno == EEXIST ? already_exists(destination) : write_failed(destination);
}

std::optional<Fault> write_all(PickWriter& state, const Sources& sources,
                               std::span<const NumberedRecord> kept, const std::string& destination,
                               const WriteChoice& choice, Written& written) {
  if (std::optional<Fault> fault = create_beside(state.destination, destination, choice.force)) {
    return fault;
  }
  ImageHeader header;
  header.variant = IMAGE_VARIANT;
  header.track_count = static_cast<std::uint8_t>(kept.size());
  header.profile = sources.profile;
  if (!state.destination.write_header(header)) return write_failed(destination);
  written.bytes = IMAGE_HEADER_SIZE;
  if (choice.pack) state.copier.pack_with(pack_track);
  if (std::optional<Fault> fault = copy_kept(state, sources, kept, destination, choice, written)) {
    return fault;
  }
  if (choice.cancelled()) return cancelled_fault();
  return commit(state.destination, destination, choice.force);
}

// The CRC-32 and sector count of the copy kept of each track that has
// undamaged copies left out for it, read again in read order.
std::optional<Fault> checksum_kept_copies(const Sources& sources, const Selection& selection,
                                          inspect::Buffers& buffers,
                                          PerTrack<std::optional<inspect::TrackCopy>>& kept) {
  std::vector<NumberedRecord> copies;
  for (unsigned side = 0; side < SIDES; ++side) {
    for (unsigned track = 0; track < TRACKS_PER_SIDE; ++track) {
      if (selection.has_other_copies[side][track]) {
        copies.push_back(*selection.kept_of_track[side][track]);
      }
    }
  }
  std::ranges::sort(copies, {}, &NumberedRecord::number);
  Rereader reread(sources, buffers);
  for (const NumberedRecord& copy : copies) {
    std::uint32_t checksum = 0;
    if (std::optional<Fault> fault = reread.checksum(copy.record, checksum)) return fault;
    const TrackRecordHeader& header = copy.record.header;
    kept[header.side()][header.track_number()] =
        inspect::TrackCopy{{}, checksum, header.sector_count};
  }
  return reread.close();
}

// What a source read again is compared with: the copy kept of each track
// that has others.
struct Comparison {
  const Selection& selection;
  const PerTrack<std::optional<inspect::TrackCopy>>& kept;
  bool salvage = false;
};

// Reads a source again, through the inspector, for the CRC-32 of each copy
// left out for another, and keeps those that differ from the copy kept in
// their place. It must give the records that the first reading gave.
std::optional<Fault> compare_source(const Sources& sources, std::uint32_t number,
                                    const Comparison& comparison, inspect::Buffers& buffers,
                                    std::vector<NumberedRecord>& differing) {
  const Source& source = sources.sources[number];
  if (source.records == 0) return std::nullopt;
  OpenSource open(nullptr);
  if (std::optional<Fault> fault = open.open(sources, number)) return fault;
  // A temporary copy stands where it was last read from.
  if (!platform::seek_to(open.stream(), 0)) return read_failed(source);
  unsigned taken = 0;
  const auto compare = [&](const inspect::RecordReport& record) {
    if (!is_taken(record)) return;
    ++taken;
    const std::size_t copy = source.first + record.index;
    if (comparison.selection.fate(copy, record.header, record.problem.has_value()) !=
        Fate::other_copy) {
      return;
    }
    const inspect::TrackCopy read{{}, record.crc32, record.header.sector_count};
    if (!read.same_as(*comparison.kept[record.header.side()][record.header.track_number()])) {
      differing.push_back({copy, {record.offset, record.header, number, record.index}});
    }
  };
  const inspect::ReadOptions options{
      .plain_data = true, .salvage = comparison.salvage, .checksums = true, .take_record = compare};
  inspect::inspect_stream(open.stream(), source.name, buffers, options);
  if (std::ferror(open.stream())) return read_failed(source);
  if (taken != source.records) return source_changed(source);
  return open.close();
}

}  // namespace

std::optional<Fault> checksum_copies(const Sources& sources, std::span<const NumberedRecord> kept,
                                     inspect::Buffers& buffers,
                                     std::vector<std::optional<std::uint32_t>>& checksums) {
  const std::vector<bool> wanted = kept_more_than_once(kept);
  checksums.assign(kept.size(), std::nullopt);
  Rereader reread(sources, buffers);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!wanted[i]) continue;
    std::uint32_t checksum = 0;
    if (std::optional<Fault> fault = reread.checksum(kept[i].record, checksum)) return fault;
    checksums[i] = checksum;
  }
  return reread.close();
}

std::optional<Fault> find_differing_copies(const Sources& sources, const Selection& selection,
                                           bool salvage, inspect::Buffers& buffers,
                                           std::vector<NumberedRecord>& differing) {
  differing.clear();
  PerTrack<std::optional<inspect::TrackCopy>> kept;
  if (std::optional<Fault> fault = checksum_kept_copies(sources, selection, buffers, kept)) {
    return fault;
  }
  if (std::ranges::none_of(kept, [](const auto& side) {
        return std::ranges::any_of(side, [](const auto& copy) { return copy.has_value(); });
      })) {
    return std::nullopt;
  }
  for (std::uint32_t number = 0; number < sources.sources.size(); ++number) {
    if (std::optional<Fault> fault =
            compare_source(sources, number, {selection, kept, salvage}, buffers, differing)) {
      return fault;
    }
  }
  return std::nullopt;
}

std::optional<Fault> check_destination(const std::string& destination,
                                       std::span<const std::string> sources,
                                       const DestinationRule& rule) {
  const platform::PathKind kind = platform::kind_of_path(destination.c_str());
  if (kind == platform::PathKind::nothing) return check_folder(destination);
  if (const std::optional<platform::FileIdentity> identity =
          platform::identity_of_path(destination.c_str())) {
    for (const std::string& source : sources) {
      // Standard input may be DEST's file too, opened by the shell.
      const std::optional<platform::FileIdentity> read =
          reads_standard_input(source, rule.standard_input)
              ? platform::identity_of(rule.standard_input)
              : platform::identity_of_path(source.c_str());
      if (read == identity) return is_a_source(destination, source);
    }
    const FaceStreams streams{.out = rule.output, .err = rule.error};
    if (const MergeOutcome refused =
            check_not_face_streams(streams, *identity, destination.c_str())) {
      return is_the_console(destination, refused->step);
    }
  }
  if (kind != platform::PathKind::regular_file) {
    return fault_of(FaultCode::failed, destination, "not a regular file");
  }
  if (!rule.force) return already_exists(destination);
  return std::nullopt;
}

std::optional<Fault> check_not_a_source(const std::string& destination, const Sources& sources) {
  const std::optional<platform::FileIdentity> identity =
      platform::identity_of_path(destination.c_str());
  if (!identity) return std::nullopt;
  for (const Source& source : sources.sources) {
    if (source.stamp.identity == *identity) return is_a_source(destination, source.name);
  }
  return std::nullopt;
}

std::optional<Fault> write_image(PickWriter& state, const Sources& sources,
                                 std::span<const NumberedRecord> kept,
                                 const std::string& destination, const WriteChoice& choice,
                                 Written& written) {
  std::optional<Fault> fault = write_all(state, sources, kept, destination, choice, written);
  if (fault) state.destination.abandon();
  return fault;
}

}  // namespace zdk::pick
