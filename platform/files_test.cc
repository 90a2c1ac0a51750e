#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "gtest/gtest.h"

namespace zdk::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder for each test, removed with everything in it.
class FilesTest : public ::testing::Test {
 protected:
  FilesTest() {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("zdk-files-test-" + std::to_string(random()));
    fs::create_directories(folder_);
  }
  ~FilesTest() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  FilesTest(const FilesTest&) = delete;
  FilesTest& operator=(const FilesTest&) = delete;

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

  fs::path folder_;
};

TEST_F(FilesTest, OpensFilesByNamesOutsideAnyOneCodePage) {
  const std::string path = name("Ωmega-диск-日本.zdk");
  ASSERT_TRUE(write(path, "a\nb"));
  EXPECT_EQ(read(path), "a\nb");  // binary: the line end stays as it is
  bool listed = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
    listed = listed || entry.path().filename().u8string() == u8"Ωmega-диск-日本.zdk";
  }
  EXPECT_TRUE(listed);
}

TEST_F(FilesTest, CreatesANewFileOnlyWhereNoneExists) {
  const std::string path = name("new.zdk");
  std::FILE* created = create_new_file(path.c_str());
  ASSERT_NE(created, nullptr);
  std::fputs("first", created);
  std::fclose(created);

  errno = 0;
  EXPECT_EQ(create_new_file(path.c_str()), nullptr);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read(path), "first");
  errno = 0;
  EXPECT_EQ(create_new_file(name().c_str()), nullptr);
  EXPECT_EQ(errno, EEXIST);  // a folder is refused as well
}

TEST_F(FilesTest, TellsOneFileFromAnotherUnderAnyName) {
  const std::string a = name("a.zdk");
  const std::string b = name("b.zdk");
  ASSERT_TRUE(write(a, "same"));
  ASSERT_TRUE(write(b, "same"));
  fs::create_hard_link(folder_ / "a.zdk", folder_ / "hard-link.zdk");

  const auto identity_a = identity_of_path(a.c_str());
  ASSERT_TRUE(identity_a);
  EXPECT_NE(identity_of_path(b.c_str()), identity_a);
  EXPECT_EQ(identity_of_path(name("hard-link.zdk").c_str()), identity_a);
  std::FILE* open = open_file(a.c_str(), "rb");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(identity_of(open), identity_a);
  EXPECT_EQ(regular_file_size(open), 4u);
  std::fclose(open);

  errno = 0;
  EXPECT_FALSE(identity_of_path(name("missing.zdk").c_str()));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FilesTest, NamesAFolderThatCannotBeOpenedAsAFile) {
  errno = 0;
  std::FILE* file = open_file(name().c_str(), "rb");
#ifdef _WIN32
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(errno, EISDIR);
#else
  // POSIX systems open it; its first read fails instead.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::fgetc(file), EOF);
  EXPECT_EQ(errno, EISDIR);
  std::fclose(file);
#endif
}

}  // namespace
}  // namespace zdk::platform
