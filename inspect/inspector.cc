#include "inspect/inspector.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "image/record_reader.h"
#include "merge/source_rule.h"
#include "platform/files.h"
#include "platform/names.h"

namespace zdk::inspect {
namespace {

// Bytes from `position` to the end: from the size of a regular file, else
// by reading the rest of the stream, read up to `size` so far, which gives
// its size too. A stream, which may never end, is read no further than an
// image can reach; `goes_on` tells whether there is more. None when they
// cannot be read.
std::optional<std::uint64_t> bytes_left(std::FILE* stream, std::uint64_t position,
                                        std::optional<std::uint64_t> regular_size,
                                        std::uint64_t& size, Buffers& buffers, bool& goes_on) {
  if (regular_size) return *regular_size > position ? *regular_size - position : 0;
  std::uint64_t room = MAX_IMAGE_SIZE > size ? MAX_IMAGE_SIZE - size : 0;
  std::uint64_t left = 0;
  std::size_t got = 0;
  while (room > 0 &&
         (got = std::fread(buffers.scratch.data(), 1,
                           std::min<std::uint64_t>(room, buffers.scratch.size()), stream)) > 0) {
    left += got;
    room -= got;
  }
  goes_on = room == 0 && std::fgetc(stream) != EOF;
  if (std::ferror(stream)) return std::nullopt;
  size += left;
  return size - position;
}

std::string variant_text(const ImageHeader& header) {
  return "variant " + std::to_string(header.variant) + " (only variant " +
         std::to_string(IMAGE_VARIANT) + " is merged)";
}

void stop(ImageReport& report, std::uint64_t offset, std::optional<unsigned> record,
          std::string text) {
  report.damage = Damage{offset, record, std::move(text)};
  report.damaged = true;
}

// A read that failed with a system error, rather than at the end of the file.
void stop_unreadable(ImageReport& report, std::uint64_t offset, std::optional<unsigned> record) {
  report.readable = false;
  stop(report, offset, record, platform::system_error_text("read failed", errno));
}

// Reads the header; false when nothing behind it can be read.
bool read_header(std::FILE* stream, ImageReport& report, std::uint64_t& count) {
  ImageHeader header;
  const HeaderFault fault = read_image_header(stream, header, &count);
  if (fault == HeaderFault::read_failed) {
    stop_unreadable(report, 0, std::nullopt);
    return false;
  }
  if (fault == HeaderFault::truncated || fault == HeaderFault::bad_magic) {
    stop(report, 0, std::nullopt, header_fault_text(fault, header));
    return false;
  }
  report.header = header;
  if (fault == HeaderFault::bad_version) {
    stop(report, 0, std::nullopt, header_fault_text(fault, header));
    return false;
  }
  const std::string variant = variant_text(header);
  const std::string too_many = std::to_string(header.track_count) + " records: more than the " +
                               std::to_string(MAX_SOURCE_TRACKS) + " that a source may hold";
  if (header.variant != IMAGE_VARIANT) report.notes.push_back({0, std::nullopt, variant});
  if (fault == HeaderFault::too_many_tracks) report.notes.push_back({0, std::nullopt, too_many});
  // As the first source of a merge, by the merge's own rule.
  const SourceVerdict verdict = judge_source(fault, header, MergeSoFar{});
  if (verdict == SourceVerdict::too_many_records) report.unmergeable = too_many;
  if (verdict == SourceVerdict::variant_refused) report.unmergeable = variant;
  return true;
}

struct Reading {
  RecordReader reader;
  std::optional<std::uint64_t> regular_size;
  ReadOptions options;
  std::uint64_t offset = IMAGE_HEADER_SIZE;  // of the next record
  std::uint64_t header_bytes = 0;            // read for the image header, a failed read's too
  unsigned records_read = 0;                 // taken, whether kept in the report or handed on

  // Plain records' data are stepped over where the options allow it.
  PlainData plain() const { return options.plain_data ? PlainData::copy : PlainData::step_over; }
  // From the stream, failed reads included.
  std::uint64_t bytes_read() const { return header_bytes + reader.taken(); }
};

// Where reading stopped, and why.
void stop_at(ImageReport& report, std::uint64_t offset, std::optional<unsigned> record,
             const RecordProblem& problem) {
  if (problem.read_failed()) report.readable = false;
  stop(report, offset, record, problem.text());
}

// The report of a record that was read: a packed one's size decoded, and
// the CRC-32 of the data as the merge writes them, where they were read.
RecordReport report_of(const Record& record, unsigned index, std::uint64_t offset,
                       const ReadOptions& options) {
  RecordReport report;
  report.index = index;
  report.offset = offset;
  report.header = record.stored;
  if (record.problem) {
    report.problem = record.problem;
    return report;
  }
  if (record.stored.packed()) report.unpacked_size = record.data.size();
  if (options.checksums && (record.stored.packed() || options.plain_data)) {
    report.crc32 = data_crc32(record.data);
  }
  return report;
}

// Keeps a record in the report and its copy in the tally, or hands it to the
// caller who takes it, counting it there.
void take(Reading& reading, ImageReport& report, const RecordReport& record) {
  ++reading.records_read;
  if (reading.options.take_record) {
    report.tally.add(record.header, record.problem.has_value());
    reading.options.take_record(record);
    return;
  }
  report.tally.add(record.header, record.problem.has_value(),
                   inspect::TrackCopy{{0, record.index}, record.crc32, record.header.sector_count});
  report.records.push_back(record);
}

// Reads one record; false when reading cannot go on behind it.
bool read_record(Reading& reading, ImageReport& report, unsigned index) {
  const std::uint64_t offset = reading.offset;
  const Record record = reading.reader.read(reading.plain());
  const RecordFault fault = record.problem.fault;
  if (fault == RecordFault::header_cut_short || fault == RecordFault::header_read_failed) {
    stop_at(report, offset, index, record.problem);
    return false;
  }
  if (fault != RecordFault::none) stop_at(report, offset, index, record.problem);
  if (record.problem) report.damaged = true;
  take(reading, report, report_of(record, index, offset, reading.options));
  if (fault != RecordFault::none) return false;
  reading.offset += record.stored.record_size;
  return true;
}

// Reads the record where the stream stands as far as it tells whether it
// is whole: its header, its size in range and its data within the file.
Record read_whole_record(Reading& reading) {
  Record record;
  if (reading.reader.read_header(record)) reading.reader.read_data(record, reading.plain());
  return record;
}

// A read that failed with a system error: behind the counted records too, it
// stops the reading, and is never taken for their end.
bool stopped_by_failed_read(const RecordProblem& problem, ImageReport& report,
                            std::uint64_t offset) {
  if (!problem.read_failed()) return false;
  stop_at(report, offset, std::nullopt, problem);
  return true;
}

// Reads one record behind the counted ones, and keeps it only when it is
// whole and sound; false when there is none such, or a read failed.
bool salvage_record(Reading& reading, ImageReport& report) {
  const std::uint64_t offset = reading.offset;
  const Record record = reading.reader.read(reading.plain());
  if (stopped_by_failed_read(record.problem, report, offset) || record.problem) return false;
  take(reading, report, report_of(record, reading.records_read, offset, reading.options));
  reading.offset += record.stored.record_size;
  ++report.salvaged;
  return true;
}

// Counts the whole records behind the counted ones; where there are any, the
// image is the leftover of a merge that stopped before its final header. A
// merge takes only the counted records of it: damage, though nothing stopped
// the reading. A read that fails stops it, as it does among the counted
// ones: false then.
bool count_records_behind(Reading& reading, ImageReport& report) {
  std::uint64_t offset = reading.offset;
  unsigned count = 0;
  while (count < MAX_IMAGE_TRACKS) {
    const Record record = read_whole_record(reading);
    if (stopped_by_failed_read(record.problem, report, offset)) return false;
    if (record.problem) break;
    offset += record.stored.record_size;
    ++count;
  }
  if (count == 0) return true;
  report.records_behind = count;
  stop(report, reading.offset, std::nullopt,
       "holds " + std::to_string(count) + (count == 1 ? " record" : " records") +
           " behind its count of " + std::to_string(report.header->track_count) +
           ": the leftover of a merge that stopped; zdkpick --salvage takes them back");
  return true;
}

void note_trailing_bytes(ImageReport& report, const Reading& reading) {
  const std::uint64_t offset = reading.offset;
  if (reading.records_read == 0 && report.trailing_bytes == 0u) {
    report.notes.push_back({offset, std::nullopt, "holds no records"});
  }
  if (!report.trailing_bytes || *report.trailing_bytes == 0) return;
  std::string text =
      std::to_string(*report.trailing_bytes) + " bytes behind the last counted record";
  if (report.header->track_count == 0) text += " (the header counts none: a merge that stopped?)";
  report.notes.push_back({offset, std::nullopt, text});
}

// An image's report made anew, its room kept, for the image at `path`.
void start_report(ImageReport& report, std::string_view path) {
  report.clear();
  append_valid_utf8(report.path, path);
}

// The image where the stream stands, its header and records, and the rest
// of the stream behind them.
void read_image(std::FILE* stream, Reading& reading, Buffers& buffers, ImageReport& report) {
  const ReadOptions& options = reading.options;
  // A stream's size is what was read of it.
  const auto finished = [&] { report.size = reading.regular_size.value_or(reading.bytes_read()); };
  if (!read_header(stream, report, reading.header_bytes)) return finished();
  // Room for the records counted, within what an image can hold.
  if (!options.take_record) {
    report.records.reserve(std::min<std::size_t>(report.header->track_count, MAX_IMAGE_TRACKS));
  }
  const auto stopped = [&] { return options.stop && options.stop(); };
  for (unsigned index = 0; index < report.header->track_count; ++index) {
    if (stopped() || !read_record(reading, report, index)) return finished();
  }
  if (options.salvage) {
    bool stop = false;
    while (!(stop = stopped()) && salvage_record(reading, report)) {
    }
    if (stop) return finished();
    if (!report.readable) return finished();
    // A record that was not taken was read into: the rest is counted from
    // where it began.
    if (reading.regular_size) reading.reader.seek(reading.offset);
  } else if (options.count_records_behind && !count_records_behind(reading, report)) {
    return finished();
  }
  std::uint64_t size = reading.regular_size.value_or(reading.bytes_read());
  bool goes_on = false;
  report.trailing_bytes =
      bytes_left(stream, reading.offset, reading.regular_size, size, buffers, goes_on);
  report.size = size;
  note_trailing_bytes(report, reading);
  if (goes_on) {
    report.notes.push_back({size, std::nullopt,
                            "the stream goes on past the most that an image can reach; it is "
                            "read no further"});
  }
}

}  // namespace

void inspect_stream(std::FILE* stream, std::string_view path, Buffers& buffers,
                    const ReadOptions& options, ImageReport& report) {
  start_report(report, path);
  report.readable = true;
  const std::optional<std::uint64_t> regular_size = platform::regular_file_size(stream);
  // Where every byte is read, a file is read ahead, in large pieces: a
  // stream that may not end is read no further than it must be.
  const ReadAhead ahead = regular_size && options.plain_data ? ReadAhead::yes : ReadAhead::no;
  Reading reading{RecordReader(stream, {buffers.track, buffers.scratch}, IMAGE_HEADER_SIZE,
                               regular_size, ahead),
                  regular_size, options};
  read_image(stream, reading, buffers, report);
  // Standard input, named again, is read on from behind this image.
  reading.reader.give_back();
}

void inspect_image(std::string_view path, Buffers& buffers, const ReadOptions& options,
                   ImageReport& report) {
  const std::string name(path);
  const platform::FilePtr stream(platform::open_file(name.c_str(), "rb"));
  if (!stream) return not_read(path, platform::system_error_text("cannot open", errno), report);
  inspect_stream(stream.get(), path, buffers, options, report);
}

void not_read(std::string_view path, std::string why, ImageReport& report) {
  start_report(report, path);
  stop(report, 0, std::nullopt, std::move(why));
}

ImageReport inspect_stream(std::FILE* stream, std::string_view path, Buffers& buffers,
                           const ReadOptions& options) {
  ImageReport report;
  inspect_stream(stream, path, buffers, options, report);
  return report;
}

ImageReport inspect_image(std::string_view path, Buffers& buffers, const ReadOptions& options) {
  ImageReport report;
  inspect_image(path, buffers, options, report);
  return report;
}

void TogetherBuilder::add(const ImageReport& image) {
  const bool first = report_.images == 0;
  report_.tally.add(image.tally, report_.images);
  report_.names.push_back(image.path);
  ++report_.images;
  report_.records += static_cast<unsigned>(image.records.size());
  judge_for_pick(image, first);
  if (report_.refusal) return;
  const std::string& name = image.path;
  // An image without a header that the merge reads is refused for it; the
  // damage says why.
  const HeaderFault fault =
      image.header ? image_header_fault(*image.header) : HeaderFault::truncated;
  const ImageHeader header = image.header.value_or(ImageHeader{});
  MergeSoFar so_far;
  if (!first) so_far.first_profile = first_profile_;
  so_far.records = announced_;
  switch (judge_source(fault, header, so_far)) {
    case SourceVerdict::accepted:
      break;
    case SourceVerdict::header_refused:
      report_.refusal = name + " is damaged: " + image.damage->text;
      return;
    case SourceVerdict::too_many_records:
      report_.refusal = name + " holds " + std::to_string(header.track_count) +
                        " records, more than the " + std::to_string(MAX_SOURCE_TRACKS) +
                        " of a source";
      return;
    case SourceVerdict::profile_differs:
      report_.refusal = name + ": profile " + std::to_string(header.profile) +
                        " differs from the first image's (" + std::to_string(first_profile_) + ")";
      return;
    case SourceVerdict::variant_refused:
      report_.refusal = name + ": " + variant_text(header);
      return;
    case SourceVerdict::total_too_large:
      report_.refusal = "more than " + std::to_string(MAX_IMAGE_TRACKS) + " records in all (" +
                        std::to_string(announced_ + header.track_count) + " with " + name + ")";
      return;
  }
  if (first) first_profile_ = header.profile;
  announced_ += header.track_count;
  if (image.damaged) {
    const RecordReport* damaged_record = nullptr;
    for (const RecordReport& record : image.records) {
      if (record.problem && damaged_record == nullptr) damaged_record = &record;
    }
    if (damaged_record != nullptr) {
      report_.refusal = name + " is damaged: " +
                        record_place(image, damaged_record->offset, damaged_record->index) + ": " +
                        damaged_record->problem->text();
    } else if (image.records_behind == 0) {
      // A leftover the merge takes as it is, its counted records alone.
      report_.refusal = name + " is damaged: " + image.damage->text;
    }
  }
}

// By zdkpick's rule for a source, which leaves the number of records to the
// result. zdkpick reads no further than the count, so an image that holds
// records behind it, damaged here, would be taken for its counted ones alone.
void TogetherBuilder::judge_for_pick(const ImageReport& image, bool first) {
  if (first) pick_profile_ = image.header ? image.header->profile : 0;
  if (!image.header || image.damage) {
    report_.pickable = false;
    return;
  }
  MergeSoFar so_far;
  if (!first) so_far.first_profile = pick_profile_;
  if (judge_source(image_header_fault(*image.header), *image.header, so_far, RecordLimits::none) !=
      SourceVerdict::accepted) {
    report_.pickable = false;
  }
}

std::uint32_t data_crc32(std::span<const std::uint8_t> data) {
  return static_cast<std::uint32_t>(
      crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
}

}  // namespace zdk::inspect
