#pragma once

// Reads track records from a stream, one after the other: each record's
// header, its data as they are written (packed ones decoded) and what is
// wrong with it, as a value. Every program that reads records reads them
// here: the merge as it copies them, the inspector as it checks them,
// zdkpick as it judges and copies them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "image/image_format.h"
#include "image/packed_track.h"

namespace zdk {

// What is wrong with a record: the format's fault (a read that failed with
// its system error, a size out of range, a file that ends inside it), or
// the decoder's, with what it found. None for a sound record.
struct RecordProblem {
  RecordFault fault = RecordFault::none;
  UnpackResult decoded;           // a fault here: packed data that do not decode
  std::uint32_t record_size = 0;  // as the header gives it
  int system_error = 0;           // errno of a read that failed

  explicit operator bool() const { return fault != RecordFault::none || undecodable(); }
  bool undecodable() const { return decoded.fault != PackedFault::none; }
  bool read_failed() const {
    return fault == RecordFault::header_read_failed || fault == RecordFault::data_read_failed;
  }
  // For the user: "record data cut short by the end of the file", "packed
  // data do not decode: byte sum differs (expected 1234, found 1233)".
  std::string text() const;
  // The same, for packed data that do not decode only the decoder's reason.
  std::string cause() const;
};

// How the stream is read. Ahead: the scratch buffer is filled with as much
// of the stream as it holds, with one read where the stream's own buffer
// would take many, and each record is taken from there, whole: a plain
// one's data are given where they lie in it, behind their header, and a
// packed one's decoded from it. Only for a stream that is read by the
// reader alone while it reads: the stream stands as far ahead as it was
// read, until give_back puts it behind the records taken.
enum class ReadAhead {
  no,
  yes,
};

// What a record's data are read for.
enum class PlainData {
  copy,       // into the track buffer, behind the header
  step_over,  // in a file whose size is known, passed by without reading
};

struct Record {
  TrackRecordHeader stored;  // as the source holds it
  TrackRecordHeader header;  // as written: a packed one plain, with its decoded size
  // As written, behind the header in the track buffer: the data read or
  // decoded there (reading ahead, a plain record's where they were read);
  // empty where they were stepped over or the record is at fault.
  std::span<const std::uint8_t> data;
  RecordProblem problem;
  std::uint64_t taken = 0;  // bytes of the stream that it took, a failed read's too

  // The whole record as written: header and data, from the track buffer
  // (or where a plain record was read ahead). Only for a record whose data
  // were read or decoded, none stepped over.
  std::span<const std::uint8_t> bytes() const {
    return {data.data() - TRACK_HEADER_SIZE, TRACK_HEADER_SIZE + data.size()};
  }
};

// The two track-sized buffers that a record is read and decoded into.
struct RecordBuffers {
  TrackBuffer track;
  TrackBuffer scratch;
};

class RecordReader {
 public:
  // Reads from the stream, which stands at `offset`; `file_size`, where it
  // is known (a regular file), lets plain data be stepped over.
  RecordReader(std::FILE* stream, RecordBuffers buffers, std::uint64_t offset = 0,
               std::optional<std::uint64_t> file_size = std::nullopt,
               ReadAhead ahead = ReadAhead::no)
      : stream_(stream),
        buffers_(buffers),
        offset_(offset),
        file_size_(file_size),
        ahead_(ahead == ReadAhead::yes) {}

  // The record where the stream stands: its header, its data and, for a
  // packed one, their decoding.
  Record read(PlainData plain = PlainData::copy);

  // The same in steps, for a caller that acts between them. The header,
  // into the track buffer's first 16 bytes:
  bool read_header(Record& record);
  // then the size checked and the data read, or stepped over:
  bool read_data(Record& record, PlainData plain);
  // then packed data decoded behind the header, which becomes the plain one.
  bool decode(Record& record) const;

  // The rest of a record whose header was read before and whose first
  // `from` bytes were taken some other way: the stream stands behind them,
  // or behind the header where fewer than its 16 were taken. Not reading
  // ahead.
  Record resume(const TrackRecordHeader& stored, std::size_t from);

  // The header of the record at an offset of the stream's file, read there
  // with the stream left alone; none where it is not whole there, or where
  // the system cannot read at an offset.
  std::optional<TrackRecordHeader> header_at(std::uint64_t offset) const;

  // Puts the stream at an offset, where the next record is read.
  bool seek(std::uint64_t offset);
  // Reading ahead, puts the stream back behind the bytes taken, where it
  // would stand had each record been read alone: for a caller that reads
  // the stream on once the reader is done with it. Where it cannot be put
  // back, it stands as far ahead as it was read.
  void give_back();

  std::FILE* stream() const { return stream_; }
  // Where the stream stands, as far as records were read through it (reading
  // ahead, the next record's offset).
  std::uint64_t offset() const { return offset_; }
  // Every byte the stream gave, failed reads' too: how far a stream whose
  // position cannot be asked (a pipe) was read.
  std::uint64_t taken() const { return taken_; }

 private:
  bool read_data_from(Record& record, PlainData plain, std::size_t from);
  const std::uint8_t* read_data_bytes(Record& record, std::size_t size, std::size_t from);
  bool read_into(Record& record, std::uint8_t* to, std::size_t n, RecordFault cut_short,
                 RecordFault failed);
  const std::uint8_t* take_ahead(Record& record, std::size_t n, std::size_t keep,
                                 RecordFault cut_short, RecordFault failed);
  void fill_ahead(std::size_t n, std::size_t keep);
  void drop_ahead();
  void took(Record& record, std::size_t n);
  bool step_over(Record& record, std::size_t n);

  std::FILE* stream_;
  RecordBuffers buffers_;
  std::uint64_t offset_;
  std::optional<std::uint64_t> file_size_;
  std::uint64_t taken_ = 0;
  std::span<const std::uint8_t> packed_;  // the data of the packed record read last
  // Reading ahead: the scratch buffer holds the stream's bytes up to
  // `ahead_end_`, of which those from `ahead_next_` on are not yet taken.
  bool ahead_;
  std::size_t ahead_next_ = 0;
  std::size_t ahead_end_ = 0;
  bool ahead_ended_ = false;  // the stream gave all it has
  int ahead_error_ = 0;       // errno of a read ahead that failed
};

}  // namespace zdk
