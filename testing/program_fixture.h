#pragma once

// What the process-level tests share: the tool's fixed texts, records made
// with the builder, and a fixture that runs the tool in a fresh folder and
// checks afterwards that no source was changed.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/version.h"
#include "gtest/gtest.h"
#include "testing/damaged_record.h"
#include "testing/image_builder.h"
#include "testing/process.h"

namespace zdk::test {

using build::Bytes;

inline const std::string BANNER = "Varno ZDK merger " ZDKMERGE_VERSION "\n\n";
inline const std::string USAGE = "usage: program [-o] [-b] [-v] source1 source2 ... destination\n";
inline const std::string READING = "Reading source images ...\n";
inline const std::string PROMPT = "Press <RETURN>";

// Built with AddressSanitizer, whose runtime needs far more address space.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SANITIZED = true;
#elif defined(__has_feature)
inline constexpr bool SANITIZED = __has_feature(address_sanitizer);
#else
inline constexpr bool SANITIZED = false;
#endif

// What a merge writes when it stops before the final header: the provisional
// header followed by the records written so far.
inline Bytes provisional(const std::vector<Bytes>& records) {
  return build::image(build::image_header(0, 0), records);
}

// Starts the tools where permissions hold. They do not stop root, so as root
// the tools run as the unprivileged user nobody, from copies in a folder that
// user may enter: the build may lie in one that only its owner can enter, such
// as a checkout made by mktemp -d.
class Unprivileged {
 public:
  Unprivileged() {
    if (geteuid() != 0) return;
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
      unavailable_ = "run as root, and there is no user nobody to run as";
      return;
    }
    launch.user_and_group = {nobody->pw_uid, nobody->pw_gid};
    std::filesystem::permissions(tools_.path(), std::filesystem::perms::owner_all |
                                                    std::filesystem::perms::others_read |
                                                    std::filesystem::perms::others_exec);
  }

  // Why the tools cannot be started so; empty when they can.
  const std::string& unavailable() const { return unavailable_; }

  // Lets that user make and remove files in the folder.
  void open_to_user(const std::filesystem::path& folder) const {
    if (launch.user_and_group) std::filesystem::permissions(folder, std::filesystem::perms::all);
  }

  // The program to start in place of the built one.
  std::string program(const std::string& built) {
    if (!launch.user_and_group) return built;
    const std::filesystem::path copy = tools_ / std::filesystem::path(built).filename().string();
    if (!std::filesystem::exists(copy)) std::filesystem::copy_file(built, copy);
    return copy.string();
  }

  Launch launch;  // as whom they run; more may be added

 private:
  TempDir tools_;
  std::string unavailable_;
};

class ZdkmergeTest : public ::testing::Test {
 protected:
  // Writes a file that the tool must never change.
  void put(const std::string& name, const Bytes& bytes) {
    ASSERT_TRUE(build::write_file(dir_ / name, bytes)) << name;
    sources_[name] = bytes;
  }

  // Each program run in the folder, with the bytes as its standard input.
  RunResult merge(const std::vector<std::string>& args, const std::string& input = "",
                  const Launch& launch = {}) const {
    return run_zdkmerge(dir_.path(), args, input, with_environment(launch));
  }
  RunResult info(const std::vector<std::string>& args, const std::string& input = "",
                 const Launch& launch = {}) const {
    return run_program(zdkinfo_program(), dir_.path(), args, input, with_environment(launch));
  }
  RunResult pick(const std::vector<std::string>& args, const std::string& input = "",
                 const Launch& launch = {}) const {
    return run_program(zdkpick_program(), dir_.path(), args, input, with_environment(launch));
  }

  // A command line that zdkinfo or zdkpick refuses, and the message it gives
  // before its short usage.
  struct UsageError {
    std::vector<std::string> args;
    std::string err;
  };
  // Each is refused with status 1, nothing on standard output, and the
  // message and the usage on standard error.
  void expect_usage_errors(const std::string& program, const std::vector<UsageError>& cases,
                           const std::string& usage) const {
    for (const UsageError& c : cases) {
      SCOPED_TRACE(c.err);
      const RunResult result = run_program(program, dir_.path(), c.args, "", with_environment({}));
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, c.err + usage);
    }
  }

  Bytes read(const std::string& name) const { return build::read_file(dir_ / name); }

  // A device on which every write fails for lack of space. As root, a node of
  // its own in the folder, so that a fault that took it for a regular file
  // could never replace the system's /dev/full.
  std::string full_device() const {
    const std::filesystem::path node = dir_ / "full";
    if (geteuid() != 0 || mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
      return "/dev/full";
    }
    // A folder on a file system mounted without devices opens none.
    const int fd = open(node.c_str(), O_WRONLY);
    const bool works = fd >= 0 && write(fd, "x", 1) < 0 && errno == ENOSPC;
    if (fd >= 0) close(fd);
    return works ? "full" : "/dev/full";
  }
  bool exists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::symlink_status(dir_ / name));
  }

  // Files that a merge or zdkpick writes beside the destination it replaces
  // and that should be gone once it ended.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".zdkmerge-") || name.starts_with(".zdkpick-")) names.push_back(name);
    }
    return names;
  }

  void TearDown() override {
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    for (const auto& [name, bytes] : sources_) {
      EXPECT_EQ(read(name), bytes) << name << " was changed";
    }
  }

  TempDir dir_;
  std::map<std::string, Bytes> sources_;
  std::vector<std::string> environment_;  // NAME=value, for every program the test runs

 private:
  Launch with_environment(Launch launch) const {
    launch.environment.insert(launch.environment.end(), environment_.begin(), environment_.end());
    return launch;
  }
};

}  // namespace zdk::test
