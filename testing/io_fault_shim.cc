// Preloaded into the tool by the fault-injection test: it stands in front of
// the C library's file and stream functions that the tool calls, counts every
// call, and makes exactly one of them fail.
//
//   ZDK_FAULT_LOG=PATH    appends one line per call: its number, the function's name
//                         and the descriptor it works on, of its stream or its own
//                         (-1: none)
//   ZDK_FAULT_AT=N        call number N (from 1) fails; 0 or unset: none fails
//   ZDK_FAULT_ERRNO=E     the error code the failing call leaves in errno
//   ZDK_FAULT_REFUSE=NAME every call of the function NAME fails with EXDEV, as
//                         copy_file_range does between two file systems
//   ZDK_FAULT_CHUNK=N     copy_file_range copies at most N bytes a call
//   ZDK_FAULT_COPY_LIMIT=N
//                         copy_file_range copies N bytes in all; every call
//                         after those fails with EIO
//   ZDK_FAULT_COPY_XOR="OFFSET MASK"
//                         copy_file_range writes the byte at OFFSET of its
//                         source xored with MASK, as if the source held that
//                         byte while the kernel copied it and not before or after
//   ZDK_FAULT_ACTION_AT=N before call number N, the process does one thing:
//   ZDK_FAULT_ACTION=...  "signal S" raises signal S; "symlink TARGET NAME"
//                         puts a symbolic link to TARGET in NAME's place;
//                         "link TARGET NAME" makes NAME a hard link to TARGET;
//                         "rename FROM TO" renames FROM over TO;
//                         "xor NAME OFFSET MASK" xors the byte at OFFSET of
//                         the file NAME with MASK
//
// A failing stream call sets the stream's error indicator, as a real failure
// does, so that the tool's ferror() tells a failed read from the end of a file.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// glibc's error indicator in FILE::_flags.
constexpr int STREAM_ERROR_SEEN = 0x0020;

long setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtol(value, nullptr, 10) : 0;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int real_open(const char* path, int flags, mode_t mode) {
  return next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int real_close(int fd) { return next<int (*)(int)>("close")(fd); }

void log_call(long number, const char* function, int stream_fd) {
  const char* path = std::getenv("ZDK_FAULT_LOG");
  if (path == nullptr) return;
  char line[64];
  const int length = std::snprintf(line, sizeof line, "%ld %s %d\n", number, function, stream_fd);
  const int fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line, static_cast<std::size_t>(length)) != length) std::abort();
  real_close(fd);
}

// Replaces NAME, atomically, by a symbolic link to TARGET.
void put_symlink(const char* target, const char* name) {
  char staged[4096];
  std::snprintf(staged, sizeof staged, "%s.staged-link", name);
  if (symlink(target, staged) != 0 ||
      next<int (*)(const char*, const char*)>("rename")(staged, name) != 0) {
    std::abort();
  }
}

void xor_byte(const char* name, long offset, unsigned mask) {
  const int fd = real_open(name, O_RDWR | O_CLOEXEC, 0);
  unsigned char byte = 0;
  if (fd < 0 ||
      next<ssize_t (*)(int, void*, std::size_t, off_t)>("pread")(fd, &byte, 1, offset) != 1) {
    std::abort();
  }
  byte ^= static_cast<unsigned char>(mask);
  if (pwrite(fd, &byte, 1, offset) != 1) std::abort();
  real_close(fd);
}

void act(const char* action) {
  char target[2048];
  char name[2048];
  int signal_number = 0;
  long offset = 0;
  unsigned mask = 0;
  if (std::sscanf(action, "signal %d", &signal_number) == 1) {
    raise(signal_number);
  } else if (std::sscanf(action, "symlink %2047s %2047s", target, name) == 2) {
    put_symlink(target, name);
  } else if (std::sscanf(action, "link %2047s %2047s", target, name) == 2) {
    if (next<int (*)(const char*, const char*)>("link")(target, name) != 0) std::abort();
  } else if (std::sscanf(action, "rename %2047s %2047s", target, name) == 2) {
    if (next<int (*)(const char*, const char*)>("rename")(target, name) != 0) std::abort();
  } else if (std::sscanf(action, "xor %2047s %ld %u", name, &offset, &mask) == 3) {
    xor_byte(name, offset, mask);
  } else {
    std::abort();
  }
}

// Counts this call, with the descriptor it works on, and tells whether it is
// the one that fails; if so, errno is set already. Before that, it does the
// action asked for at this call.
// The calls of every thread are counted as one sequence.
bool fails(const char* function, int fd) {
  static std::atomic<long> total{0};
  const long calls = ++total;
  log_call(calls, function, fd);
  if (calls == setting("ZDK_FAULT_ACTION_AT")) act(std::getenv("ZDK_FAULT_ACTION"));
  const char* refused = std::getenv("ZDK_FAULT_REFUSE");
  if (refused != nullptr && std::strcmp(refused, function) == 0) {
    errno = EXDEV;
    return true;
  }
  if (calls != setting("ZDK_FAULT_AT")) return false;
  errno = static_cast<int>(setting("ZDK_FAULT_ERRNO"));
  return true;
}

bool fails(const char* function, std::FILE* stream = nullptr) {
  return fails(function, stream != nullptr ? fileno(stream) : -1);
}

void mark_failed(std::FILE* stream) { stream->_flags |= STREAM_ERROR_SEEN; }

off_t real_lseek(int fd, off_t offset, int whence) {
  return next<off_t (*)(int, off_t, int)>("lseek")(fd, offset, whence);
}

// Where the copy of source bytes [from, from + copied) to `to` on covered the
// byte that ZDK_FAULT_COPY_XOR names, that byte is written changed.
void change_copied_byte(int in, off_t from, int out, off_t to, ssize_t copied) {
  const char* change = std::getenv("ZDK_FAULT_COPY_XOR");
  long offset = 0;
  unsigned mask = 0;
  if (change == nullptr || std::sscanf(change, "%ld %u", &offset, &mask) != 2) return;
  if (offset < from || offset >= from + copied) return;
  unsigned char byte = 0;
  if (next<ssize_t (*)(int, void*, std::size_t, off_t)>("pread")(in, &byte, 1, offset) != 1) {
    std::abort();
  }
  byte ^= static_cast<unsigned char>(mask);
  if (pwrite(out, &byte, 1, to + (offset - from)) != 1) std::abort();
}

}  // namespace

// The stand-ins keep the C library's signatures, under names of their own.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" {

std::FILE* fopen(const char* path, const char* mode) {
  if (fails("fopen")) return nullptr;
  return next<std::FILE* (*)(const char*, const char*)>("fopen")(path, mode);
}

int fclose(std::FILE* stream) {
  const bool failing = fails("fclose", stream);
  const int saved = errno;
  const int result = next<int (*)(std::FILE*)>("fclose")(stream);
  if (!failing) return result;
  errno = saved;
  return EOF;  // the stream is gone all the same, as after a real failure
}

std::size_t fread(void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
  if (fails("fread", stream)) {
    mark_failed(stream);
    return 0;
  }
  return next<std::size_t (*)(void*, std::size_t, std::size_t, std::FILE*)>("fread")(buffer, size,
                                                                                     count, stream);
}

std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, std::FILE* stream) {
  if (fails("fwrite", stream)) {
    mark_failed(stream);
    return 0;
  }
  return next<std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*)>("fwrite")(
      buffer, size, count, stream);
}

int fflush(std::FILE* stream) {
  if (fails("fflush", stream)) {
    if (stream != nullptr) mark_failed(stream);
    return EOF;
  }
  return next<int (*)(std::FILE*)>("fflush")(stream);
}

int fseek(std::FILE* stream, long offset, int whence) {
  if (fails("fseek", stream)) return -1;
  return next<int (*)(std::FILE*, long, int)>("fseek")(stream, offset, whence);
}

int fseeko(std::FILE* stream, off_t offset, int whence) {
  if (fails("fseeko", stream)) return -1;
  return next<int (*)(std::FILE*, off_t, int)>("fseeko")(stream, offset, whence);
}

off_t ftello(std::FILE* stream) {
  if (fails("ftello", stream)) return -1;
  return next<off_t (*)(std::FILE*)>("ftello")(stream);
}

ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, std::size_t length,
                        unsigned flags) {
  if (fails("copy_file_range")) return -1;
  const long chunk = setting("ZDK_FAULT_CHUNK");
  if (chunk > 0 && length > static_cast<std::size_t>(chunk))
    length = static_cast<std::size_t>(chunk);
  static long copied_in_all = 0;
  const long limit = setting("ZDK_FAULT_COPY_LIMIT");
  if (limit > 0) {
    if (copied_in_all >= limit) {
      errno = EIO;
      return -1;
    }
    length = std::min(length, static_cast<std::size_t>(limit - copied_in_all));
  }
  const off_t from = in_offset != nullptr ? *in_offset : real_lseek(in, 0, SEEK_CUR);
  const off_t to = out_offset != nullptr ? *out_offset : real_lseek(out, 0, SEEK_CUR);
  const ssize_t copied = next<ssize_t (*)(int, off_t*, int, off_t*, std::size_t, unsigned)>(
      "copy_file_range")(in, in_offset, out, out_offset, length, flags);
  if (copied > 0) {
    change_copied_byte(in, from, out, to, copied);
    copied_in_all += copied;
  }
  return copied;
}

off_t lseek(int fd, off_t offset, int whence) {
  if (fails("lseek")) return -1;
  return real_lseek(fd, offset, whence);
}

int fgetc(std::FILE* stream) {
  if (fails("fgetc", stream)) {
    mark_failed(stream);
    return EOF;
  }
  return next<int (*)(std::FILE*)>("fgetc")(stream);
}

int fputc(int c, std::FILE* stream) {
  if (fails("fputc", stream)) {
    mark_failed(stream);
    return EOF;
  }
  return next<int (*)(int, std::FILE*)>("fputc")(c, stream);
}

int fputs(const char* text, std::FILE* stream) {
  if (fails("fputs", stream)) {
    mark_failed(stream);
    return EOF;
  }
  return next<int (*)(const char*, std::FILE*)>("fputs")(text, stream);
}

int fprintf(std::FILE* stream, const char* format, ...) {
  if (fails("fprintf", stream)) {
    mark_failed(stream);
    return -1;
  }
  std::va_list arguments;
  va_start(arguments, format);
  const int result = std::vfprintf(stream, format, arguments);
  va_end(arguments);
  return result;
}

int stat(const char* path, struct stat* status) {
  if (fails("stat")) return -1;
  return next<int (*)(const char*, struct stat*)>("stat")(path, status);
}

int fstat(int fd, struct stat* status) {
  if (fails("fstat", fd)) return -1;
  return next<int (*)(int, struct stat*)>("fstat")(fd, status);
}

int fcntl(int fd, int command, ...) {
  std::va_list arguments;
  va_start(arguments, command);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  if (fails("fcntl")) return -1;
  return next<int (*)(int, int, ...)>("fcntl")(fd, command, argument);
}

ssize_t pread(int fd, void* buffer, std::size_t n, off_t offset) {
  if (fails("pread")) return -1;
  return next<ssize_t (*)(int, void*, std::size_t, off_t)>("pread")(fd, buffer, n, offset);
}

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    std::va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned));
    va_end(arguments);
  }
  if (fails("open")) return -1;
  return real_open(path, flags, mode);
}

int fstatat(int folder, const char* path, struct stat* status, int flags) {
  if (fails("fstatat", folder)) return -1;
  return next<int (*)(int, const char*, struct stat*, int)>("fstatat")(folder, path, status, flags);
}

DIR* fdopendir(int fd) {
  if (fails("fdopendir", fd)) return nullptr;
  return next<DIR* (*)(int)>("fdopendir")(fd);
}

dirent* readdir(DIR* folder) {
  if (fails("readdir", dirfd(folder))) return nullptr;
  return next<dirent* (*)(DIR*)>("readdir")(folder);
}

std::FILE* fdopen(int fd, const char* mode) {
  if (fails("fdopen")) return nullptr;
  return next<std::FILE* (*)(int, const char*)>("fdopen")(fd, mode);
}

int mkstemp(char* name_template) {
  if (fails("mkstemp")) return -1;
  return next<int (*)(char*)>("mkstemp")(name_template);
}

ssize_t readlink(const char* path, char* target, std::size_t size) {
  if (fails("readlink")) return -1;
  return next<ssize_t (*)(const char*, char*, std::size_t)>("readlink")(path, target, size);
}

char* realpath(const char* path, char* resolved) {
  if (fails("realpath")) return nullptr;
  return next<char* (*)(const char*, char*)>("realpath")(path, resolved);
}

int fchmod(int fd, mode_t mode) {
  if (fails("fchmod", fd)) return -1;
  return next<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int ftruncate(int fd, off_t length) {
  if (fails("ftruncate", fd)) return -1;
  return next<int (*)(int, off_t)>("ftruncate")(fd, length);
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (fails("fchown", fd)) return -1;
  return next<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
}

ssize_t flistxattr(int fd, char* names, std::size_t size) {
  if (fails("flistxattr", fd)) return -1;
  return next<ssize_t (*)(int, char*, std::size_t)>("flistxattr")(fd, names, size);
}

ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) {
  if (fails("fgetxattr", fd)) return -1;
  return next<ssize_t (*)(int, const char*, void*, std::size_t)>("fgetxattr")(fd, name, value,
                                                                              size);
}

int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
  if (fails("fsetxattr", fd)) return -1;
  return next<int (*)(int, const char*, const void*, std::size_t, int)>("fsetxattr")(
      fd, name, value, size, flags);
}

int fremovexattr(int fd, const char* name) {
  if (fails("fremovexattr", fd)) return -1;
  return next<int (*)(int, const char*)>("fremovexattr")(fd, name);
}

int fsync(int fd) {
  if (fails("fsync", fd)) return -1;
  return next<int (*)(int)>("fsync")(fd);
}

int rename(const char* from, const char* to) {
  if (fails("rename")) return -1;
  return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags) {
  if (fails("renameat2")) return -1;
  return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
      from_folder, from, to_folder, to, flags);
}

// A failing close releases the descriptor all the same, as Linux's does.
int close(int fd) {
  const bool failing = fails("close", fd);
  const int saved = errno;
  const int result = real_close(fd);
  if (!failing) return result;
  errno = saved;
  return -1;
}

int unlink(const char* path) {
  if (fails("unlink")) return -1;
  return next<int (*)(const char*)>("unlink")(path);
}

int link(const char* target, const char* name) {
  if (fails("link")) return -1;
  return next<int (*)(const char*, const char*)>("link")(target, name);
}

}  // extern "C"
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
