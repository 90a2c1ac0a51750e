#include "image/record_reader.h"

#include <array>
#include <cerrno>

#include "platform/files.h"

namespace zdk {
namespace {

// Where a record's data are read to: right behind its header in the track
// buffer, where they are written from; or, for a packed record, the scratch
// buffer, from which they are decoded behind the header.
std::uint8_t* data_buffer_for(const TrackRecordHeader& header, const RecordBuffers& buffers) {
  return header.packed() ? buffers.scratch.data() : buffers.track.data() + TRACK_HEADER_SIZE;
}

bool fail(Record& record, RecordFault fault, int system_error = 0) {
  record.problem.fault = fault;
  record.problem.system_error = system_error;
  return false;
}

}  // namespace

std::string RecordProblem::text() const {
  if (undecodable()) return "packed data do not decode: " + cause();
  if (read_failed()) return platform::system_error_text("read failed", system_error);
  TrackRecordHeader header;
  header.record_size = record_size;
  return record_fault_text(fault, header);
}

std::string RecordProblem::cause() const {
  return undecodable() ? packed_fault_text(decoded) : text();
}

Record RecordReader::read(PlainData plain) {
  Record record;
  if (read_header(record) && read_data(record, plain)) decode(record);
  return record;
}

bool RecordReader::read_header(Record& record) {
  if (!read_into(record, buffers_.track.data(), TRACK_HEADER_SIZE, RecordFault::header_cut_short,
                 RecordFault::header_read_failed)) {
    return false;
  }
  record.stored = decode_track_header(buffers_.track.data());
  record.header = record.stored;
  record.problem.record_size = record.stored.record_size;
  return true;
}

bool RecordReader::read_data(Record& record, PlainData plain) {
  return read_data_from(record, plain, 0);
}

bool RecordReader::decode(Record& record) const {
  if (!record.stored.packed()) return true;
  const std::span<const std::uint8_t> packed(buffers_.scratch.data(),
                                             record.stored.record_size - TRACK_HEADER_SIZE);
  record.problem.decoded = expand_packed_data(buffers_.track, packed);
  if (record.problem.undecodable()) return false;
  record.header = decode_track_header(buffers_.track.data());
  record.data = {buffers_.track.data() + TRACK_HEADER_SIZE, record.problem.decoded.length};
  return true;
}

Record RecordReader::resume(const TrackRecordHeader& stored, std::size_t from) {
  Record record;
  record.stored = stored;
  record.header = stored;
  record.problem.record_size = stored.record_size;
  encode_track_header(stored, buffers_.track.data());
  const std::size_t data_from = from > TRACK_HEADER_SIZE ? from - TRACK_HEADER_SIZE : 0;
  if (read_data_from(record, PlainData::copy, data_from)) decode(record);
  return record;
}

std::optional<TrackRecordHeader> RecordReader::header_at(std::uint64_t offset) const {
  std::array<std::uint8_t, TRACK_HEADER_SIZE> bytes;
  if (platform::read_at(stream_, offset, bytes.data(), bytes.size()) != bytes.size()) {
    return std::nullopt;
  }
  return decode_track_header(bytes.data());
}

bool RecordReader::seek(std::uint64_t offset) {
  if (!platform::seek_to(stream_, offset)) return false;
  offset_ = offset;
  return true;
}

// Checks the size, then reads the data from their `from`th byte on, with
// one read, or steps over them.
bool RecordReader::read_data_from(Record& record, PlainData plain, std::size_t from) {
  const TrackRecordHeader& stored = record.stored;
  if (!record_size_in_range(stored)) return fail(record, RecordFault::size_out_of_range);
  const std::size_t size = stored.record_size - TRACK_HEADER_SIZE;
  if (plain == PlainData::step_over && !stored.packed() && file_size_) {
    return step_over(record, size);
  }
  std::uint8_t* const data = data_buffer_for(stored, buffers_);
  if (from < size && !read_into(record, data + from, size - from, RecordFault::data_cut_short,
                                RecordFault::data_read_failed)) {
    return false;
  }
  if (!stored.packed()) record.data = {data, size};
  return true;
}

bool RecordReader::read_into(Record& record, std::uint8_t* to, std::size_t n, RecordFault cut_short,
                             RecordFault failed) {
  const std::size_t got = std::fread(to, 1, n, stream_);
  record.taken += got;
  taken_ += got;
  offset_ += got;
  if (got == n) return true;
  if (std::ferror(stream_)) return fail(record, failed, errno);
  return fail(record, cut_short);
}

// Plain data, which must then lie wholly within the file.
bool RecordReader::step_over(Record& record, std::size_t n) {
  const std::uint64_t end = offset_ + n;
  if (end > *file_size_) return fail(record, RecordFault::data_cut_short);
  if (!platform::seek_to(stream_, end)) return fail(record, RecordFault::data_read_failed, errno);
  record.taken += n;
  taken_ += n;
  offset_ = end;
  return true;
}

}  // namespace zdk
