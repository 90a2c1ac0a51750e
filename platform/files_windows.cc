#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/files.h"
#include "platform/win32_text.h"

// windows.h first, for shellapi.h needs what it defines.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace zdk::platform {

std::optional<std::wstring> wide_from_utf8(const char* text) {
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (size <= 0) {
    errno = EINVAL;
    return std::nullopt;
  }
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), size);
  wide.pop_back();  // the terminating null, which std::wstring keeps itself
  return wide;
}

std::string utf8_from_wide(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back();
  return utf8;
}

int errno_from_last_error() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

namespace {

std::optional<FileIdentity> identity_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information)) {
    errno = handle == INVALID_HANDLE_VALUE ? EBADF : errno_from_last_error();
    return std::nullopt;
  }
  return FileIdentity{
      information.dwVolumeSerialNumber,
      (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

// msvcrt refuses to open a folder as "permission denied": after such a
// refusal, say what it is instead, as POSIX systems do.
void tell_a_folder(const std::wstring& path) {
  if (errno != EACCES) return;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
  }
}

}  // namespace

std::FILE* open_file(const char* path, const char* mode) {
  const std::optional<std::wstring> wide_path = wide_from_utf8(path);
  const std::optional<std::wstring> wide_mode = wide_from_utf8(mode);
  if (!wide_path || !wide_mode) return nullptr;
  std::FILE* stream = _wfopen(wide_path->c_str(), wide_mode->c_str());
  if (stream == nullptr) tell_a_folder(*wide_path);
  return stream;
}

// No FIFO lies in a folder on Windows; a device or a folder that a name
// leads to by now is still not read.
std::FILE* open_regular_file(const char* path, bool& other_kind) {
  other_kind = false;
  std::FILE* stream = open_file(path, "rb");
  if (stream == nullptr) return nullptr;
  if (kind_of_open_file(stream) != PathKind::regular_file) {
    std::fclose(stream);
    other_kind = true;
    return nullptr;
  }
  return stream;
}

// msvcrt's fopen knows no "x": the exclusive creation is asked of _wopen.
std::FILE* create_new_file(const char* path) {
  const std::optional<std::wstring> wide_path = wide_from_utf8(path);
  if (!wide_path) return nullptr;
  const int fd =
      _wopen(wide_path->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) _close(fd);
  return stream;
}

bool delete_file(const char* path) {
  const std::optional<std::wstring> wide_path = wide_from_utf8(path);
  if (!wide_path) return false;
  if (DeleteFileW(wide_path->c_str()) == 0) {
    errno = errno_from_last_error();
    return false;
  }
  return true;
}

std::FILE* open_for_writing(const char* path, bool& created) {
  created = false;
  const std::optional<std::wstring> wide_path = wide_from_utf8(path);
  if (!wide_path) return nullptr;
  int fd = _wopen(wide_path->c_str(), _O_WRONLY | _O_BINARY);
  if (fd < 0 && errno == ENOENT) {
    fd = _wopen(wide_path->c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    created = fd >= 0 && _filelengthi64(fd) == 0;
  }
  if (fd < 0) {
    tell_a_folder(*wide_path);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) _close(fd);
  return stream;
}

std::FILE* create_temporary_file() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"zdk", 0, name) == 0) {
    errno = errno_from_last_error();
    return nullptr;
  }
  // "D": the system removes the file once it is closed.
  std::FILE* stream = _wfopen(name, L"w+bD");
  if (stream == nullptr) DeleteFileW(name);
  return stream;
}

bool sync_file(std::FILE* stream) {
  return std::fflush(stream) == 0 && _commit(_fileno(stream)) == 0;
}

std::optional<FileIdentity> identity_of(std::FILE* stream) {
  return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

// The system names the file that the handle has open, so no other file can
// have taken the name meanwhile.
std::optional<std::string> resolved_path(std::FILE* stream, const char* /*path*/) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  const DWORD size = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
  if (size == 0) {
    errno = errno_from_last_error();
    return std::nullopt;
  }
  std::wstring wide(size, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(handle, wide.data(), size, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= size) {
    errno = errno_from_last_error();
    return std::nullopt;
  }
  wide.resize(length);
  return utf8_from_wide(wide.c_str());
}

// A symbolic link on Windows is made with privileges alone, and one that
// leads nowhere yet is not followed.
std::optional<std::string> path_to_create(const char* path) { return std::string(path); }

std::string containing_folder(const char* path) {
  const std::string_view whole = path;
  const std::size_t separator = whole.find_last_of("\\/");
  return separator == std::string_view::npos ? "." : std::string(whole.substr(0, separator + 1));
}

std::optional<FileIdentity> identity_of_path(const char* path) {
  const std::optional<std::wstring> wide_path = wide_from_utf8(path);
  if (!wide_path) return std::nullopt;
  // No access asked, only the file's attributes; folders need the backup flag.
  const HANDLE handle =
      CreateFileW(wide_path->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_from_last_error();
    return std::nullopt;
  }
  const std::optional<FileIdentity> identity = identity_of_handle(handle);
  CloseHandle(handle);
  return identity;
}

PathKind kind_of_path(const char* path) {
  const std::optional<std::wstring> wide_path = wide_from_utf8(path);
  if (!wide_path) return PathKind::other;
  const HANDLE handle =
      CreateFileW(wide_path->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::nothing
                                                                          : PathKind::other;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  PathKind kind = PathKind::other;
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information)) {
    kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::folder
                                                                          : PathKind::regular_file;
  }
  CloseHandle(handle);
  return kind;
}

namespace {

// What the search found. Of the reparse points only symbolic links and
// junctions lead elsewhere (others, such as files kept in the cloud, are the
// files themselves); a link's own folder attribute tells which kind of file
// it is made for, and opening a link to a file tells what it leads to.
FolderEntry entry_found(const WIN32_FIND_DATAW& found) {
  const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                    (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                     found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
  return FolderEntry{utf8_from_wide(found.cFileName),
                     folder ? PathKind::folder : PathKind::regular_file, link};
}

struct SearchCloser {
  void operator()(HANDLE search) const { FindClose(search); }
};

}  // namespace

std::optional<FolderListing> read_folder(const char* path) {
  const std::optional<FileIdentity> identity = identity_of_path(path);
  if (!identity) return std::nullopt;
  const std::optional<std::wstring> wide_pattern =
      wide_from_utf8(path_in_folder(path, "*").c_str());
  if (!wide_pattern) return std::nullopt;
  WIN32_FIND_DATAW found{};
  const HANDLE first = FindFirstFileExW(wide_pattern->c_str(), FindExInfoBasic, &found,
                                        FindExSearchNameMatch, nullptr, 0);
  FolderListing listing{*identity, {}};
  // A drive's top folder holds no "." or "..", so it may hold nothing at all.
  if (first == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return listing;
    errno = errno_from_last_error();
    return std::nullopt;
  }
  const std::unique_ptr<void, SearchCloser> search(first);
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") listing.entries.push_back(entry_found(found));
  } while (FindNextFileW(first, &found));
  if (GetLastError() != ERROR_NO_MORE_FILES) {
    errno = errno_from_last_error();
    return std::nullopt;
  }
  return listing;
}

std::string path_in_folder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !path.ends_with('\\') && !path.ends_with('/') && !path.ends_with(':')) {
    path += '\\';
  }
  return path += name;
}

std::optional<PathKind> kind_of_open_file(std::FILE* stream) {
  struct _stat64 status {};
  if (_fstat64(_fileno(stream), &status) != 0) return std::nullopt;
  return (status.st_mode & _S_IFMT) == _S_IFREG ? PathKind::regular_file : PathKind::other;
}

std::optional<FileStamp> stamp_of(std::FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  const std::optional<std::uint64_t> size = regular_file_size(stream);
  const std::optional<FileIdentity> identity = size ? identity_of_handle(handle) : std::nullopt;
  FILE_BASIC_INFO times{};
  if (!identity || !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) {
    return std::nullopt;
  }
  return FileStamp{*identity, *size, times.LastWriteTime.QuadPart, times.ChangeTime.QuadPart};
}

std::optional<std::uint64_t> regular_file_size(std::FILE* stream) {
  struct _stat64 status {};
  if (_fstat64(_fileno(stream), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

void use_binary_mode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// Windows has neither signal.
std::optional<unsigned> terminal_width(std::FILE* stream) {
  if (!_isatty(_fileno(stream))) return std::nullopt;
  CONSOLE_SCREEN_BUFFER_INFO console{};
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (!GetConsoleScreenBufferInfo(handle, &console)) return std::nullopt;
  return static_cast<unsigned>(console.srWindow.Right - console.srWindow.Left + 1);
}

void ignore_write_signals() {}

// A Windows process's standard handles are set up by its C library whatever it
// inherited; no file it opens takes their numbers.
bool reserve_standard_descriptors() { return true; }

namespace {

// The folder part of a pattern, up to and with its last separator or a
// drive's colon; what the system finds is a name in that folder.
std::wstring_view folder_part(std::wstring_view pattern) {
  const std::size_t separator = pattern.find_last_of(L"\\/:");
  return separator == std::wstring_view::npos ? std::wstring_view()
                                              : pattern.substr(0, separator + 1);
}

// Only the last part of a path is matched, as the system matches it. "/?" is
// how Windows programs are asked for their help, and never a pattern.
bool is_pattern(std::wstring_view argument) {
  const std::wstring_view name = argument.substr(folder_part(argument).size());
  return name.find_first_of(L"*?") != std::wstring_view::npos && argument != L"/?";
}

// Hidden and system files are left out, as cmd's dir leaves them out, so
// that a pattern gives the files a user sees in the folder.
bool is_listed(const WIN32_FIND_DATAW& found) {
  const std::wstring_view name = found.cFileName;
  return name != L"." && name != L".." &&
         (found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
}

// Without regard to case, as the system compares names and as dir lists them
// on NTFS, and whatever the user's language; names that differ in case alone,
// in a folder that tells them apart, by their code units.
bool listed_before(const std::wstring& a, const std::wstring& b) {
  const int order = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                         static_cast<int>(b.size()), TRUE);
  return order == CSTR_EQUAL ? a < b : order == CSTR_LESS_THAN;
}

// Adds the names that the pattern matches, sorted, each behind the pattern's
// folder part as it was written; false, adding nothing, when it matches none.
bool add_matches(const std::wstring& pattern, std::vector<std::string>& texts) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  std::vector<std::wstring> names;
  do {
    if (is_listed(found)) names.emplace_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end(), listed_before);
  const std::wstring folder(folder_part(pattern));
  for (const std::wstring& name : names) texts.push_back(utf8_from_wide((folder + name).c_str()));
  return !names.empty();
}

}  // namespace

// Windows hands a program its command line as it was typed, and the program
// expands the wildcards in it itself, as the shell does elsewhere.
// Every argument but the program's name is expanded, quoted or not: the
// command line as split no longer tells, and no Windows file name holds a '*'
// or a '?', so no name is lost. Nor does "--" stop it: the names are expanded
// before any option is read. A pattern that matches nothing stays as it is,
// and the program says that it cannot open it.
ProcessArguments::ProcessArguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) {
      const bool expanded = i > 0 && is_pattern(wide[i]) && add_matches(wide[i], texts_);
      if (!expanded) texts_.push_back(utf8_from_wide(wide[i]));
    }
    LocalFree(wide);
  }
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
  count_ = static_cast<int>(texts_.size());
  values_ = pointers_.data();
  previous_output_code_page_ = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
}

ProcessArguments::~ProcessArguments() {
  if (previous_output_code_page_ != 0) SetConsoleOutputCP(previous_output_code_page_);
}

// Windows copies no file to another in the kernel; the merge copies through
// its buffers.
bool kernel_copy_offered() { return false; }

// msvcrt reads at no offset without moving the file's position.
std::optional<std::size_t> read_at(std::FILE* /*stream*/, std::uint64_t /*offset*/,
                                   void* /*buffer*/, std::size_t /*n*/) {
  errno = ENOSYS;
  return std::nullopt;
}

bool seek_to(std::FILE* stream, std::uint64_t offset) {
  return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::uint64_t copy_by_kernel(std::FILE* /*source*/, std::uint64_t /*offset*/,
                             std::FILE* /*destination*/, std::uint64_t /*length*/) {
  return 0;
}

// Asked only where the kernel copies, which it never does on Windows.
std::optional<std::uint64_t> write_position(std::FILE* /*stream*/) {
  errno = ENOSYS;
  return std::nullopt;
}

bool cut_file_to(std::FILE* /*stream*/, std::uint64_t /*length*/) {
  errno = ENOSYS;
  return false;
}

}  // namespace zdk::platform
