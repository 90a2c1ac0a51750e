#include <windows.h>

#include "libzdk/memory_stream.h"

namespace zdk::lib {
namespace {

// The C library has no stream over memory: a file in the temporary folder
// that is removed when it is closed stands in for one ("D"), kept in memory
// as far as the system can ("T").
std::FILE* open_scratch() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"zdk", 0, name) == 0) {
    return nullptr;
  }
  std::FILE* stream = _wfopen(name, L"w+bTD");
  if (stream == nullptr) DeleteFileW(name);
  return stream;
}

}  // namespace

platform::FilePtr open_bytes(const void* bytes, std::size_t size) {
  platform::FilePtr stream(open_scratch());
  if (!stream) return stream;
  if (std::fwrite(bytes, 1, size, stream.get()) != size || std::fflush(stream.get()) != 0) {
    return nullptr;
  }
  std::rewind(stream.get());
  return stream;
}

}  // namespace zdk::lib
