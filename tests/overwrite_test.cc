// What -o promises: an existing image is replaced by a whole merge or not at
// all, whatever stops the merge (a failure, a signal, another merge into the
// same file, a link put in its place), and the tool never writes an image
// into its own output, nor lets a closed pipe or a file-size limit end it
// halfway.

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/fault_fixture.h"
#include "testing/program_fixture.h"

namespace zdk {
namespace {

namespace fs = std::filesystem;
using build::Bytes;
using build::plain;
using test::BANNER;
using test::Call;
using test::FaultTest;
using test::Launch;
using test::provisional;
using test::RunResult;
using ZdkmergeTest = test::ZdkmergeTest;

std::vector<Bytes> records(unsigned count, std::size_t size = 100) {
  std::vector<Bytes> all;
  for (unsigned i = 0; i < count; ++i) all.push_back(plain(i % 80, i / 80 % 2, size));
  return all;
}

std::vector<Bytes> twice(const std::vector<Bytes>& some) {
  std::vector<Bytes> both = some;
  both.insert(both.end(), some.begin(), some.end());
  return both;
}

// The image that -o is asked to replace.
const Bytes OLD = build::image(9, std::vector<Bytes>{plain(7, 1, 64), plain(8, 1, 64)});

unsigned permission_bits(const fs::path& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// An ACL as the kernel keeps it in the extended attribute
// system.posix_acl_access (a folder's default one in system.posix_acl_default):
// a version, then each entry's tag, permissions and user or group, in order,
// little-endian.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id = 0xFFFFFFFF;  // the file's owner or group, or none
};
constexpr std::uint16_t ACL_OWNER = 1, ACL_USER = 2, ACL_GROUP = 4, ACL_MASK = 0x10,
                        ACL_OTHERS = 0x20;
constexpr const char* ACCESS_ACL = "system.posix_acl_access";
constexpr const char* DEFAULT_ACL = "system.posix_acl_default";

std::string acl(const std::vector<AclEntry>& entries) {
  std::string bytes;
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  put(2, 4);
  for (const AclEntry& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return bytes;
}

// The value of a file's extended attribute; none where it has none.
std::optional<std::string> attribute(const fs::path& path, const char* name) {
  std::string value(1024, '\0');
  const ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
  if (size < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(size));
  return value;
}

bool set_attribute(const fs::path& path, const char* name, const std::string& value) {
  return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

TEST_F(ZdkmergeTest, OverwriteKeepsTheOldImageWhenTheMergeFails) {
  Bytes damaged = build::packed_record(build::track_header(3, 0), Bytes(300, 9));
  damaged[16 + 4] ^= 1;  // the byte sum
  put("a.zdk", build::image(0, records(2)));
  put("damaged.zdk", build::image(0, std::vector<Bytes>{plain(1, 0), damaged}));
  put("many.zdk", build::image(0, records(168, 0)));
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a missing source", {"a.zdk", "missing.zdk"}, "Open error: No such file or directory\n"},
      {"a damaged source", {"a.zdk", "damaged.zdk"}, "Compressed track error\n"},
      {"more than 255 records", {"many.zdk", "many.zdk"}, "Too many tracks for one image\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(build::write_file(dir_ / "out.zdk", OLD));
    fs::remove(dir_ / "link.zdk");
    fs::create_hard_link(dir_ / "out.zdk", dir_ / "link.zdk");
    std::vector<std::string> args = {"-o", "-b"};
    args.insert(args.end(), c.sources.begin(), c.sources.end());
    args.push_back("out.zdk");

    const RunResult result = merge(args);

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read("out.zdk"), OLD);
    EXPECT_EQ(read("link.zdk"), OLD);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(ZdkmergeTest, OverwriteReplacesTheFileWithTheWholeMerge) {
  const std::vector<Bytes> a = records(3);
  put("a.zdk", build::image(4, a));
  const Bytes merged = build::image(4, twice(a));
  ASSERT_TRUE(build::write_file(dir_ / "out.zdk", OLD));
  fs::create_directory(dir_ / "elsewhere");
  fs::create_hard_link(dir_ / "out.zdk", dir_ / "elsewhere" / "old.zdk");
  if (!test::windows_tools()) {
    ASSERT_EQ(chmod((dir_ / "out.zdk").c_str(), 0604), 0);
  }

  const RunResult result = merge({"-o", "-b", "a.zdk", "a.zdk", "out.zdk"});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read("out.zdk"), merged);
  // Another name of the old file is not written through.
  EXPECT_EQ(build::read_file(dir_ / "elsewhere" / "old.zdk"), OLD);
  if (!test::windows_tools()) {
    EXPECT_EQ(permission_bits(dir_ / "out.zdk"), 0604u);
  }
}

TEST_F(ZdkmergeTest, OverwriteThroughASymbolicLinkReplacesItsTarget) {
  if (test::windows_tools()) GTEST_SKIP() << "symbolic links need privileges on Windows";
  const std::vector<Bytes> a = records(2);
  put("a.zdk", build::image(0, a));
  fs::create_directory(dir_ / "images");
  ASSERT_TRUE(build::write_file(dir_ / "images" / "disk.zdk", OLD));
  ASSERT_EQ(chmod((dir_ / "images" / "disk.zdk").c_str(), 0640), 0);
  fs::create_symlink("images/disk.zdk", dir_ / "link.zdk");

  const RunResult result = merge({"-o", "-b", "a.zdk", "a.zdk", "link.zdk"});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.zdk"));
  EXPECT_EQ(build::read_file(dir_ / "images" / "disk.zdk"), build::image(0, twice(a)));
  EXPECT_EQ(permission_bits(dir_ / "images" / "disk.zdk"), 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "images"), fs::directory_iterator()), 1);

  // A link to a file yet to be made makes it.
  fs::create_symlink("images/new.zdk", dir_ / "ahead.zdk");
  const RunResult ahead = merge({"-o", "-b", "a.zdk", "ahead.zdk"});
  EXPECT_EQ(ahead.status, 0) << ahead.err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "ahead.zdk"));
  EXPECT_EQ(build::read_file(dir_ / "images" / "new.zdk"), build::image(0, a));
}

// A folder that takes no new file: the old file is not written in place,
// where a merge that failed would leave it emptied; zdkpick refuses alike.
TEST_F(ZdkmergeTest, OverwriteRefusesWhereTheFolderTakesNoNewFile) {
  if (test::windows_tools()) {
    GTEST_SKIP() << "Wine's Windows installation belongs to the user running the tests, so the "
                    "tool cannot run as another";
  }
  test::Unprivileged unprivileged;
  if (!unprivileged.unavailable().empty()) GTEST_SKIP() << unprivileged.unavailable();
  unprivileged.open_to_user(dir_.path());
  put("a.zdk", build::image(0, records(2)));
  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  ASSERT_TRUE(build::write_file(locked / "out.zdk", OLD));
  ASSERT_EQ(chmod((locked / "out.zdk").c_str(), 0666), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {test::zdkmerge_program(),
       {"-o", "-b", "a.zdk", "a.zdk", "locked/out.zdk"},
       "Create error\n: Permission denied\n"},
      {test::zdkpick_program(),
       {"-q", "-f", "a.zdk", "locked/out.zdk"},
       "zdkpick: locked/out.zdk: cannot create a file beside it: Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);

    const RunResult result = test::run_program(unprivileged.program(c.program), dir_.path(), c.args,
                                               "", unprivileged.launch);

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(build::read_file(locked / "out.zdk"), OLD);
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
  }
  ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
}

// The replacement gets the old file's access ACL and its other extended
// attributes, and nothing that its folder's default ACL would give a new file.
TEST_F(ZdkmergeTest, AReplacedFileKeepsItsAccessListAndAttributes) {
  if (test::windows_tools()) GTEST_SKIP() << "Windows keeps no POSIX ACLs";
  put("a.zdk", build::image(0, records(2)));
  fs::create_directory(dir_ / "inheriting");
  // User 1234 may read and write, the file's group nothing.
  const std::string old_acl =
      acl({{ACL_OWNER, 6}, {ACL_USER, 6, 1234}, {ACL_GROUP, 0}, {ACL_MASK, 6}, {ACL_OTHERS, 0}});
  const std::string folder_default =
      acl({{ACL_OWNER, 7}, {ACL_USER, 7, 1234}, {ACL_GROUP, 5}, {ACL_MASK, 7}, {ACL_OTHERS, 5}});
  ASSERT_TRUE(build::write_file(dir_ / "probe", {}));
  const bool supported = set_attribute(dir_ / "probe", "user.origin", "probe") &&
                         set_attribute(dir_ / "inheriting", DEFAULT_ACL, folder_default);
  fs::remove(dir_ / "probe");
  if (!supported) GTEST_SKIP() << "the file system here keeps no ACLs or extended attributes";
  struct Case {
    const char* name;
    std::string destination;
    std::optional<std::string> access_acl;  // none: the old file has none
    unsigned mode;
  };
  const std::vector<Case> cases = {
      {"an access ACL", "out.zdk", old_acl, 0660},
      {"none, in a folder with a default ACL", "inheriting/out.zdk", std::nullopt, 0640},
  };
  for (const Case& c : cases) {
    for (const std::string& program : {test::zdkmerge_program(), test::zdkpick_program()}) {
      SCOPED_TRACE(std::string(c.name) + ", " + program);
      const fs::path destination = dir_ / c.destination;
      fs::remove(destination);
      ASSERT_TRUE(build::write_file(destination, OLD));
      // What it inherited from the folder is taken away.
      removexattr(destination.c_str(), ACCESS_ACL);
      ASSERT_EQ(chmod(destination.c_str(), c.mode), 0);
      ASSERT_EQ(attribute(destination, ACCESS_ACL), std::nullopt);
      ASSERT_TRUE(set_attribute(destination, "user.origin", "first read"));
      if (c.access_acl) {
        ASSERT_TRUE(set_attribute(destination, ACCESS_ACL, *c.access_acl));
      }
      const std::vector<std::string> args =
          program == test::zdkmerge_program()
              ? std::vector<std::string>{"-o", "-b", "a.zdk", "a.zdk", c.destination}
              : std::vector<std::string>{"-q", "-f", "a.zdk", c.destination};

      const RunResult result = test::run_program(program, dir_.path(), args);

      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_NE(build::read_file(destination), OLD);
      EXPECT_EQ(attribute(destination, ACCESS_ACL), c.access_acl);
      EXPECT_EQ(attribute(destination, "user.origin"), "first read");
      EXPECT_EQ(permission_bits(destination), c.mode);
    }
  }
}

// A member of the file's group that is not its owner keeps the group; one
// that is not even a member gives the group bits to no other group.
TEST_F(ZdkmergeTest, AReplacedFileKeepsItsGroupOrGivesNoGroupAccess) {
  if (test::windows_tools()) GTEST_SKIP() << "Windows keeps no POSIX owners and groups";
  test::Unprivileged unprivileged;
  if (!unprivileged.launch.user_and_group) {
    GTEST_SKIP() << (unprivileged.unavailable().empty() ? "only root gives a file to another owner"
                                                        : unprivileged.unavailable());
  }
  unprivileged.open_to_user(dir_.path());
  put("a.zdk", build::image(0, records(2)));
  constexpr unsigned OWNER = 1234;
  constexpr unsigned GROUP = 4321;
  const unsigned own_group = unprivileged.launch.user_and_group->second;
  struct Case {
    const char* name;
    std::vector<unsigned> other_groups;
    unsigned mode_before;
    unsigned group_after;
    unsigned mode_after;
  };
  const std::vector<Case> cases = {
      {"a member", {GROUP}, 0660, GROUP, 0660},
      {"not a member", {}, 02666, own_group, 0606},
  };
  for (const Case& c : cases) {
    for (const std::string& program : {test::zdkmerge_program(), test::zdkpick_program()}) {
      SCOPED_TRACE(std::string(c.name) + ", " + program);
      ASSERT_TRUE(build::write_file(dir_ / "out.zdk", OLD));
      ASSERT_EQ(chown((dir_ / "out.zdk").c_str(), OWNER, GROUP), 0);
      ASSERT_EQ(chmod((dir_ / "out.zdk").c_str(), c.mode_before), 0);
      test::Launch launch = unprivileged.launch;
      launch.other_groups = c.other_groups;
      const std::vector<std::string> args =
          program == test::zdkmerge_program()
              ? std::vector<std::string>{"-o", "-b", "a.zdk", "a.zdk", "out.zdk"}
              : std::vector<std::string>{"-q", "-f", "a.zdk", "out.zdk"};

      const RunResult result =
          test::run_program(unprivileged.program(program), dir_.path(), args, "", launch);

      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_NE(read("out.zdk"), OLD);
      struct stat status {};
      ASSERT_EQ(stat((dir_ / "out.zdk").c_str(), &status), 0);
      EXPECT_EQ(status.st_uid, unprivileged.launch.user_and_group->first);
      EXPECT_EQ(status.st_gid, c.group_after);
      EXPECT_EQ(status.st_mode & 07777, c.mode_after);
    }
  }
}

TEST_F(ZdkmergeTest, TwoMergesIntoOneDestinationLeaveOneOfThemWhole) {
  if (test::windows_tools()) {
    GTEST_SKIP() << "Windows renames no file over one that another process has open";
  }
  const std::vector<Bytes> a = records(160, 2000);
  const std::vector<Bytes> b = records(100, 3000);
  put("a.zdk", build::image(1, a));
  put("b.zdk", build::image(2, b));
  const Bytes merged_a = build::image(1, a);
  const Bytes merged_b = build::image(2, b);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(build::write_file(dir_ / "out.zdk", OLD));
    const std::string program = test::zdkmerge_program();
    test::Running first(program, dir_.path(), {"-o", "-b", "a.zdk", "out.zdk"}, "", {});
    test::Running second(program, dir_.path(), {"-o", "-b", "b.zdk", "out.zdk"}, "", {});
    const RunResult first_result = first.finish();
    const RunResult second_result = second.finish();

    EXPECT_EQ(first_result.status, 0) << first_result.err;
    EXPECT_EQ(second_result.status, 0) << second_result.err;
    const Bytes written = read("out.zdk");
    EXPECT_TRUE(written == merged_a || written == merged_b);
  }
}

TEST_F(ZdkmergeTest, RefusesADestinationThatIsItsOwnOutput) {
  if (test::windows_tools()) {
    GTEST_SKIP() << "Wine tells no identity of a standard handle that it inherited from Linux; "
                    "the unit tests check it in the Windows process";
  }
  put("a.zdk", build::image(0, records(2)));
  // Standard output by another name, through a link in the folder: no
  // destination is named outside it.
  fs::create_symlink("/dev/stdout", dir_ / "stdout.zdk");
  for (const std::string destination : {"out.zdk", "stdout.zdk"}) {
    SCOPED_TRACE(destination);
    ASSERT_TRUE(build::write_file(dir_ / "out.zdk", OLD));
    Launch launch;
    launch.stdout_file = "out.zdk";

    const RunResult result = merge({"-o", "-b", "a.zdk", "a.zdk", destination}, "", launch);

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "File " + destination + " is also standard output\n");
    Bytes expected = OLD;
    expected.insert(expected.end(), BANNER.begin(), BANNER.end());
    EXPECT_EQ(read("out.zdk"), expected);
  }
}

TEST_F(ZdkmergeTest, GoesOnWhenTheReaderOfItsOutputHasGone) {
  if (test::windows_tools()) GTEST_SKIP() << "Windows has no SIGPIPE";
  const std::vector<Bytes> a = records(120, 10);
  put("a.zdk", build::image(0, a));
  Launch launch;
  launch.stdout_broken_pipe = true;
  // A line of 40 bytes for each of the 240 records: more than 8 KiB in all.
  for (const char* option : {"-o", "-b"}) {
    SCOPED_TRACE(option);
    fs::remove(dir_ / "out.zdk");

    const RunResult result = merge({option, "-b", "-v", "a.zdk", "a.zdk", "out.zdk"}, "", launch);

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read("out.zdk"), build::image(0, twice(a)));
  }
}

TEST_F(ZdkmergeTest, ReportsAWritePastTheFileSizeLimit) {
  if (test::windows_tools()) GTEST_SKIP() << "Windows has no file-size limit";
  const std::vector<Bytes> a = records(10, 1000);
  put("a.zdk", build::image(0, a));
  Launch launch;
  launch.file_size_limit = 4096;
  // A new destination keeps what fitted; an existing one stays as it was.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing destination" : "new destination");
    fs::remove(dir_ / "out.zdk");
    if (existing) {
      ASSERT_TRUE(build::write_file(dir_ / "out.zdk", OLD));
    }

    const RunResult result = merge({"-o", "-b", "a.zdk", "out.zdk"}, "", launch);

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.err == "write error: File too large\n" ||
                result.err == "Write error: File too large\n")
        << result.err;
    if (existing) {
      EXPECT_EQ(read("out.zdk"), OLD);
    } else {
      EXPECT_LE(read("out.zdk").size(), 4096u);
    }
  }
}

// The calls of a clean -o run over an existing image, the old file put back.
class ReplaceTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    if (IsSkipped()) return;
    put("a.zdk", build::image(5, a_));
    put("b.zdk", build::image(5, b_));
    restore();
    calls_ = clean_run(args_, "");
    ASSERT_FALSE(calls_.empty()) << "the shim saw no calls";
    restore();
  }

  void restore() {
    fs::remove(dir_ / "out.zdk");
    ASSERT_TRUE(build::write_file(dir_ / "out.zdk", OLD));
  }

  SignalSweep signal_sweep() {
    return {[this](const Launch& launch) { return merge(args_, "", launch); },
            [this] { restore(); }, "out.zdk", OLD, merged_};
  }

  long first(const std::string& function) const {
    for (const Call& call : calls_) {
      if (call.function == function) return call.number;
    }
    return 0;
  }

  const std::vector<Bytes> a_ = records(20, 3000);
  const std::vector<Bytes> b_ = records(5, 70000);
  const Bytes merged_ = [this] {
    std::vector<Bytes> all = a_;
    all.insert(all.end(), b_.begin(), b_.end());
    return build::image(5, all);
  }();
  const std::vector<std::string> args_ = {"-o", "-b", "-v", "a.zdk", "b.zdk", "out.zdk"};
  std::vector<Call> calls_;
};

// Where no file can be made beside the old one, it is not written in place
// either: a merge that then failed would leave it emptied.
TEST_F(ReplaceTest, RefusesWhereNoFileCanBeMadeBesideTheOldOne) {
  const long create = first("mkstemp");
  ASSERT_NE(create, 0);
  fs::create_hard_link(dir_ / "out.zdk", dir_ / "link.zdk");
  for (const int code : {EACCES, EPERM, EIO}) {
    SCOPED_TRACE(std::strerror(code));
    restore();

    const RunResult result = merge(args_, "", shim(create, code));

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, std::string("Create error\n: ") + std::strerror(code) + "\n");
    EXPECT_EQ(read("out.zdk"), OLD);
    EXPECT_EQ(read("link.zdk"), OLD);
  }
}

// Where the ACL cannot be copied, the group bits, which hold its mask, are
// left out rather than given to the file's group.
TEST_F(ReplaceTest, AnAttributeThatCannotBeCopiedWidensNoAccess) {
  const std::string old_acl =
      acl({{ACL_OWNER, 6}, {ACL_USER, 6, 1234}, {ACL_GROUP, 0}, {ACL_MASK, 6}, {ACL_OTHERS, 4}});
  const auto with_acl = [&] {
    restore();
    return set_attribute(dir_ / "out.zdk", ACCESS_ACL, old_acl) &&
           set_attribute(dir_ / "out.zdk", "user.origin", "first read");
  };
  if (!with_acl()) GTEST_SKIP() << "the file system here keeps no ACLs or extended attributes";
  int failures = 0;
  for (const Call& call : clean_run(args_, "")) {
    if (call.function.find("xattr") == std::string::npos) continue;
    SCOPED_TRACE("call " + std::to_string(call.number) + " (" + call.function + ") fails");
    ASSERT_TRUE(with_acl());

    const RunResult result = merge(args_, "", shim(call.number, EIO));

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read("out.zdk"), merged_);
    const unsigned mode = permission_bits(dir_ / "out.zdk");
    if (attribute(dir_ / "out.zdk", ACCESS_ACL) == old_acl) {
      EXPECT_EQ(mode, 0664u);
    } else {
      EXPECT_EQ(mode, 0604u);
      ++failures;
    }
  }
  EXPECT_GE(failures, 3);
}

// The new file's close is the last word on its bytes: where it fails, the
// old image stays.
TEST_F(ReplaceTest, AFailingCloseOfTheNewFileKeepsTheOldImage) {
  int replacement = -1;
  long close = 0;
  for (const Call& call : calls_) {
    if (call.function == "fsync") replacement = call.fd;
    if (call.function == "fclose" && call.fd == replacement && close == 0) close = call.number;
  }
  ASSERT_NE(close, 0);

  const RunResult result = merge(args_, "", shim(close, EIO));

  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "Write error: Input/output error\n");
  EXPECT_EQ(read("out.zdk"), OLD);
}

// A symbolic link to a source put in the destination's place at any moment
// never makes the tool write into that source.
TEST_F(ReplaceTest, NeverEmptiesASourcePutInTheDestinationsPlace) {
  const Bytes source = read("a.zdk");
  for (const Call& call : calls_) {
    SCOPED_TRACE("link before call " + std::to_string(call.number) + " (" + call.function + ")");
    restore();

    const RunResult result = merge(args_, "", shim_acting(call.number, "symlink a.zdk out.zdk"));

    ASSERT_TRUE(result.status == 0 || result.status == 2) << result.status << result.err;
    ASSERT_EQ(read("a.zdk"), source);
    if (result.status == 0 && !fs::is_symlink(dir_ / "out.zdk")) {
      EXPECT_EQ(read("out.zdk"), merged_);
    }
  }
}

// Another merge that renames its result over the destination while this one
// looks at it: this one opens it again and replaces that result.
TEST_F(ReplaceTest, OpensTheDestinationAgainWhenAnotherFileTookItsName) {
  const long resolve = first("realpath");
  ASSERT_NE(resolve, 0);
  ASSERT_TRUE(build::write_file(dir_ / "other.zdk", OLD));

  const RunResult result = merge(args_, "", shim_acting(resolve, "rename other.zdk out.zdk"));

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read("out.zdk"), merged_);
  EXPECT_FALSE(exists("other.zdk"));
}

// A source name that leads to the old destination only once the merge has
// begun is refused as well: its records would be the old image's.
TEST_F(ReplaceTest, RefusesASourceThatBecomesTheOldDestination) {
  const std::vector<std::string> args = {"-o", "-b", "a.zdk", "late.zdk", "out.zdk"};
  ASSERT_TRUE(build::write_file(dir_ / "late.zdk", build::image(5, b_)));
  const std::vector<Call> calls = clean_run(args, "");
  fs::remove(dir_ / "late.zdk");
  restore();
  // The second source is the second file opened for reading.
  long second_open = 0;
  int opens = 0;
  for (const Call& call : calls) {
    if (call.function == "fopen" && ++opens == 2) second_open = call.number;
  }
  ASSERT_NE(second_open, 0);

  const RunResult result = merge(args, "", shim_acting(second_open, "link out.zdk late.zdk"));

  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "File out.zdk is also a source\n");
  EXPECT_EQ(read("out.zdk"), OLD);
  fs::remove(dir_ / "late.zdk");
}

// Started with a signal ignored (as SIGHUP under nohup), the merge goes on
// through it.
TEST_F(ReplaceTest, KeepsASignalThatWasIgnored) {
  const long sync = first("fsync");
  ASSERT_NE(sync, 0);
  for (const int signal_number : {SIGHUP, SIGUSR1}) {
    SCOPED_TRACE(strsignal(signal_number));
    restore();
    Launch launch = shim_acting(sync, "signal " + std::to_string(signal_number));
    launch.ignored_signals = {signal_number};

    const RunResult result = merge(args_, "", launch);

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read("out.zdk"), merged_);
  }
}

TEST_F(ReplaceTest, EverySignalThatEndsTheMergeRemovesTheNewFile) {
  const long sync = first("fsync");
  ASSERT_NE(sync, 0);
  sweep_other_signals(signal_sweep(), sync);
}

TEST_F(ReplaceTest, ASignalLeavesTheOldImageOrTheWholeMerge) {
  sweep_ending_signals(signal_sweep(), calls_);
}

}  // namespace
}  // namespace zdk
