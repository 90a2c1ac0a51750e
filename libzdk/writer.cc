// zdk_writer_*: an image written beside its name, synced and renamed to it
// at the commit, through the merge's destination.

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "image/image_format.h"
#include "image/track_packer.h"
#include "libzdk/guard.h"
#include "merge/destination.h"
#include "platform/files.h"

struct zdk_writer {
  zdk::Destination destination;
  zdk::ImageHeader header;  // its track_count counts the records added
  bool replace = false;
  bool pack = false;
  bool failed = false;  // a write failed: the commit cannot succeed
  std::string error;    // the damaged record's problem, which zdk_writer_add refused last
};

namespace zdk::lib {
namespace {

constexpr const char* TEMPORARY_PREFIX = ".zdk-";
constexpr unsigned KNOWN_FLAGS = ZDK_REPLACE | ZDK_PACK;

// A device, a pipe or a folder is never replaced by an image: only a
// regular file, or a name that leads to none yet.
bool replaceable(const char* path) {
  const platform::PathKind kind = platform::kind_of_path(path);
  return kind == platform::PathKind::regular_file || !platform::identity_of_path(path);
}

// A record with a problem has no data: added, it would be a copy that loses
// the track without a word.
int refuse_damaged(zdk_writer& writer, const zdk_record& record) {
  writer.error = "side " + std::to_string(record.side) + " track " + std::to_string(record.track) +
                 ": " + record.problem;
  return ZDK_EDAMAGED;
}

// The record's header as written: the fields that the caller may change from
// the record, the opaque ones from its header bytes. False where a field is
// out of range.
bool header_of(const zdk_record& record, TrackRecordHeader& header) {
  if (record.track >= TRACKS_PER_SIDE || record.side >= SIDES || record.sectors > 0xFFFF ||
      record.flags > 0xFFFF || record.data_size > MAX_DATA_SIZE ||
      (record.data == nullptr && record.data_size > 0)) {
    return false;
  }
  header = decode_track_header(record.header);
  header.record_size = static_cast<std::uint32_t>(TRACK_HEADER_SIZE + record.data_size);
  header.sector_count = static_cast<std::uint16_t>(record.sectors);
  header.track_flags = static_cast<std::uint16_t>(record.flags & ~TRACK_PACKED);
  header.track_id = static_cast<std::uint8_t>(record.side << 7 | record.track);
  return true;
}

bool write_record(std::FILE* out, TrackRecordHeader header, std::span<const std::uint8_t> data) {
  std::uint8_t bytes[TRACK_HEADER_SIZE];
  encode_track_header(header, bytes);
  // A record without data may come without a pointer to them.
  return write_exact(out, bytes, sizeof bytes) &&
         (data.empty() || write_exact(out, data.data(), data.size()));
}

// Packed where that is smaller, as zdkpick --pack stores it.
bool add(zdk_writer& writer, TrackRecordHeader header, std::span<const std::uint8_t> data) {
  std::FILE* out = writer.destination.stream();
  if (!writer.pack) return write_record(out, header, data);
  const std::vector<std::uint8_t> packed = pack_track(data);
  if (packed.size() >= data.size()) return write_record(out, header, data);
  header.record_size = static_cast<std::uint32_t>(TRACK_HEADER_SIZE + packed.size());
  header.track_flags |= TRACK_PACKED;
  return write_record(out, header, packed);
}

int commit(zdk_writer& writer) {
  if (writer.failed || !writer.destination.write_final_header(writer.header)) {
    writer.destination.abandon();
    return ZDK_EIO;
  }
  if (writer.destination.commit(writer.replace)) return ZDK_OK;
  return errno == EEXIST ? ZDK_EEXIST : ZDK_EIO;
}

}  // namespace
}  // namespace zdk::lib

extern "C" {

int zdk_writer_create(const char* path, unsigned profile, unsigned flags, zdk_writer** writer) {
  if (writer != nullptr) *writer = nullptr;
  if (path == nullptr || path[0] == '\0' || writer == nullptr || profile > 0xFF ||
      (flags & ~zdk::lib::KNOWN_FLAGS) != 0) {
    return ZDK_EINVAL;
  }
  return zdk::lib::guarded([&] {
    if ((flags & ZDK_REPLACE) != 0 && !zdk::lib::replaceable(path)) return ZDK_EINVAL;
    auto made = std::make_unique<zdk_writer>();
    made->replace = (flags & ZDK_REPLACE) != 0;
    made->pack = (flags & ZDK_PACK) != 0;
    made->header.variant = zdk::IMAGE_VARIANT;
    made->header.profile = static_cast<std::uint8_t>(profile);
    if (made->destination.create_beside(path, made->replace, zdk::lib::TEMPORARY_PREFIX) !=
        zdk::BesideFault::none) {
      return ZDK_EIO;
    }
    // Counting none until the commit writes the final header.
    if (!made->destination.write_header(made->header)) return ZDK_EIO;
    *writer = made.release();
    return ZDK_OK;
  });
}

int zdk_writer_add(zdk_writer* writer, const zdk_record* record) {
  zdk::TrackRecordHeader header;
  if (writer == nullptr || record == nullptr || !zdk::lib::header_of(*record, header) ||
      writer->header.track_count == zdk::MAX_IMAGE_TRACKS) {
    return ZDK_EINVAL;
  }
  return zdk::lib::guarded([&] {
    if (record->problem != nullptr) return zdk::lib::refuse_damaged(*writer, *record);
    if (writer->failed) return ZDK_EIO;
    if (!zdk::lib::add(*writer, header, {record->data, record->data_size})) {
      writer->failed = true;
      return ZDK_EIO;
    }
    ++writer->header.track_count;
    return ZDK_OK;
  });
}

const char* zdk_writer_error(const zdk_writer* writer) {
  return writer == nullptr ? "" : writer->error.c_str();
}

int zdk_writer_commit(zdk_writer* writer) {
  if (writer == nullptr) return ZDK_EINVAL;
  const std::unique_ptr<zdk_writer> released(writer);
  return zdk::lib::guarded([&] { return zdk::lib::commit(*writer); });
}

int zdk_writer_abandon(zdk_writer* writer) {
  delete writer;
  return ZDK_OK;
}

}  // extern "C"
