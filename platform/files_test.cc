#include "platform/files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "testing/test_folder.h"

namespace zdk::platform {
namespace {

namespace fs = std::filesystem;

using FilesTest = test::FolderTest;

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

  // Another file system may use the same index for a file of its own.
  FileIdentity elsewhere = *identity_a;
  elsewhere.volume += 1;
  EXPECT_NE(elsewhere, identity_a);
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

// What a walk found as a file may be something else by the time it is
// opened. A FIFO that no writer holds open is told at once (a blocking open
// would wait for ever, until ctest's timeout ends the test), as a folder is;
// a regular file is read as open_file gives it, blocking.
TEST_F(FilesTest, OpensForReadingOnlyWhatIsStillARegularFile) {
  const std::string path = name("disk.zdk");
  ASSERT_TRUE(write(path, "ab"));
  bool other_kind = true;
  std::FILE* file = open_regular_file(path.c_str(), other_kind);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(other_kind);
  EXPECT_EQ(std::fgetc(file), 'a');
#ifndef _WIN32
  EXPECT_EQ(fcntl(fileno(file), F_GETFL) & O_NONBLOCK, 0);
#endif
  std::fclose(file);

  errno = 0;
  EXPECT_EQ(open_regular_file(name("missing.zdk").c_str(), other_kind), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(other_kind);
  errno = 0;
  EXPECT_EQ(open_regular_file(name().c_str(), other_kind), nullptr);
#ifdef _WIN32
  EXPECT_EQ(errno, EISDIR);  // Windows opens no folder as a file
#else
  EXPECT_TRUE(other_kind);
  const std::string fifo = name("fifo.zdk");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  other_kind = false;
  EXPECT_EQ(open_regular_file(fifo.c_str(), other_kind), nullptr);
  EXPECT_TRUE(other_kind);
#endif
}

TEST_F(FilesTest, OpensAFileForWritingWithoutLosingWhatItHolds) {
  const std::string path = name("old.zdk");
  ASSERT_TRUE(write(path, "kept"));
  bool created = true;
  std::FILE* existing = open_for_writing(path.c_str(), created);
  ASSERT_NE(existing, nullptr);
  EXPECT_FALSE(created);
  EXPECT_EQ(read(path), "kept");
  EXPECT_EQ(kind_of_open_file(existing), PathKind::regular_file);
  std::fclose(existing);

  std::FILE* made = open_for_writing(name("new.zdk").c_str(), created);
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(created);
  std::fputs("new", made);
  EXPECT_TRUE(sync_file(made));
  std::fclose(made);
  EXPECT_EQ(read(name("new.zdk")), "new");

  errno = 0;
  EXPECT_EQ(open_for_writing(name("no/such/folder.zdk").c_str(), created), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FilesTest, ResolvesThePathOfAnOpenFile) {
  const std::string path = name("disk.zdk");
  ASSERT_TRUE(write(path, "x"));
  std::FILE* file = open_file(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  const std::optional<std::string> resolved = resolved_path(file, path.c_str());
  std::fclose(file);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(identity_of_path(resolved->c_str()), identity_of_path(path.c_str()));
  EXPECT_EQ(fs::path(std::u8string(resolved->begin(), resolved->end())).filename(), "disk.zdk");
}

}  // namespace
}  // namespace zdk::platform
