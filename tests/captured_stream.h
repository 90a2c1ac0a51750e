#pragma once

// A stream on a temporary file of its own: for the code under test to read
// or write, with the text it holds. (A file, not a memory stream, so that the
// tests build for Windows; and not std::tmpfile, which msvcrt makes in the
// drive's root and which, under Wine with tests run side by side, now and
// then gave none.)

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace zdk::test {

class CapturedStream {
 public:
  CapturedStream() {
    std::random_device random;
    const std::string name =
        "zdk-stream-" + std::to_string(random()) + "-" + std::to_string(random());
    path_ = std::filesystem::temp_directory_path() / name;
    file_ = std::fopen(path_.string().c_str(), "w+b");
    if (file_ == nullptr) throw std::runtime_error("cannot create " + path_.string());
  }
  ~CapturedStream() {
    if (file_ != nullptr) std::fclose(file_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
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
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

}  // namespace zdk::test
