#include "image/record_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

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
  constexpr RecordFault CUT_SHORT = RecordFault::header_cut_short;
  constexpr RecordFault FAILED = RecordFault::header_read_failed;
  if (ahead_) {
    const std::uint8_t* const bytes = take_ahead(record, TRACK_HEADER_SIZE, 0, CUT_SHORT, FAILED);
    if (bytes == nullptr) return false;
    std::memcpy(buffers_.track.data(), bytes, TRACK_HEADER_SIZE);
  } else if (!read_into(record, buffers_.track.data(), TRACK_HEADER_SIZE, CUT_SHORT, FAILED)) {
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
  record.problem.decoded = expand_packed_data(buffers_.track, packed_);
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
  drop_ahead();
  return true;
}

void RecordReader::give_back() {
  const std::size_t untaken = ahead_end_ - ahead_next_;
  if (untaken == 0) return;
  // Less than a buffer back from where it stands, within reach of a long.
  if (std::fseek(stream_, -static_cast<long>(untaken), SEEK_CUR) == 0) drop_ahead();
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
  const std::uint8_t* const data = read_data_bytes(record, size, from);
  if (data == nullptr) return false;
  if (stored.packed()) {
    packed_ = {data, size};
  } else {
    record.data = {data, size};
  }
  return true;
}

// The data where they were read: read ahead, right behind their header;
// else in their buffer, from their `from`th byte on. Null at fault.
const std::uint8_t* RecordReader::read_data_bytes(Record& record, std::size_t size,
                                                  std::size_t from) {
  constexpr RecordFault CUT_SHORT = RecordFault::data_cut_short;
  constexpr RecordFault FAILED = RecordFault::data_read_failed;
  if (ahead_) return take_ahead(record, size, TRACK_HEADER_SIZE, CUT_SHORT, FAILED);
  std::uint8_t* const data = data_buffer_for(record.stored, buffers_);
  if (from < size && !read_into(record, data + from, size - from, CUT_SHORT, FAILED)) {
    return nullptr;
  }
  return data;
}

bool RecordReader::read_into(Record& record, std::uint8_t* to, std::size_t n, RecordFault cut_short,
                             RecordFault failed) {
  const std::size_t got = std::fread(to, 1, n, stream_);
  took(record, got);
  if (got == n) return true;
  if (std::ferror(stream_)) return fail(record, failed, errno);
  return fail(record, cut_short);
}

// The next n bytes read ahead, whole in the scratch buffer, with the `keep`
// taken last still in front of them. Fewer where the stream ends or a read
// failed: those are taken all the same, and the fault is the record's.
const std::uint8_t* RecordReader::take_ahead(Record& record, std::size_t n, std::size_t keep,
                                             RecordFault cut_short, RecordFault failed) {
  if (ahead_end_ - ahead_next_ < n) fill_ahead(n, keep);
  const std::size_t got = std::min(n, ahead_end_ - ahead_next_);
  const std::uint8_t* const bytes = buffers_.scratch.data() + ahead_next_;
  ahead_next_ += got;
  took(record, got);
  if (got == n) return bytes;
  if (ahead_error_ != 0) {
    fail(record, failed, ahead_error_);
  } else {
    fail(record, cut_short);
  }
  return nullptr;
}

// Moves what is not yet taken, and the `keep` bytes before it, to the start
// of the scratch buffer, and reads behind it, as much as the buffer holds,
// until n bytes are there or the stream gives no more. A record, header and
// data, fits in the buffer whole.
void RecordReader::fill_ahead(std::size_t n, std::size_t keep) {
  std::uint8_t* const window = buffers_.scratch.data();
  const std::size_t from = ahead_next_ - keep;
  std::memmove(window, window + from, ahead_end_ - from);
  ahead_next_ = keep;
  ahead_end_ -= from;
  while (ahead_end_ - ahead_next_ < n && ahead_end_ < buffers_.scratch.size() && !ahead_ended_ &&
         ahead_error_ == 0) {
    const std::size_t room = buffers_.scratch.size() - ahead_end_;
    const std::size_t got = std::fread(window + ahead_end_, 1, room, stream_);
    ahead_end_ += got;
    if (got == room) continue;
    if (std::ferror(stream_)) {
      ahead_error_ = errno;
    } else {
      ahead_ended_ = true;
    }
  }
}

// Nothing read ahead any more: the stream was put elsewhere.
void RecordReader::drop_ahead() {
  ahead_next_ = 0;
  ahead_end_ = 0;
  ahead_ended_ = false;
  ahead_error_ = 0;
}

void RecordReader::took(Record& record, std::size_t n) {
  record.taken += n;
  taken_ += n;
  offset_ += n;
}

// Plain data, which must then lie wholly within the file.
bool RecordReader::step_over(Record& record, std::size_t n) {
  const std::uint64_t end = offset_ + n;
  if (end > *file_size_) return fail(record, RecordFault::data_cut_short);
  if (ahead_ && n <= ahead_end_ - ahead_next_) {
    ahead_next_ += n;
  } else if (platform::seek_to(stream_, end)) {
    drop_ahead();
  } else {
    return fail(record, RecordFault::data_read_failed, errno);
  }
  took(record, n);
  return true;
}

}  // namespace zdk
