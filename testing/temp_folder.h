#pragma once

// A fresh folder for a test, removed with everything in it when the object
// goes: in the system's folder for temporary files, or in another. Only its
// owner may enter it, as with mkdtemp. It is made with the standard library
// alone, so that the tests built for Windows have it too.

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zdk::test {

class TempDir {
 public:
  TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
  explicit TempDir(const std::filesystem::path& parent) {
    namespace fs = std::filesystem;
    std::random_device random;
    // A runtime whose random device repeats itself only costs more attempts:
    // a folder is made only under a name that nothing holds yet.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const fs::path candidate = parent / ("zdkmerge-test-" + std::to_string(random()));
      if (fs::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("cannot make a folder in " + parent.string());
    fs::permissions(path_, fs::perms::owner_all);
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // A test may have taken its owner's rights away.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace zdk::test
