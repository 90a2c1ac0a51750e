#include "merge/destination.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "platform/files.h"

namespace zdk {
namespace {

using platform::FilePtr;

// The start of the name of a replacement being written: hidden, and plainly
// the tool's.
constexpr const char* REPLACEMENT_PREFIX = ".zdkmerge-";

// Another merge into the same file may rename its result over it between its
// opening and the resolving of its name: it is then opened and checked again.
constexpr int OPEN_ATTEMPTS = 16;

bool is_named_among(const platform::FileIdentity& target, std::span<const char* const> names) {
  return std::ranges::any_of(
      names, [&](const char* name) { return platform::identity_of_path(name) == target; });
}

bool writes_to(std::FILE* stream, const platform::FileIdentity& file) {
  return platform::regular_file_size(stream) && platform::identity_of(stream) == file;
}

// The image and the tool's own lines must never be written into one file.
MergeOutcome check_not_console(const MergeState& state, const platform::FileIdentity& file) {
  if (writes_to(state.console.out, file)) {
    return fault(MergeStep::destination_is_output, state.destination_path);
  }
  if (writes_to(state.console.err, file)) {
    return fault(MergeStep::destination_is_error, state.destination_path);
  }
  return std::nullopt;
}

// Without overwrite the file is created exclusively, so an existing path of any
// kind is refused and left untouched.
MergeOutcome create_new_destination(MergeState& state) {
  const char* path = state.destination_path;
  FilePtr stream(platform::create_new_file(path));
  if (!stream) {
    return errno == EEXIST ? fault(MergeStep::destination_exists, path)
                           : system_fault(MergeStep::create_destination, path);
  }
  const std::optional<platform::FileIdentity> identity = platform::identity_of(stream.get());
  if (!identity) return system_fault(MergeStep::create_destination, path);
  state.destination_identity = *identity;
  state.destination = std::move(stream);
  return std::nullopt;
}

// The merge of an existing regular file is written into a new file beside it,
// which takes its place only when the merge is whole; where no such file can
// be made, the old one is left as it is. `moved` tells that the name leads to
// another file by now.
MergeOutcome write_beside(MergeState& state, FilePtr& stream, bool& moved) {
  const char* path = state.destination_path;
  const std::optional<std::string> target = platform::resolved_path(stream.get(), path);
  moved = !target && errno == EAGAIN;
  if (moved) return std::nullopt;
  std::FILE* replacement =
      target ? state.replacement.create(*target, stream.get(), REPLACEMENT_PREFIX) : nullptr;
  if (replacement == nullptr) return system_fault(MergeStep::create_destination, path);
  stream.reset(replacement);
  const std::optional<platform::FileIdentity> identity = platform::identity_of(replacement);
  if (!identity) return system_fault(MergeStep::create_destination, path);
  state.replaced_identity = state.destination_identity;
  state.destination_identity = *identity;
  return std::nullopt;
}

// With overwrite, the file is opened without truncation and checked first: it
// must not be a source, nor the tool's own output, and whatever a name leads
// to by now is what is checked. A file that this run made cannot be either.
MergeOutcome open_to_overwrite(MergeState& state, std::span<const char* const> sources,
                               FilePtr& stream, bool& moved) {
  const char* path = state.destination_path;
  moved = false;
  bool created = false;
  stream.reset(platform::open_for_writing(path, created));
  const std::optional<platform::FileIdentity> identity =
      stream ? platform::identity_of(stream.get()) : std::nullopt;
  if (!identity) return system_fault(MergeStep::create_destination, path);
  state.destination_identity = *identity;
  if (created) return std::nullopt;
  if (is_named_among(*identity, sources)) return fault(MergeStep::destination_is_source, path);
  if (MergeOutcome refused = check_not_console(state, *identity)) return refused;
  // A device or a pipe is written as it is; a file whose kind cannot be told
  // might be a regular one, which writing in place would leave with its tail.
  const std::optional<platform::PathKind> kind = platform::kind_of_open_file(stream.get());
  if (!kind) return system_fault(MergeStep::create_destination, path);
  if (*kind != platform::PathKind::regular_file) return std::nullopt;
  return write_beside(state, stream, moved);
}

MergeOutcome overwrite_destination(MergeState& state, std::span<const char* const> sources) {
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    FilePtr stream;
    bool moved = false;
    if (MergeOutcome failed = open_to_overwrite(state, sources, stream, moved)) return failed;
    if (!moved) {
      state.destination = std::move(stream);
      return std::nullopt;
    }
  }
  errno = EAGAIN;
  return system_fault(MergeStep::create_destination, state.destination_path);
}

}  // namespace

MergeOutcome create_destination(MergeState& state, std::span<const char* const> sources,
                                bool overwrite) {
  if (MergeOutcome failed =
          overwrite ? overwrite_destination(state, sources) : create_new_destination(state)) {
    return failed;
  }
  std::FILE* stream = state.destination.get();
  use_buffer(stream, state.destination_stream_buffer);
  ImageHeader provisional;
  provisional.variant = IMAGE_VARIANT;
  if (!write_image_header(stream, provisional)) {
    return system_fault(MergeStep::write_header, state.destination_path);
  }
  return std::nullopt;
}

// Puts a replacement on the disk before it takes the old file's place, so that
// after a crash the name holds the old image or the whole new one.
bool close_destination(MergeState& state, bool replace) {
  std::FILE* destination = state.destination.release();
  if (!state.replacement.active()) return std::fclose(destination) == 0;
  const bool synced = platform::sync_file(destination);
  const int code = errno;
  if (std::fclose(destination) != 0 || !synced) {
    if (!synced) errno = code;
    return false;
  }
  return state.replacement.commit(replace);
}

}  // namespace zdk
