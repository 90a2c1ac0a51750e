#pragma once

// A temporary stream for the code under test to write to, and the text it
// holds. (A file, not a memory stream, so that the tests build for Windows.)

#include <array>
#include <cstdio>
#include <string>

namespace zdk::test {

class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return file_; }

  // Everything written so far; writing may go on behind it.
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file_)) > 0)
      text.append(buffer.data(), got);
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* file_;
};

}  // namespace zdk::test
