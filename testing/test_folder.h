#pragma once

// The platform part's tests work in a fresh folder each, and read and write
// files there through the part itself, by UTF-8 names, on POSIX systems and
// on Windows alike.

#include <cstdio>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "testing/temp_folder.h"

namespace zdk::platform::test {

namespace fs = std::filesystem;

// A fresh folder for each test, removed with everything in it.
class FolderTest : public ::testing::Test {
 protected:
  // The UTF-8 name of a file in the folder, or of the folder itself.
  std::string name(const std::string& file = "") const {
    const fs::path path =
        file.empty() ? folder_ : folder_ / fs::path(std::u8string(file.begin(), file.end()));
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
  }

  static bool write(const std::string& path, const std::string& text) {
    std::FILE* file = open_file(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
  }

  static std::string read(const std::string& path) {
    std::FILE* file = open_file(path.c_str(), "rb");
    if (file == nullptr) return "(cannot open)";
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
      text.push_back(static_cast<char>(c));
    std::fclose(file);
    return text;
  }

  const zdk::test::TempDir temp_;
  const fs::path& folder_ = temp_.path();
};

}  // namespace zdk::platform::test
