#include "merge/destination.h"

#include <algorithm>
#include <cerrno>
#include <string>

namespace zdk {
namespace {

using platform::FilePtr;

// The start of the name of a replacement that zdkmerge -o writes: hidden, and
// plainly the tool's.
constexpr const char* REPLACEMENT_PREFIX = ".zdkmerge-";

// Another merge into the same file may rename its result over it between its
// opening and the resolving of its name: it is then opened and checked again.
constexpr int OPEN_ATTEMPTS = 16;

bool is_named_among(const platform::FileIdentity& target, std::span<const char* const> names) {
  return std::ranges::any_of(
      names, [&](const char* name) { return platform::identity_of_path(name) == target; });
}

bool writes_to(std::FILE* stream, const platform::FileIdentity& file) {
  return stream != nullptr && platform::regular_file_size(stream) &&
         platform::identity_of(stream) == file;
}

// Where the new file beside `path` goes, and the open file that it is to
// replace, if any.
BesideFault find_target(const char* path, bool replace_existing, std::string& target,
                        FilePtr& existing) {
  target = path;
  if (!replace_existing) return BesideFault::none;
  if (platform::kind_of_path(path) != platform::PathKind::regular_file) {
    const std::optional<std::string> followed = platform::path_to_create(path);
    if (!followed) return BesideFault::find_target;
    target = *followed;
    return BesideFault::none;
  }
  existing.reset(platform::open_file(path, "rb"));
  if (!existing) return BesideFault::open_existing;
  const std::optional<std::string> resolved = platform::resolved_path(existing.get(), path);
  if (!resolved) return BesideFault::find_target;
  target = *resolved;
  return BesideFault::none;
}

}  // namespace

MergeOutcome check_not_face_streams(const FaceStreams& streams, const platform::FileIdentity& file,
                                    const char* path) {
  if (writes_to(streams.out, file)) return fault(MergeStep::destination_is_output, path);
  if (writes_to(streams.err, file)) return fault(MergeStep::destination_is_error, path);
  return std::nullopt;
}

void Destination::take(FilePtr stream) {
  stream_ = std::move(stream);
  use_buffer(stream_.get(), stream_buffer_);
}

MergeOutcome Destination::create_new(const char* path) {
  path_ = path;
  FilePtr stream(platform::create_new_file(path));
  if (!stream) {
    return errno == EEXIST ? fault(MergeStep::destination_exists, path)
                           : system_fault(MergeStep::create_destination, path);
  }
  identity_ = platform::identity_of(stream.get());
  if (!identity_) return system_fault(MergeStep::create_destination, path);
  made_ = true;
  take(std::move(stream));
  return std::nullopt;
}

// The image of an existing regular file is written into a new file beside
// it. `moved` tells that the name leads to another file by now.
MergeOutcome Destination::write_beside(FilePtr& stream, bool& moved) {
  const std::optional<std::string> target = platform::resolved_path(stream.get(), path_);
  moved = !target && errno == EAGAIN;
  if (moved) return std::nullopt;
  std::FILE* replacement =
      target ? replacement_.create(*target, stream.get(), REPLACEMENT_PREFIX) : nullptr;
  if (replacement == nullptr) return system_fault(MergeStep::create_destination, path_);
  stream.reset(replacement);
  const std::optional<platform::FileIdentity> identity = platform::identity_of(replacement);
  if (!identity) return system_fault(MergeStep::create_destination, path_);
  replaced_identity_ = identity_;
  identity_ = identity;
  return std::nullopt;
}

// Whatever the name leads to by now is what is checked. A file that this
// call made can be neither a source nor a face's stream.
MergeOutcome Destination::open_checked(std::span<const char* const> sources,
                                       const FaceStreams& face_streams, FilePtr& stream,
                                       bool& moved) {
  moved = false;
  bool created = false;
  stream.reset(platform::open_for_writing(path_, created));
  identity_ = stream ? platform::identity_of(stream.get()) : std::nullopt;
  if (!identity_) return system_fault(MergeStep::create_destination, path_);
  made_ = created;
  if (created) return std::nullopt;
  if (is_named_among(*identity_, sources)) return fault(MergeStep::destination_is_source, path_);
  if (MergeOutcome refused = check_not_face_streams(face_streams, *identity_, path_)) {
    return refused;
  }
  // A device or a pipe is written as it is; a file whose kind cannot be told
  // might be a regular one, which writing in place would leave with its tail.
  const std::optional<platform::PathKind> kind = platform::kind_of_open_file(stream.get());
  if (!kind) return system_fault(MergeStep::create_destination, path_);
  if (*kind != platform::PathKind::regular_file) return std::nullopt;
  return write_beside(stream, moved);
}

MergeOutcome Destination::open_to_overwrite(const char* path, std::span<const char* const> sources,
                                            const FaceStreams& face_streams) {
  path_ = path;
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    FilePtr stream;
    bool moved = false;
    if (MergeOutcome failed = open_checked(sources, face_streams, stream, moved)) return failed;
    if (!moved) {
      take(std::move(stream));
      return std::nullopt;
    }
  }
  errno = EAGAIN;
  return system_fault(MergeStep::create_destination, path);
}

BesideFault Destination::create_beside(const char* path, bool replace_existing,
                                       const char* prefix) {
  path_ = path;
  std::string target;
  FilePtr existing;
  if (const BesideFault failed = find_target(path, replace_existing, target, existing);
      failed != BesideFault::none) {
    return failed;
  }
  FilePtr stream(replacement_.create(target, existing.get(), prefix));
  if (!stream) return BesideFault::create_replacement;
  take(std::move(stream));
  return BesideFault::none;
}

bool Destination::write_header(ImageHeader header) {
  return write_image_header(stream_.get(), header);
}

bool Destination::write_final_header(ImageHeader header) {
  std::FILE* stream = stream_.get();
  return std::fflush(stream) == 0 && std::fseek(stream, 0, SEEK_SET) == 0 &&
         write_image_header(stream, header) && std::fflush(stream) == 0;
}

// A file beside is put on the disk before it takes the old file's place, so
// that after a crash the name holds the old image or the whole new one.
bool Destination::commit(bool replace) {
  std::FILE* stream = stream_.release();
  if (!replacement_.active()) return std::fclose(stream) == 0;
  const bool synced = platform::sync_file(stream);
  const int code = errno;
  if (std::fclose(stream) != 0 || !synced) {
    const int failure = synced ? errno : code;
    replacement_.discard();
    errno = failure;
    return false;
  }
  return replacement_.commit(replace);
}

// Closing flushes whatever was written, so that a new file keeps it.
void Destination::abandon() {
  stream_.reset();
  replacement_.discard();
}

// The file is removed where the name led to it (through a symbolic link to
// a file yet to be made, the file, not the link), and only while that name
// still leads to it: another may have taken it meanwhile.
void Destination::withdraw() {
  std::optional<std::string> made;
  if (made_ && stream_) made = platform::resolved_path(stream_.get(), path_);
  abandon();
  if (made && platform::identity_of_path(made->c_str()) == identity_) {
    static_cast<void>(platform::delete_file(made->c_str()));
  }
}

bool Destination::is_written(const platform::FileIdentity& file) const {
  return file == identity_ || file == replaced_identity_;
}

}  // namespace zdk
