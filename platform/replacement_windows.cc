#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <random>
#include <ranges>

#include "platform/replacement.h"
#include "platform/win32_text.h"

namespace zdk::platform {
namespace {

constexpr std::array REMOVAL_SIGNALS = {SIGINT, SIGTERM, SIGBREAK};

// The one replacement that a signal removes. A signal handler can reach
// nothing else, so this is the tools' only state beside their own.
std::atomic<const wchar_t*> pending_removal{nullptr};

// FILE_SHARE_DELETE lets the file be removed while it is open; msvcrt puts
// the default action back before it calls a handler.
extern "C" void remove_replacement_and_end(int signal_number) {
  if (const wchar_t* path = pending_removal.load()) DeleteFileW(path);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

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

// Set once by a program's process entry; a library's caller never sets it.
std::atomic<bool> removal_on_signals{false};

}  // namespace

void remove_replacement_on_signals() { removal_on_signals.store(true); }

Replacement::~Replacement() { discard(); }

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
  if (removal_on_signals.load()) install_removal_handlers();
  return stream;
}

bool Replacement::commit(bool replace) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  const bool moved = MoveFileExW(native_path_.c_str(), native_target_.c_str(), flags) != 0;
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

}  // namespace zdk::platform
