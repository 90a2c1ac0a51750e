#pragma once

// The few things the tools ask of the operating system beyond the C library,
// the same on POSIX systems and on Windows: opening files by UTF-8 names,
// creating one only where none exists, telling whether two names or streams
// are one file, and the process's arguments as UTF-8. A function that fails
// leaves the cause in errno.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zdk::platform {

// Equal for two open files exactly when they are one file, under any name: a
// hard or symbolic link, or another path. POSIX: device and inode; Windows:
// volume serial number and file index. (std::filesystem would tell as much,
// but it alone adds most of a megabyte to the tool's resident size.)
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What tells whether a file was changed between two looks at it: which file
// it is, its size, and the times of its last change of data and of its last
// change of any kind (which a write always moves and no program can set back).
struct FileStamp {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds (POSIX) or 100-nanosecond units (Windows)
  std::int64_t changed = 0;
  bool operator==(const FileStamp&) const = default;
};

// Closes a stream that its owner drops; what closing says is not asked.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// std::fopen, for a UTF-8 path.
std::FILE* open_file(const char* path, const char* mode);

// Opens a file for reading in binary, as open_file with "rb" does, where it
// is a regular file: what the path names by now is looked at before anything
// is read, and the opening waits for nothing, so that a FIFO put in a file's
// place is neither read nor waited on for a writer. None where it cannot be
// opened, with errno set; none with `other_kind` set where it opened and is
// no regular file (a FIFO, a device, a folder).
std::FILE* open_regular_file(const char* path, bool& other_kind);

// Creates the file and opens it for writing, in binary (on POSIX for reading
// too, so that what the kernel copies into it can be read back); fails with
// EEXIST when the path exists already, whatever it names, and then leaves it
// untouched.
std::FILE* create_new_file(const char* path);

// Opens a file for writing in binary without truncating it, so that it can be
// checked before anything in it is lost; where the path names nothing, the
// file is created (on POSIX for reading too, as above). `created` tells
// whether this call made it (a file made by someone else meanwhile and
// already written to does not count).
std::FILE* open_for_writing(const char* path, bool& created);

// Creates a file for reading and writing that no name leads to, in the
// folder that TMPDIR names, else in the system's (on Windows, the folder
// that TMP or TEMP names): gone once it is closed.
std::FILE* create_temporary_file();

// Removes the name, a file's (its symbolic link's, where it is one).
bool delete_file(const char* path);

// Flushes the stream and asks the system to put the file's data on the disk.
bool sync_file(std::FILE* stream);

// The absolute path, every symbolic link followed, of the file that the
// stream opened by `path` has open. None when that cannot be told for certain;
// errno is EAGAIN when the name leads to another file by now (another process
// renamed one over it), so that opening it again may do.
std::optional<std::string> resolved_path(std::FILE* stream, const char* path);

// The path under which creating `path` makes the file: where `path` is a
// symbolic link to a file yet to be made, where the link leads, through every
// link; else `path` as it is. None, with errno set, for links that lead on
// without end (ELOOP) and for a name that cannot be looked at. (Windows:
// `path` as it is.)
std::optional<std::string> path_to_create(const char* path);

// The folder that a file made at `path` goes into: `path` up to its last
// separator ('/', on Windows '\\' too), or "." where it has none.
std::string containing_folder(const char* path);

std::optional<FileIdentity> identity_of(std::FILE* stream);

// The identity of the file a path names; fails with ENOENT when there is none.
std::optional<FileIdentity> identity_of_path(const char* path);

// What a path names, every link followed.
enum class PathKind { nothing, regular_file, folder, other };
PathKind kind_of_path(const char* path);

// What an open file is: a regular file or another; none, with errno set, when
// that cannot be told.
std::optional<PathKind> kind_of_open_file(std::FILE* stream);

// One name in a folder and what it names, every link followed (nothing for a
// link that leads nowhere); whether the name itself is a link (on Windows a
// symbolic link or a junction).
struct FolderEntry {
  std::string name;
  PathKind kind = PathKind::nothing;
  bool link = false;
  int error = 0;  // why its kind cannot be told, where it exists
};

// The names in a folder but "." and "..", in the system's order, and which
// folder it is.
struct FolderListing {
  FileIdentity identity;
  std::vector<FolderEntry> entries;
};

// None, with errno set, when the folder cannot be read.
std::optional<FolderListing> read_folder(const char* path);

// The path of a name in a folder, with a separator between them where the
// folder's path does not end in one ('/', on Windows '\\').
std::string path_in_folder(std::string_view folder, std::string_view name);

// The stamp of a regular file; none for a pipe or a device, or on failure.
std::optional<FileStamp> stamp_of(std::FILE* stream);

// The size of a regular file; none for a pipe or a device, or on failure.
std::optional<std::uint64_t> regular_file_size(std::FILE* stream);

// Whether the stream is a terminal (on Windows, any character device).
bool is_terminal(std::FILE* stream);

// Whether the system copies one file's bytes to another by the kernel (Linux).
bool kernel_copy_offered();

// Reads up to n bytes at an offset of the stream's file, leaving the stream
// and its position alone. Gives the bytes read, fewer at the end of the file;
// none, with errno set, on failure or where the system cannot.
std::optional<std::size_t> read_at(std::FILE* stream, std::uint64_t offset, void* buffer,
                                   std::size_t n);

// Puts the stream at an offset of its file.
bool seek_to(std::FILE* stream, std::uint64_t offset);

// Copies up to `length` bytes from an offset of the source stream's file to
// the destination's file, at its file position, by the kernel, file to file,
// without passing them through the process, where the system offers it
// (Linux). Neither stream's position is used or moved: the destination must
// have been flushed, and the source is read at the offset. Gives the bytes
// copied: 0 where the system does not copy, fewer than `length` where the
// kernel stopped; the caller copies the rest.
std::uint64_t copy_by_kernel(std::FILE* source, std::uint64_t offset, std::FILE* destination,
                             std::uint64_t length);

// Where the kernel's copy writes next: the offset of the destination's file,
// which that copy moves and the stream's writes go on from. The stream must
// hold nothing unwritten. None, with errno set, on failure.
std::optional<std::uint64_t> write_position(std::FILE* stream);

// Cuts the stream's file to `length` bytes, where its writes then go on. The
// stream must hold nothing unwritten.
bool cut_file_to(std::FILE* stream, std::uint64_t length);

// The system's description of an error code, behind what failed: "what: cause".
inline std::string system_error_text(std::string_view what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

// Puts the stream in binary mode, so that no byte of it is translated
// (Windows opens the standard streams in text mode; nothing to do on POSIX).
void use_binary_mode(std::FILE* stream);

// The columns of the terminal that the stream writes to; none when it
// writes to anything else.
std::optional<unsigned> terminal_width(std::FILE* stream);

// Makes writing to a pipe whose reader has gone, or past the file-size limit,
// fail with EPIPE or EFBIG instead of ending the process (POSIX; nothing to do
// on Windows).
void ignore_write_signals();

// Opens the null device on each standard descriptor that is closed, so that
// no file the tool opens takes one of their numbers. False when that fails.
bool reserve_standard_descriptors();

// The process's arguments as UTF-8, the program's name first. On POSIX they
// are the argv given, as they are, with nothing allocated (the shell expanded
// any wildcards); on Windows they come from the wide command line, each '*'
// and '?' in a name expanded to the names it matches, sorted, and while this
// object lives the console shows what is printed as UTF-8.
class ProcessArguments {
 public:
  ProcessArguments(int argc, char** argv);
#ifdef _WIN32
  ~ProcessArguments();  // gives the console back its code page
#endif
  ProcessArguments(const ProcessArguments&) = delete;
  ProcessArguments& operator=(const ProcessArguments&) = delete;

  int count() const { return count_; }
  char** values() const { return values_; }

 private:
  int count_ = 0;
  char** values_ = nullptr;
#ifdef _WIN32
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;  // into texts_, ending in a null
  unsigned previous_output_code_page_ = 0;
#endif
};

}  // namespace zdk::platform
