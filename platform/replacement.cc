#include "platform/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <random>
#include <ranges>

#include "platform/win32_text.h"
#else
#include <unistd.h>
#endif

namespace zdk::platform {
namespace {

#ifdef _WIN32
using NativeChar = wchar_t;
constexpr std::array REMOVAL_SIGNALS = {SIGINT, SIGTERM, SIGBREAK};
#else
using NativeChar = char;
constexpr std::array REMOVAL_SIGNALS = {SIGINT, SIGTERM, SIGHUP};
#endif

// The one replacement that a signal removes. A signal handler can reach
// nothing else, so this is the tools' only state beside their own. It is set
// and cleared with the signals blocked (on POSIX).
std::atomic<const NativeChar*> pending_removal{nullptr};

extern "C" void remove_replacement_and_end(int signal_number) {
  if (const NativeChar* path = pending_removal.load()) {
#ifdef _WIN32
    DeleteFileW(path);
#else
    unlink(path);
#endif
  }
  // The default action is back (the C library's signal on Windows, and
  // SA_RESETHAND on POSIX): the signal ends the process as it would have.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

#ifdef _WIN32

// Windows delivers console signals on a thread of their own, which no mask
// keeps out; the pointer is set and cleared atomically instead.
std::atomic<bool> handlers_installed{false};

// A signal that was ignored, or that has a handler of its own, keeps it; msvcrt
// has no sigaction to look first.
void install_removal_handlers() {
  if (handlers_installed.exchange(true)) return;
  for (const int signal_number : REMOVAL_SIGNALS) {
    const auto previous = std::signal(signal_number, remove_replacement_and_end);
    if (previous != SIG_DFL && previous != SIG_ERR) std::signal(signal_number, previous);
  }
}

void remove_file(const std::wstring& path) { DeleteFileW(path.c_str()); }

std::wstring folder_of(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? L"" : path.substr(0, separator + 1);
}

std::wstring hex_digits(unsigned value) {
  std::wstring digits(8, L'0');
  for (wchar_t& digit : digits | std::views::reverse) {
    digit = L"0123456789abcdef"[value & 15];
    value >>= 4;
  }
  return digits;
}

// CREATE_NEW refuses an existing name; FILE_SHARE_DELETE lets a signal's
// handler remove the file while it is open.
HANDLE create_exclusively(const std::wstring& folder, const std::wstring& prefix,
                          std::wstring& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + prefix + hex_digits(random());
    const HANDLE handle =
        CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return handle;
  }
  return INVALID_HANDLE_VALUE;
}

#else

// Keeps SIGINT, SIGTERM and SIGHUP waiting while the replacement's name is
// made or taken, so that a handler never sees it half done.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal_number : REMOVAL_SIGNALS) sigaddset(&blocked, signal_number);
    sigprocmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

// A signal that the process was started ignoring (as under nohup), or that
// has a handler of its own, keeps it; the others get this handler, once.
void install_removal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = remove_replacement_and_end;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : REMOVAL_SIGNALS) {
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) == 0 &&
        (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL) {
      sigaction(signal_number, &action, nullptr);
    }
  }
}

void remove_file(const std::string& path) { unlink(path.c_str()); }

#endif

}  // namespace

Replacement::~Replacement() { discard(); }

#ifdef _WIN32

// Windows keeps no POSIX permission bits to copy: the new file has the
// folder's inherited access, as any file made there.
std::FILE* Replacement::create(const std::string& target, std::FILE* /*existing*/,
                               const char* prefix) {
  const std::optional<std::wstring> wide_target = wide_from_utf8(target.c_str());
  const std::optional<std::wstring> wide_prefix = wide_from_utf8(prefix);
  if (!wide_target || !wide_prefix) return nullptr;
  std::wstring name;
  const HANDLE handle = create_exclusively(folder_of(*wide_target), *wide_prefix, name);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_from_last_error();
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (stream == nullptr) {
    if (fd < 0) {
      CloseHandle(handle);
    } else {
      _close(fd);
    }
    DeleteFileW(name.c_str());
    return nullptr;
  }
  native_path_ = name;
  native_target_ = *wide_target;
  path_ = utf8_from_wide(name.c_str());
  target_ = target;
  pending_removal.store(native_path_.c_str());
  install_removal_handlers();
  return stream;
}

bool Replacement::commit() {
  const bool moved = MoveFileExW(native_path_.c_str(), native_target_.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  const int code = moved ? 0 : errno_from_last_error();
  if (!moved) remove_file(native_path_);
  pending_removal.store(nullptr);
  path_.clear();
  errno = code;
  return moved;
}

void Replacement::discard() {
  if (!active()) return;
  pending_removal.store(nullptr);
  remove_file(native_path_);
  path_.clear();
}

#else

std::FILE* Replacement::create(const std::string& target, std::FILE* existing, const char* prefix) {
  struct stat status {};
  if (fstat(fileno(existing), &status) != 0) return nullptr;
  std::string name = target.substr(0, target.rfind('/') + 1) + prefix + "XXXXXX";
  const SignalsBlocked blocked;
  const int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  // The group first: changing it may clear the set-user-ID and set-group-ID bits.
  static_cast<void>(fchown(fd, status.st_uid, status.st_gid));
  std::FILE* stream = fchmod(fd, status.st_mode & 07777) == 0 ? fdopen(fd, "wb") : nullptr;
  if (stream == nullptr) {
    const int code = errno;
    close(fd);
    remove_file(name);
    errno = code;
    return nullptr;
  }
  path_ = name;
  target_ = target;
  pending_removal.store(path_.c_str());
  install_removal_handlers();
  return stream;
}

bool Replacement::commit() {
  const SignalsBlocked blocked;
  const bool renamed = std::rename(path_.c_str(), target_.c_str()) == 0;
  const int code = errno;
  if (!renamed) remove_file(path_);
  pending_removal.store(nullptr);
  path_.clear();
  errno = code;
  return renamed;
}

void Replacement::discard() {
  if (!active()) return;
  const SignalsBlocked blocked;
  remove_file(path_);
  pending_removal.store(nullptr);
  path_.clear();
}

#endif

}  // namespace zdk::platform
