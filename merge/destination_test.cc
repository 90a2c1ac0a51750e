/*
 * Checks Destination against real files in a folder, from opening through writing to commit,
 * abandon or withdraw. The tests judge an outcome by what is left behind: the text under the name
 * and the list of files beside it, which shows whether a replacement is still there. MergeOutcome
 * is empty on success, so ASSERT_FALSE around an opening call means that it worked, and a refusal
 * is read through its step. The fixture holds two open face streams in the same folder, so that a
 * destination can be made to collide with them.
 */
#include "merge/destination.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/test_folder.h"

namespace zdk {
namespace {

constexpr const char* PREFIX = ".zdk-test-";

// Every helper leaves the face's two files out of account, so a test sees only images and
// replacements. The streams stay open for the whole test, because the collision check compares the
// identity of the open stream with that of the file.
class DestinationTest : public platform::test::FolderTest {
 protected:
  // The face's streams go to files of their own in the folder.
  void SetUp() override {
    out_.reset(platform::open_file(name("out").c_str(), "wb"));
    err_.reset(platform::open_file(name("err").c_str(), "wb"));
    ASSERT_TRUE(out_ && err_);
    face_streams_ = FaceStreams{out_.get(), err_.get()};
  }

  // The names in the folder other than the face's streams'.
  std::vector<std::string> images() const {
    std::vector<std::string> all;
    for (const auto& entry : platform::test::fs::directory_iterator(folder_)) {
      const std::u8string text = entry.path().filename().u8string();
      std::string file(text.begin(), text.end());
      if (file != "out" && file != "err") all.push_back(std::move(file));
    }
    // A directory is iterated in no specified order; sorting lets a test compare the whole list.
    std::ranges::sort(all);
    return all;
  }

  // Success tells only that the C library took the text, which may still be in the stream's
  // buffer. A test that reads it back must close the stream first, by commit, abandon or the
  // destructor.
  static bool put(const Destination& destination, const std::string& text) {
    return std::fputs(text.c_str(), destination.stream()) >= 0;
  }

  const std::string target_ = name("disk.zdk");
  platform::FilePtr out_;
  platform::FilePtr err_;
  FaceStreams face_streams_;
};

TEST_F(DestinationTest, CreatesANewFileOnlyWhereTheNameIsFree) {
  ASSERT_TRUE(write(target_, "old image"));
  Destination destination;
  const MergeOutcome refused = destination.create_new(target_.c_str());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->step, MergeStep::destination_exists);
  EXPECT_EQ(destination.stream(), nullptr);
  EXPECT_EQ(read(target_), "old image");
}

TEST_F(DestinationTest, AnAbandonedNewFileKeepsWhatWasWritten) {
  Destination destination;
  ASSERT_FALSE(destination.create_new(target_.c_str()));
  EXPECT_STREQ(destination.path(), target_.c_str());
  EXPECT_TRUE(destination.is_written(*platform::identity_of_path(target_.c_str())));
  ASSERT_TRUE(put(destination, "half an image"));
  // Closing the stream flushes the text, and with no replacement active there is nothing to
  // discard, so the half image stays under its name.
  destination.abandon();
  EXPECT_EQ(destination.stream(), nullptr);
  destination.abandon();  // does nothing the second time
  EXPECT_EQ(read(target_), "half an image");
}

TEST_F(DestinationTest, WritesTheFinalHeaderOverTheFirst) {
  Destination destination;
  ASSERT_FALSE(destination.create_new(target_.c_str()));
  ImageHeader header;
  header.variant = IMAGE_VARIANT;
  ASSERT_TRUE(destination.write_header(header));
  ASSERT_TRUE(put(destination, "records"));
  header.track_count = 3;
  header.profile = 7;
  ASSERT_TRUE(destination.write_final_header(header));
  ASSERT_TRUE(destination.commit());
  EXPECT_EQ(destination.stream(), nullptr);

  const std::string file = read(target_);
  // The 7 is the length of "records". A final header appended instead of written over the first
  // would make the file one IMAGE_HEADER_SIZE longer.
  ASSERT_EQ(file.size(), IMAGE_HEADER_SIZE + 7);
  const ImageHeader written =
      decode_image_header(reinterpret_cast<const std::uint8_t*>(file.data()));
  EXPECT_EQ(image_header_fault(written), HeaderFault::none);
  EXPECT_EQ(written.track_count, 3);
  EXPECT_EQ(written.profile, 7);
  EXPECT_EQ(file.substr(IMAGE_HEADER_SIZE), "records");
}

TEST_F(DestinationTest, OverwritesARegularFileOnlyWhenTheNewOneIsCommitted) {
  ASSERT_TRUE(write(target_, "old image"));
  const platform::FileIdentity old_file = *platform::identity_of_path(target_.c_str());
  Destination destination;
  ASSERT_FALSE(destination.open_to_overwrite(target_.c_str(), {}, face_streams_));
  ASSERT_TRUE(put(destination, "new image"));
  EXPECT_EQ(read(target_), "old image");
  // The old file and the replacement beside it, which takes the name only at commit.
  EXPECT_EQ(images().size(), 2u);
  // While a replacement is open both files count as written: the old one through
  // replaced_identity_, the new one through identity_.
  EXPECT_TRUE(destination.is_written(old_file));
  EXPECT_TRUE(destination.is_written(*platform::identity_of(destination.stream())));

  ASSERT_TRUE(destination.commit());
  EXPECT_EQ(read(target_), "new image");
  EXPECT_EQ(images(), std::vector<std::string>{"disk.zdk"});
}

TEST_F(DestinationTest, AnAbandonedOverwriteLeavesTheOldFile) {
  ASSERT_TRUE(write(target_, "old image"));
  {
    Destination destination;
    ASSERT_FALSE(destination.open_to_overwrite(target_.c_str(), {}, face_streams_));
    ASSERT_TRUE(put(destination, "half an image"));
    destination.abandon();
  }
  {
    Destination forgotten;  // abandoned as it goes
    ASSERT_FALSE(forgotten.open_to_overwrite(target_.c_str(), {}, face_streams_));
    ASSERT_TRUE(put(forgotten, "half an image"));
  }
  EXPECT_EQ(read(target_), "old image");
  EXPECT_EQ(images(), std::vector<std::string>{"disk.zdk"});
}

// A withdrawn run takes back the file it made, whether new or made to be
// overwritten, and leaves a file it was to replace as it was.
TEST_F(DestinationTest, AWithdrawnRunRemovesTheFileItMadeAndNoOther) {
  // Both rounds need the name free at their start. Were a file left by the first,
  // open_to_overwrite would find a regular file in the second and write beside it, and the case of
  // a file made by that call would go untested.
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "made to be overwritten" : "new");
    Destination destination;
    ASSERT_FALSE(overwrite ? destination.open_to_overwrite(target_.c_str(), {}, face_streams_)
                           : destination.create_new(target_.c_str()));
    ASSERT_TRUE(put(destination, "half an image"));
    destination.withdraw();
    EXPECT_EQ(destination.stream(), nullptr);
    EXPECT_EQ(images(), std::vector<std::string>{});
  }
  ASSERT_TRUE(write(target_, "old image"));
  Destination replacing;
  ASSERT_FALSE(replacing.open_to_overwrite(target_.c_str(), {}, face_streams_));
  ASSERT_TRUE(put(replacing, "half an image"));
  // The file was there before the run, so made_ is false and withdraw does no more than abandon:
  // the replacement goes and the name is untouched.
  replacing.withdraw();
  EXPECT_EQ(read(target_), "old image");
  EXPECT_EQ(images(), std::vector<std::string>{"disk.zdk"});
}

#ifndef _WIN32
// Through a symbolic link to a file yet to be made, the file made is
// removed and the link stays; a file that took the name meanwhile stays.
TEST_F(DestinationTest, AWithdrawnRunRemovesOnlyWhatItsNameStillLeadsTo) {
  const std::string link = name("link.zdk");
  // The link's target is relative, so it leads to disk.zdk in the link's own folder, which does
  // not exist until open_to_overwrite makes it.
  platform::test::fs::create_symlink("disk.zdk", link);
  Destination through_link;
  ASSERT_FALSE(through_link.open_to_overwrite(link.c_str(), {}, face_streams_));
  ASSERT_TRUE(put(through_link, "half an image"));
  through_link.withdraw();
  EXPECT_EQ(images(), std::vector<std::string>{"link.zdk"});
  EXPECT_TRUE(platform::test::fs::is_symlink(link));
  platform::test::fs::remove(link);

  Destination taken;
  ASSERT_FALSE(taken.create_new(target_.c_str()));
  // The destination's stream is still open here, so the file it made lives on without a name while
  // another takes disk.zdk. The withdrawal must then go by identity and not by the name alone.
  platform::test::fs::remove(target_);
  ASSERT_TRUE(write(target_, "made meanwhile"));
  taken.withdraw();
  EXPECT_EQ(read(target_), "made meanwhile");
}
#endif

TEST_F(DestinationTest, RefusesToOverwriteASourceOrAFaceStream) {
  ASSERT_TRUE(write(target_, "old image"));
  const std::string other_name = name("other.zdk");
  // The target comes second, after a name that leads to no file, so the check must go through the
  // whole list.
  const char* sources[] = {other_name.c_str(), target_.c_str()};
  const std::string out_name = name("out");
  const std::string err_name = name("err");
  struct Case {
    const char* path;
    std::span<const char* const> sources;
    MergeStep step;
  };
  // Sources are checked before the face's streams, so the two stream cases pass no sources and get
  // as far as the later check.
  const Case cases[] = {
      {target_.c_str(), sources, MergeStep::destination_is_source},
      {out_name.c_str(), {}, MergeStep::destination_is_output},
      {err_name.c_str(), {}, MergeStep::destination_is_error},
  };
  for (const Case& c : cases) {
    Destination destination;
    const MergeOutcome refused = destination.open_to_overwrite(c.path, c.sources, face_streams_);
    ASSERT_TRUE(refused) << c.path;
    EXPECT_EQ(refused->step, c.step) << c.path;
    EXPECT_STREQ(refused->file, c.path);
    EXPECT_EQ(destination.stream(), nullptr);
  }
  // Opening did not truncate the file, and the refusal came before any replacement was made.
  EXPECT_EQ(read(target_), "old image");
  EXPECT_EQ(images(), std::vector<std::string>{"disk.zdk"});
}

TEST_F(DestinationTest, ABesideFileTakesAFreeNameOnlyWhereItIsStillFree) {
  Destination destination;
  ASSERT_EQ(destination.create_beside(target_.c_str(), false, PREFIX), BesideFault::none);
  ASSERT_TRUE(put(destination, "new image"));
  const std::vector<std::string> beside = images();
  ASSERT_EQ(beside.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this asks whether the name
  // begins with the prefix.
  EXPECT_EQ(beside[0].rfind(PREFIX, 0), 0u) << beside[0];

  ASSERT_TRUE(write(target_, "made meanwhile"));
  errno = 0;
  // The name was free when the file beside was made, but is taken by now. The failed commit must
  // leave the newcomer alone and remove its own file.
  EXPECT_FALSE(destination.commit(false));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read(target_), "made meanwhile");
  EXPECT_EQ(images(), std::vector<std::string>{"disk.zdk"});
}

TEST_F(DestinationTest, ABesideFileReplacesWhatTheNameHolds) {
  ASSERT_TRUE(write(target_, "old image"));
  Destination destination;
  ASSERT_EQ(destination.create_beside(target_.c_str(), true, PREFIX), BesideFault::none);
  ASSERT_TRUE(put(destination, "new image"));
  EXPECT_EQ(read(target_), "old image");
  ASSERT_TRUE(destination.commit());
  EXPECT_EQ(read(target_), "new image");
  EXPECT_EQ(images(), std::vector<std::string>{"disk.zdk"});
}

TEST_F(DestinationTest, TellsWhichStepOfMakingAFileBesideFailed) {
  const std::string missing = name("no-folder/disk.zdk");
  Destination destination;
  // Without replace_existing the target is the path as given, with no lookup, so the missing
  // folder shows only when the new file is created.
  EXPECT_EQ(destination.create_beside(missing.c_str(), false, PREFIX),
            BesideFault::create_replacement);
  EXPECT_EQ(destination.stream(), nullptr);
}

}  // namespace
}  // namespace zdk
