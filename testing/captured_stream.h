#pragma once

// A stream on a temporary file of its own: for the code under test to read
// or write, with the text it holds. (A file, not a memory stream, so that the
// tests build for Windows; and not std::tmpfile, which msvcrt makes in the
// drive's root and which, under Wine with tests run side by side, now and
// then gave none.)

#include <array>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "testing/temp_folder.h"

namespace zdk::test {

class CapturedStream {
 public:
  CapturedStream() {
    file_ = std::fopen(path_.string().c_str(), "w+b");
    if (file_ == nullptr) throw std::runtime_error("cannot create " + path_.string());
  }
  // The file goes with its folder, once closed.
  ~CapturedStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return file_; }
  const std::filesystem::path& path() const { return path_; }

  // Everything written so far; writing may go on behind it.
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file_)) > 0) {
      text.append(buffer.data(), got);
    }
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  const TempDir folder_;
  const std::filesystem::path path_ = folder_ / "stream";
  std::FILE* file_ = nullptr;
};

}  // namespace zdk::test
