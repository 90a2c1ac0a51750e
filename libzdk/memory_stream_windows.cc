#include <windows.h>

#include <string>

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

Capture::Capture() : stream_(open_scratch()) {}

Capture::~Capture() {
  if (stream_ != nullptr) std::fclose(stream_);
}

std::optional<std::string> Capture::take() {
  if (stream_ == nullptr) return std::nullopt;
  std::string text;
  bool kept = std::fflush(stream_) == 0 && std::fseek(stream_, 0, SEEK_SET) == 0;
  char block[4096];
  std::size_t got = 0;
  while (kept && (got = std::fread(block, 1, sizeof block, stream_)) > 0) text.append(block, got);
  kept = kept && std::ferror(stream_) == 0;
  std::fclose(stream_);
  stream_ = nullptr;
  if (!kept) return std::nullopt;
  return text;
}

}  // namespace zdk::lib
