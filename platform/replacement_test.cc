/*
 * Runs a Replacement against a real file in the test's folder, then checks what the target holds
 * and which names the folder lists. SetUp writes the old image, replace_with opens the
 * replacement's stream and fills it, and the tests close that stream before the replacement is
 * committed, discarded or destroyed. The folder listing is what shows that no hidden file stays
 * behind.
 */
#include "platform/replacement.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/files.h"
#include "testing/test_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zdk::platform {
namespace {

class ReplacementTest : public test::FolderTest {
 protected:
  void SetUp() override { ASSERT_TRUE(write(target_, "old image")); }

  // Creates the replacement for the target and writes the text into it.
  std::FILE* replace_with(Replacement& replacement, const std::string& text) {
    std::FILE* existing = open_file(target_.c_str(), "rb");
    if (existing == nullptr) return nullptr;
    const std::optional<std::string> resolved = resolved_path(existing, target_.c_str());
    std::FILE* stream = resolved ? replacement.create(*resolved, existing, ".zdk-test-") : nullptr;
    // Closed whether or not create gave a stream, so that the target is no longer open here when
    // commit moves the new file over it.
    std::fclose(existing);
    if (stream != nullptr) std::fputs(text.c_str(), stream);
    return stream;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : test::fs::directory_iterator(folder_)) {
      const std::u8string text = entry.path().filename().u8string();
      all.emplace_back(text.begin(), text.end());
    }
    return all;
  }

  const std::string target_ = name("disk.zdk");
};

TEST_F(ReplacementTest, TakesTheTargetsPlaceOnlyWhenCommitted) {
  Replacement replacement;
  std::FILE* stream = replace_with(replacement, "new image");
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(replacement.active());
  // sync_file takes the open stream, so it has to come before fclose.
  ASSERT_TRUE(sync_file(stream));
  ASSERT_EQ(std::fclose(stream), 0);

  // Until then it stands beside the target, hidden, under the prefix.
  const std::vector<std::string> before = names();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(read(target_), "old image");
  // A directory_iterator promises no order, so the hidden file is whichever of the two names is
  // not the target's.
  const std::string hidden = before[0] == "disk.zdk" ? before[1] : before[0];
  EXPECT_EQ(hidden.rfind(".zdk-test-", 0), 0u) << hidden;

  ASSERT_TRUE(replacement.commit());
  EXPECT_FALSE(replacement.active());
  EXPECT_EQ(read(target_), "new image");
  EXPECT_EQ(names(), std::vector<std::string>{"disk.zdk"});
}

TEST_F(ReplacementTest, LeavesTheTargetAsItWasWhenDiscarded) {
  {
    Replacement replacement;
    std::FILE* stream = replace_with(replacement, "half an image");
    ASSERT_NE(stream, nullptr);
    std::fclose(stream);
    replacement.discard();
    EXPECT_FALSE(replacement.active());
  }
  {
    Replacement forgotten;  // discarded as it goes
    std::FILE* stream = replace_with(forgotten, "half an image");
    ASSERT_NE(stream, nullptr);
    // The stream is closed inside the scope, before the destructor removes the file.
    std::fclose(stream);
  }
  EXPECT_EQ(read(target_), "old image");
  EXPECT_EQ(names(), std::vector<std::string>{"disk.zdk"});
}

#ifndef _WIN32
// Every permission bit, the set-user-ID bit too; and, as root, the owner.
TEST_F(ReplacementTest, KeepsThePermissionBitsAndTheOwner) {
  const bool root = geteuid() == 0;
  constexpr uid_t NOBODY = 65534;
  // Giving a file to another owner takes root, so the owner is set here and checked below only
  // then.
  if (root) {
    ASSERT_EQ(chown(target_.c_str(), NOBODY, NOBODY), 0);
  }
  // Set after chown, since a change of owner can clear the set-user-ID bit.
  ASSERT_EQ(chmod(target_.c_str(), 04750), 0);
  Replacement replacement;
  std::FILE* stream = replace_with(replacement, "new image");
  ASSERT_NE(stream, nullptr);
  std::fclose(stream);
  ASSERT_TRUE(replacement.commit());
  struct stat status {};
  ASSERT_EQ(stat(target_.c_str(), &status), 0);
  // The mask drops the file type: a regular file's 0104750 becomes 04750.
  EXPECT_EQ(status.st_mode & 07777, 04750u);
  if (root) {
    EXPECT_EQ(status.st_uid, NOBODY);
    EXPECT_EQ(status.st_gid, NOBODY);
  }
}
#endif

}  // namespace
}  // namespace zdk::platform
