#pragma once

// Inspects images without changing them: reads each one record after record
// with the same code as the merge, checks every packed record by decoding it,
// and tells what zdkmerge would make of the images together.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "image/image_format.h"
#include "inspect/report.h"

namespace zdk::inspect {

// The two track-sized buffers that inspecting reads and decodes into: set
// aside once, whatever the number of images.
struct Buffers {
  std::array<std::uint8_t, TRACK_BUFFER_SIZE> track;
  std::array<std::uint8_t, TRACK_BUFFER_SIZE> scratch;
};

// How far an image is read.
struct ReadOptions {
  // Plain records' data are read, or, in a regular file, stepped over: their
  // headers tell all that can be wrong with them.
  bool plain_data = true;
  // Records behind the ones that the header counts are read too, however
  // many, as long as each is whole and, when packed, decodes: what a merge
  // that stopped before its final header left.
  bool salvage = false;
  // Each record's data get a CRC-32, to tell copies of a track apart.
  bool checksums = true;
  // Without salvage: whole records behind the counted ones, one after the
  // other, each with a size in range and wholly within the file, are counted
  // by their headers, up to MAX_IMAGE_TRACKS. Where there are any, the image
  // is the leftover of a merge that stopped, and damaged.
  bool count_records_behind = false;
  // Where set, each record is handed to it as it is read, and not kept: the
  // report lists none, and its tally counts them without their copies. A
  // caller that keeps what it needs of each record, however many a salvage
  // reads, spares the memory of the whole report.
  std::function<void(const RecordReport&)> take_record = nullptr;
  // Where set, asked before each record: true ends the reading there, the
  // rest of the image left unread and untold, for a caller that gives up.
  std::function<bool()> stop = nullptr;
};

ImageReport inspect_image(std::string_view path, Buffers& buffers, const ReadOptions& options = {});

// The same, on a stream that is already open.
ImageReport inspect_stream(std::FILE* stream, std::string_view path, Buffers& buffers,
                           const ReadOptions& options = {});

// The same two into a report that is made empty first, and whose lists and
// texts keep their room for the next image: a program that inspects many
// images one after the other with one report allocates hardly at all.
void inspect_image(std::string_view path, Buffers& buffers, const ReadOptions& options,
                   ImageReport& report);
void inspect_stream(std::FILE* stream, std::string_view path, Buffers& buffers,
                    const ReadOptions& options, ImageReport& report);

// The report of an image that was not read at all: `why` is its damage, at
// offset 0, as "cannot open: ..." is told of a file that cannot be opened.
void not_read(std::string_view path, std::string why, ImageReport& report);

// Folds images into the report for all of them together, in the order that
// zdkmerge would merge them, and finds the first reason it would refuse them.
class TogetherBuilder {
 public:
  void add(const ImageReport& image);
  const TogetherReport& report() const { return report_; }

 private:
  void judge_for_pick(const ImageReport& image, bool first);

  TogetherReport report_;
  std::uint8_t first_profile_ = 0;
  std::uint8_t pick_profile_ = 0;  // the first image's, whatever zdkmerge makes of it
  unsigned announced_ = 0;         // the records that the headers so far count
};

// The CRC-32 that tells copies of a track apart: of a record's data as the
// merge writes them, packed ones decoded.
std::uint32_t data_crc32(std::span<const std::uint8_t> data);

}  // namespace zdk::inspect
