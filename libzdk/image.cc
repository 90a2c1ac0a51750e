// zdk_open, zdk_next and their kin: an image read record after record with
// the record reader, as zdkinfo reads it, and stopped where zdkinfo stops.

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "image/image_format.h"
#include "image/record_reader.h"
#include "inspect/inspector.h"
#include "libzdk/guard.h"
#include "libzdk/memory_stream.h"
#include "platform/files.h"

struct zdk_image {
  zdk::platform::FilePtr stream;
  std::optional<std::uint64_t> file_size;  // known for a regular file and for memory
  // Read into before they are read from: never cleared.
  std::unique_ptr<zdk::inspect::Buffers> buffers =
      std::make_unique_for_overwrite<zdk::inspect::Buffers>();
  std::optional<zdk::RecordReader> reader;
  std::optional<zdk::ImageHeader> header;
  unsigned index = 0;
  std::uint64_t offset = zdk::IMAGE_HEADER_SIZE;  // of the next record
  int ended = ZDK_OK;    // what every later zdk_next gives: ZDK_END, or a failure
  int pending = ZDK_OK;  // the failure that ends the reading behind the record given last
  std::string error;     // the last problem found
  std::string problem;   // of the record given last
};

namespace zdk::lib {
namespace {

int stop(zdk_image& image, int status, std::string text) {
  image.ended = status;
  image.error = std::move(text);
  return status;
}

// As the inspector reads the file header: a fault other than too many
// records ends the reading; too many, and a variant other than 1, zdkinfo
// only notes.
int read_header(zdk_image& image) {
  ImageHeader header;
  const HeaderFault fault = read_image_header(image.stream.get(), header);
  if (fault == HeaderFault::read_failed) {
    return stop(image, ZDK_EIO, platform::system_error_text("read failed", errno));
  }
  if (fault != HeaderFault::truncated && fault != HeaderFault::bad_magic) image.header = header;
  if (fault != HeaderFault::none && fault != HeaderFault::too_many_tracks) {
    return stop(image, ZDK_EDAMAGED, header_fault_text(fault, header));
  }
  // Read ahead, as the inspector reads, where the image has a known end.
  image.reader.emplace(
      image.stream.get(), RecordBuffers{image.buffers->track, image.buffers->scratch},
      IMAGE_HEADER_SIZE, image.file_size, image.file_size ? ReadAhead::yes : ReadAhead::no);
  return ZDK_OK;
}

int opened(std::unique_ptr<zdk_image> image, zdk_image** handle) {
  const int status = image->stream
                         ? read_header(*image)
                         : stop(*image, ZDK_EIO, platform::system_error_text("cannot open", errno));
  *handle = image.release();
  return status;
}

// The inspector's own finding for the rest of the image behind the counted
// records, where there is a rest: whole records there are the leftover of a
// merge that stopped. Read again from the start of the open file or the
// memory, as zdkinfo reads it, never from the name, which may lead to another
// file by now; a pipe or a device, whose size is not known, cannot be read
// again, and its rest is not judged.
int judge_rest(zdk_image& image) {
  if (!image.file_size || *image.file_size <= image.offset) return ZDK_END;
  const inspect::ReadOptions options{.checksums = false, .count_records_behind = true};
  if (std::fseek(image.stream.get(), 0, SEEK_SET) != 0) {
    return stop(image, ZDK_EIO, platform::system_error_text("read failed", errno));
  }
  const inspect::ImageReport report =
      inspect::inspect_stream(image.stream.get(), "", *image.buffers, options);
  if (!report.damage) return ZDK_END;
  return stop(image, report.readable ? ZDK_EDAMAGED : ZDK_EIO, report.damage->text);
}

void describe(zdk_image& image, const Record& record, zdk_record& out) {
  const TrackRecordHeader& stored = record.stored;
  out.offset = image.offset;
  out.record_size = stored.record_size;
  out.track = stored.track_number();
  out.side = stored.side();
  out.sectors = stored.sector_count;
  out.flags = stored.track_flags;
  out.packed = stored.packed() ? 1 : 0;
  image.problem = record.problem ? record.problem.text() : std::string();
  if (record.problem) image.error = image.problem;
  out.problem = record.problem ? image.problem.c_str() : nullptr;
  const bool whole = !record.problem;
  out.data = whole ? record.data.data() : nullptr;
  out.data_size = whole ? record.data.size() : 0;
  encode_track_header(record.header, out.header);
}

int next(zdk_image& image, zdk_record& out) {
  if (image.ended != ZDK_OK) return image.ended;
  if (image.pending != ZDK_OK) return stop(image, image.pending, image.problem);
  if (image.index == image.header->track_count) return image.ended = judge_rest(image);
  const Record record = image.reader->read(PlainData::copy);
  const RecordFault fault = record.problem.fault;
  if (fault != RecordFault::none) {
    const int status = record.problem.read_failed() ? ZDK_EIO : ZDK_EDAMAGED;
    // A record whose header is cut short is not listed; any other that is
    // at fault is, and ends the reading behind it.
    if (fault == RecordFault::header_cut_short || fault == RecordFault::header_read_failed) {
      return stop(image, status, record.problem.text());
    }
    image.pending = status;
  }
  describe(image, record, out);
  ++image.index;
  image.offset += record.stored.record_size;
  return ZDK_OK;
}

}  // namespace
}  // namespace zdk::lib

extern "C" {

int zdk_open(const char* path, zdk_image** image) {
  if (image != nullptr) *image = nullptr;
  if (path == nullptr || image == nullptr) return ZDK_EINVAL;
  return zdk::lib::guarded([&] {
    auto opening = std::make_unique<zdk_image>();
    opening->stream.reset(zdk::platform::open_file(path, "rb"));
    if (opening->stream)
      opening->file_size = zdk::platform::regular_file_size(opening->stream.get());
    return zdk::lib::opened(std::move(opening), image);
  });
}

int zdk_open_memory(const void* bytes, size_t size, zdk_image** image) {
  if (image != nullptr) *image = nullptr;
  if ((bytes == nullptr && size > 0) || image == nullptr) return ZDK_EINVAL;
  return zdk::lib::guarded([&] {
    auto opening = std::make_unique<zdk_image>();
    opening->file_size = size;
    opening->stream = zdk::lib::open_bytes(bytes, size);
    return zdk::lib::opened(std::move(opening), image);
  });
}

int zdk_header_of(const zdk_image* image, zdk_header* header) {
  if (image == nullptr || header == nullptr) return ZDK_EINVAL;
  if (!image->header) return image->ended;
  header->version = image->header->version;
  header->variant = image->header->variant;
  header->track_count = image->header->track_count;
  header->profile = image->header->profile;
  return ZDK_OK;
}

int zdk_next(zdk_image* image, zdk_record* record) {
  if (image == nullptr || record == nullptr) return ZDK_EINVAL;
  return zdk::lib::guarded([&] { return zdk::lib::next(*image, *record); });
}

int zdk_record_crc32(const zdk_record* record, uint32_t* crc32) {
  if (record == nullptr || crc32 == nullptr || record->problem != nullptr) return ZDK_EINVAL;
  *crc32 = zdk::inspect::data_crc32({record->data, record->data_size});
  return ZDK_OK;
}

const char* zdk_error(const zdk_image* image) {
  return image == nullptr ? "" : image->error.c_str();
}

int zdk_close(zdk_image* image) {
  delete image;
  return ZDK_OK;
}

}  // extern "C"
