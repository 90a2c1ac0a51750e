#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

#include "platform/files.h"

namespace zdk::platform {

namespace {

FileIdentity identity_from(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                      static_cast<std::uint64_t>(status.st_ino)};
}

PathKind kind_from(const struct stat& status) {
  if (S_ISREG(status.st_mode)) return PathKind::regular_file;
  return S_ISDIR(status.st_mode) ? PathKind::folder : PathKind::other;
}

struct FolderCloser {
  void operator()(DIR* folder) const { closedir(folder); }
};

// A name that is gone by the time it is looked at names nothing; one that
// cannot be looked at (a folder that may be listed but not entered) keeps why.
FolderEntry entry_in(int folder, const char* name) {
  FolderEntry entry{name, PathKind::nothing, false};
  struct stat status {};
  if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) entry.error = errno;
    return entry;
  }
  entry.link = S_ISLNK(status.st_mode);
  if (entry.link && fstatat(folder, name, &status, 0) != 0) return entry;
  entry.kind = kind_from(status);
  return entry;
}

// Closes a descriptor that is given up, keeping the errno of what failed.
std::FILE* closed_on_failure(int fd) {
  const int error = errno;
  close(fd);
  errno = error;
  return nullptr;
}

std::FILE* stream_for_reading_and_writing(int fd) {
  std::FILE* stream = fdopen(fd, "w+b");
  if (stream == nullptr) close(fd);
  return stream;
}

}  // namespace

std::FILE* open_file(const char* path, const char* mode) { return std::fopen(path, mode); }

// Opened without blocking, which a FIFO's open would do until a writer
// came; a regular file is then read in the usual blocking way.
std::FILE* open_regular_file(const char* path, bool& other_kind) {
  other_kind = false;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status {};
  if (fstat(fd, &status) != 0) return closed_on_failure(fd);
  if (!S_ISREG(status.st_mode)) {
    other_kind = true;
    return closed_on_failure(fd);
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return closed_on_failure(fd);
  std::FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) closed_on_failure(fd);
  return stream;
}

std::FILE* create_new_file(const char* path) { return std::fopen(path, "w+bx"); }

bool delete_file(const char* path) { return unlink(path) == 0; }

std::FILE* open_for_writing(const char* path, bool& created) {
  created = false;
  int fd = open(path, O_WRONLY);
  if (fd < 0 && errno == ENOENT) {
    // Not exclusive, so that a symbolic link to a file yet to be made makes it.
    fd = open(path, O_RDWR | O_CREAT, 0666);
    struct stat status {};
    created = fd >= 0 && fstat(fd, &status) == 0 && status.st_size == 0;
  }
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) close(fd);
  return stream;
}

// As std::tmpfile makes one, but where TMPDIR says.
std::FILE* create_temporary_file() {
  const char* named = std::getenv("TMPDIR");
  const std::string folder = named != nullptr && *named != '\0' ? named : P_tmpdir;
#ifdef O_TMPFILE
  const int unnamed = open(folder.c_str(), O_RDWR | O_TMPFILE, 0600);
  if (unnamed >= 0) return stream_for_reading_and_writing(unnamed);
  // A system or a file system that makes no file without a name.
  if (errno != EISDIR && errno != EOPNOTSUPP) return nullptr;
#endif
  std::string name = folder + "/zdk-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  unlink(name.c_str());
  return stream_for_reading_and_writing(fd);
}

bool sync_file(std::FILE* stream) { return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0; }

std::optional<FileIdentity> identity_of(std::FILE* stream) {
  struct stat status {};
  if (fstat(fileno(stream), &status) != 0) return std::nullopt;
  return identity_from(status);
}

PathKind kind_of_path(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) return errno == ENOENT ? PathKind::nothing : PathKind::other;
  return kind_from(status);
}

std::optional<FolderListing> read_folder(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0) return std::nullopt;
  if (fstat(fd, &status) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return std::nullopt;
  }
  const std::unique_ptr<DIR, FolderCloser> folder(fdopendir(fd));
  if (!folder) {
    const int error = errno;
    close(fd);
    errno = error;
    return std::nullopt;
  }
  FolderListing listing{identity_from(status), {}};
  for (;;) {
    errno = 0;  // readdir tells its end from its failure only so
    const dirent* entry = readdir(folder.get());
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.entries.push_back(entry_in(fd, entry->d_name));
  }
  if (errno != 0) return std::nullopt;
  return listing;
}

std::string path_in_folder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !path.ends_with('/')) path += '/';
  return path += name;
}

std::optional<PathKind> kind_of_open_file(std::FILE* stream) {
  struct stat status {};
  if (fstat(fileno(stream), &status) != 0) return std::nullopt;
  return S_ISREG(status.st_mode) ? PathKind::regular_file : PathKind::other;
}

std::optional<FileStamp> stamp_of(std::FILE* stream) {
  struct stat status {};
  if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const auto nanoseconds = [](const timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
  };
  return FileStamp{identity_from(status), static_cast<std::uint64_t>(status.st_size),
                   nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

std::optional<FileIdentity> identity_of_path(const char* path) {
  struct stat status {};
  if (stat(path, &status) != 0) return std::nullopt;
  return identity_from(status);
}

std::string containing_folder(const char* path) {
  const std::string_view whole = path;
  const std::size_t separator = whole.rfind('/');
  return separator == std::string_view::npos ? "." : std::string(whole.substr(0, separator + 1));
}

std::optional<std::string> path_to_create(const char* path) {
  constexpr int MOST_LINKS = 40;  // as many as Linux follows in one path
  std::string current = path;
  for (int followed = 0; followed < MOST_LINKS; ++followed) {
    std::array<char, PATH_MAX> target{};
    const ssize_t length = readlink(current.c_str(), target.data(), target.size());
    // Not a link, or nothing there: the file is made under this name, or its
    // making says why not. A link that cannot be read is never taken for a
    // file, which would put the new file in its place.
    if (length < 0) {
      if (errno == EINVAL || errno == ENOENT) return current;
      return std::nullopt;
    }
    if (static_cast<std::size_t>(length) == target.size()) {
      errno = ENAMETOOLONG;
      return std::nullopt;
    }
    const std::string next(target.data(), static_cast<std::size_t>(length));
    const std::size_t folder_end = current.rfind('/');
    if (next.starts_with('/') || folder_end == std::string::npos) {
      current = next;
    } else {
      current.resize(folder_end + 1);
      current += next;
    }
  }
  errno = ELOOP;
  return std::nullopt;
}

// The name is resolved, then checked to lead to the very file that is open.
std::optional<std::string> resolved_path(std::FILE* stream, const char* path) {
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text = resolved;
  std::free(resolved);
  const std::optional<FileIdentity> open = identity_of(stream);
  const std::optional<FileIdentity> named = open ? identity_of_path(text.c_str()) : std::nullopt;
  if (!named) return std::nullopt;
  if (named != open) {
    errno = EAGAIN;
    return std::nullopt;
  }
  return text;
}

std::optional<std::uint64_t> regular_file_size(std::FILE* stream) {
  struct stat status {};
  if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

void use_binary_mode(std::FILE* /*stream*/) {}

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

std::optional<unsigned> terminal_width(std::FILE* stream) {
  winsize size{};
  if (!is_terminal(stream) || ioctl(fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    return std::nullopt;
  }
  return size.ws_col;
}

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

// Otherwise the next file the tool opens would take a closed standard
// descriptor, and whatever the tool prints would be written into it: into a
// source or the destination image.
bool reserve_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open, so the lowest free one is this one.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      if (opened >= 0) close(opened);
      return false;
    }
  }
  return true;
}

ProcessArguments::ProcessArguments(int argc, char** argv) : count_(argc), values_(argv) {}

bool kernel_copy_offered() {
#ifdef __linux__
  return true;
#else
  return false;
#endif
}

std::optional<std::size_t> read_at(std::FILE* stream, std::uint64_t offset, void* buffer,
                                   std::size_t n) {
  const ssize_t got = pread(fileno(stream), buffer, n, static_cast<off_t>(offset));
  if (got < 0) return std::nullopt;
  return static_cast<std::size_t>(got);
}

bool seek_to(std::FILE* stream, std::uint64_t offset) {
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::uint64_t copy_by_kernel(std::FILE* source, std::uint64_t offset, std::FILE* destination,
                             std::uint64_t length) {
#ifdef __linux__
  auto from = static_cast<off_t>(offset);
  std::uint64_t copied = 0;
  while (copied < length) {
    const ssize_t step = copy_file_range(fileno(source), &from, fileno(destination), nullptr,
                                         static_cast<std::size_t>(length - copied), 0);
    if (step <= 0) break;
    copied += static_cast<std::uint64_t>(step);
  }
  return copied;
#else
  static_cast<void>(source);
  static_cast<void>(offset);
  static_cast<void>(destination);
  static_cast<void>(length);
  return 0;
#endif
}

std::optional<std::uint64_t> write_position(std::FILE* stream) {
  const off_t position = lseek(fileno(stream), 0, SEEK_CUR);
  if (position < 0) return std::nullopt;
  return static_cast<std::uint64_t>(position);
}

bool cut_file_to(std::FILE* stream, std::uint64_t length) {
  const auto end = static_cast<off_t>(length);
  return ftruncate(fileno(stream), end) == 0 && lseek(fileno(stream), end, SEEK_SET) == end;
}

}  // namespace zdk::platform
