// What zdkpick promises whatever stops it: DEST is the old file or the whole
// new image, never part of one, and nothing is left beside it; a source
// that changes between its two readings fails the run instead of mixing two
// versions of it.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/fault_fixture.h"
#include "testing/program_fixture.h"

namespace zdk {
namespace {

namespace fs = std::filesystem;
using build::Bytes;
using build::packed;
using build::plain;
using test::Call;
using test::Launch;
using test::RunResult;

const Bytes OLD = build::image(9, std::vector<Bytes>{plain(7, 1, 64)});

// Large plain records go by the kernel's copy, small and packed ones
// through the streams: both paths are swept.
std::vector<Bytes> first_read() {
  return {plain(0, 0, 40000), plain(1, 0, 40000), packed(2, 0, 3000), plain(3, 0, 200)};
}
std::vector<Bytes> second_read() { return {plain(1, 0, 300), packed(3, 0, 2000)}; }

class PickFaultTest : public test::FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    if (IsSkipped()) return;
    put("b.zdk", build::image(1, second_read()));
    restore();
  }

  // a.zdk is written here rather than kept as a source that must not change:
  // one test renames another file over it.
  void restore() {
    ASSERT_TRUE(build::write_file(dir_ / "a.zdk", build::image(1, first_read())));
    ASSERT_TRUE(build::write_file(dir_ / "out.zdk", OLD));
  }

  SignalSweep signal_sweep(const std::vector<std::string>& args, const Bytes& picked) {
    return {[this, args](const Launch& launch) { return pick(args, "", launch); },
            [this] { restore(); }, "out.zdk", OLD, picked};
  }

  std::vector<Call> clean_pick(const std::vector<std::string>& args) {
    fs::remove(log_);
    const RunResult result = pick(args, "", shim(0, 0));
    EXPECT_EQ(result.status, 0) << result.err;
    return test::read_calls(log_);
  }

  // The calls of the copy on a source's stream: from the making of the new
  // file to its putting on the disk, those on another stream than the one
  // the image is written to.
  static std::vector<Call> source_calls_of_copy(const std::vector<Call>& calls) {
    const auto made = std::ranges::find(calls, std::string("mkstemp"), &Call::function);
    const auto written =
        std::find_if(made, calls.end(), [](const Call& call) { return call.function == "fwrite"; });
    std::vector<Call> copy;
    for (auto call = made; call != calls.end() && call->function != "fsync"; ++call) {
      if (written != calls.end() && call->fd >= 0 && call->fd != written->fd) copy.push_back(*call);
    }
    return copy;
  }
};

// A link whose reading fails is never taken for a file yet to be made, which
// would put a regular file in the link's place.
TEST_F(PickFaultTest, ALinkThatCannotBeReadIsNeverReplaced) {
  fs::create_directory(dir_ / "images");
  fs::create_symlink("images/new.zdk", dir_ / "ahead.zdk");
  const std::vector<std::string> args = {"-q", "-f", "a.zdk", "ahead.zdk"};
  long readlink = 0;
  for (const Call& call : clean_pick(args)) {
    if (call.function == "readlink" && readlink == 0) readlink = call.number;
  }
  ASSERT_NE(readlink, 0);
  fs::remove(dir_ / "images" / "new.zdk");

  const RunResult result = pick(args, "", shim(readlink, EIO));

  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "zdkpick: ahead.zdk: cannot tell where it is: Input/output error\n");
  EXPECT_TRUE(fs::is_symlink(dir_ / "ahead.zdk"));
  EXPECT_FALSE(fs::exists(dir_ / "images" / "new.zdk"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(PickFaultTest, AFailedCallLeavesTheOldDestOrTheWholeImage) {
  for (const bool pack : {false, true}) {
    std::vector<std::string> args = {"-q", "-f", "a.zdk", "b.zdk", "out.zdk"};
    if (pack) args.insert(args.begin(), "--pack");
    ASSERT_EQ(pick(args).status, 0);
    const Bytes picked = read("out.zdk");
    restore();
    const std::vector<Call> calls = clean_pick(args);
    ASSERT_GT(calls.size(), 10u);
    int failures = 0;
    int left_behind = 0;
    const std::vector<bool> read_only = test::closes_of_read_files(calls);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Call& call = calls[i];
      SCOPED_TRACE("call " + std::to_string(call.number) + " (" + call.function + ") fails");
      restore();
      const RunResult result = pick(args, "", shim(call.number, EIO));
      const Bytes written = read("out.zdk");
      // A source read to its end that cannot be closed loses nothing.
      if (read_only[i]) {
        EXPECT_EQ(result.status, 0) << result.err;
      }
      if (result.status == 0) {
        EXPECT_EQ(written, picked);
        continue;
      }
      ++failures;
      EXPECT_EQ(result.status, 2) << result.err;
      EXPECT_TRUE(result.err.starts_with("zdkpick: ")) << result.err;
      // Once DEST has its new name, a report that fails leaves the status 0.
      EXPECT_EQ(written, OLD);
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
      // Where the file beside DEST cannot be removed, the failure is told as
      // before, and that file is all that is left.
      restore();
      Launch left_beside = shim(call.number, EIO);
      left_beside.environment.emplace_back("ZDK_FAULT_REFUSE=unlink");
      fs::remove(log_);
      const RunResult left = pick(args, "", left_beside);
      EXPECT_EQ(left.status, result.status);
      EXPECT_EQ(left.err, result.err);
      EXPECT_EQ(read("out.zdk"), OLD);
      const bool unlinked = std::ranges::any_of(
          test::read_calls(log_), [](const Call& logged) { return logged.function == "unlink"; });
      const std::vector<std::string> hidden = leftovers();
      ASSERT_EQ(hidden.size(), unlinked ? 1u : 0u);
      if (unlinked) {
        ++left_behind;
        fs::remove(dir_ / hidden[0]);
      }
    }
    EXPECT_GT(failures, 10);
    EXPECT_GT(left_behind, 5);
    EXPECT_GT(std::ranges::count(read_only, true), 1);
  }
}

// Without --force a new DEST appears whole or not at all, and one that some
// other program makes meanwhile is not replaced.
TEST_F(PickFaultTest, ANewDestAppearsWholeAndNeverReplacesAnother) {
  const std::vector<std::string> args = {"-q", "a.zdk", "b.zdk", "new.zdk"};
  put("stranger.zdk", OLD);
  ASSERT_EQ(pick(args).status, 0);
  const Bytes picked = read("new.zdk");
  fs::remove(dir_ / "new.zdk");
  const std::vector<Call> calls = clean_pick(args);
  fs::remove(dir_ / "new.zdk");
  int refused = 0;
  bool named = false;
  for (const Call& call : calls) {
    SCOPED_TRACE("before call " + std::to_string(call.number) + " (" + call.function + ")");
    const RunResult failed = pick(args, "", shim(call.number, EIO));
    if (failed.status != 0) {
      EXPECT_TRUE(!exists("new.zdk") || read("new.zdk") == picked);
    }
    fs::remove(dir_ / "new.zdk");
    // Once the image has its name, no other file can take it.
    if (named) break;
    named = call.function == "renameat2";

    const RunResult raced = pick(args, "", shim_acting(call.number, "link stranger.zdk new.zdk"));
    if (raced.status == 0) {
      EXPECT_EQ(read("new.zdk"), picked);
    } else {
      ++refused;
      EXPECT_EQ(raced.status, 3);
      EXPECT_EQ(raced.err,
                "zdkpick: new.zdk: already exists and holds an image: give the result a new "
                "name\n");
      EXPECT_EQ(read("new.zdk"), OLD);
    }
    fs::remove(dir_ / "new.zdk");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  EXPECT_GT(refused, 0);
}

// A read that fails behind a leftover's count fails the salvage, as any
// failed read does: it is never taken for the end of the records, which would
// write an image of fewer records, or of none.
TEST_F(PickFaultTest, ASalvageWhoseReadFailsWritesNothing) {
  put("stopped.zdk", test::provisional(first_read()));
  const std::vector<std::string> args = {"-q", "--salvage", "stopped.zdk", "new.zdk"};
  std::vector<Call> calls = clean_pick(args);
  const Bytes salvaged = read("new.zdk");
  fs::remove(dir_ / "new.zdk");
  // The first reading, which judges the records, ends where the source is closed.
  calls.erase(std::find_if(calls.begin(), calls.end(),
                           [](const Call& call) { return call.function == "fclose"; }),
              calls.end());
  int failed = 0;
  for (const Call& call : calls) {
    if (call.function != "fread" && call.function != "fseeko") continue;
    SCOPED_TRACE("call " + std::to_string(call.number) + " (" + call.function + ") fails");

    const RunResult result = pick(args, "", shim(call.number, EIO));

    // A seek that only puts the stream back to count the bytes behind goes unnoticed.
    if (result.status == 0) {
      EXPECT_EQ(read("new.zdk"), salvaged);
      fs::remove(dir_ / "new.zdk");
      continue;
    }
    ++failed;
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "zdkpick: stopped.zdk: read failed: Input/output error\n");
    EXPECT_FALSE(exists("new.zdk"));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  EXPECT_GE(failed, 6);
}

TEST_F(PickFaultTest, AFailingCloseOfTheNewFileKeepsTheOldDest) {
  const std::vector<std::string> args = {"-q", "-f", "a.zdk", "b.zdk", "out.zdk"};
  const std::vector<Call> calls = clean_pick(args);
  int replacement = -1;
  long close = 0;
  for (const Call& call : calls) {
    if (call.function == "fsync") replacement = call.fd;
    if (call.function == "fclose" && call.fd == replacement && close == 0) close = call.number;
  }
  ASSERT_NE(close, 0);
  restore();

  const RunResult result = pick(args, "", shim(close, EIO));

  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "zdkpick: out.zdk: write failed: Input/output error\n");
  EXPECT_EQ(read("out.zdk"), OLD);
}

// Where the file system renames nothing exclusively, a hard link gives the
// image its name, which fails as well where another file took it meanwhile.
TEST_F(PickFaultTest, WithoutAnExclusiveRenameANewDestStillNeverReplacesAnother) {
  const std::vector<std::string> args = {"-q", "a.zdk", "b.zdk", "new.zdk"};
  put("stranger.zdk", OLD);
  long rename = 0;
  for (const Call& call : clean_pick(args)) {
    if (call.function == "renameat2") rename = call.number;
  }
  ASSERT_NE(rename, 0);
  const Bytes picked = read("new.zdk");
  fs::remove(dir_ / "new.zdk");

  // The link is the call after the refused rename.
  RunResult result = pick(args, "", shim(rename, EINVAL));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read("new.zdk"), picked);
  fs::remove(dir_ / "new.zdk");

  result = pick(args, "", shim_acting(rename + 1, "link stranger.zdk new.zdk", rename, EINVAL));
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err,
            "zdkpick: new.zdk: already exists and holds an image: give the result a new name\n");
  EXPECT_EQ(read("new.zdk"), OLD);
  fs::remove(dir_ / "new.zdk");
}

TEST_F(PickFaultTest, ASignalLeavesTheOldDestOrTheWholeImage) {
  const std::vector<std::string> args = {"-q", "-f", "a.zdk", "b.zdk", "out.zdk"};
  ASSERT_EQ(pick(args).status, 0);
  const Bytes picked = read("out.zdk");
  restore();
  const std::vector<Call> calls = clean_pick(args);
  sweep_ending_signals(signal_sweep(args, picked), calls);
}

TEST_F(PickFaultTest, EverySignalThatEndsTheRunRemovesTheNewFile) {
  const std::vector<std::string> args = {"-q", "-f", "a.zdk", "b.zdk", "out.zdk"};
  ASSERT_EQ(pick(args).status, 0);
  const Bytes picked = read("out.zdk");
  restore();
  long sync = 0;
  for (const Call& call : clean_pick(args)) {
    if (call.function == "fsync") sync = call.number;
  }
  ASSERT_NE(sync, 0);
  sweep_other_signals(signal_sweep(args, picked), sync);
}

// Another image of the same size put in a source's place at any moment: the
// image is made wholly of one of the two, or the run fails.
TEST_F(PickFaultTest, ASourceChangedBetweenItsReadingsFailsTheRun) {
  const std::vector<std::string> args = {"-q", "-f", "a.zdk", "b.zdk", "out.zdk"};
  std::vector<Bytes> changed = first_read();
  changed[0] = plain(0, 1, 40000);  // same size, another side
  const Bytes other = build::image(1, changed);
  ASSERT_EQ(pick(args).status, 0);
  const Bytes from_first = read("out.zdk");
  ASSERT_TRUE(build::write_file(dir_ / "a.zdk", other));
  ASSERT_EQ(pick(args).status, 0);
  const Bytes from_other = read("out.zdk");
  restore();
  const std::vector<Call> calls = clean_pick(args);
  int detected = 0;
  for (const Call& call : calls) {
    SCOPED_TRACE("a.zdk replaced before call " + std::to_string(call.number) + " (" +
                 call.function + ")");
    restore();
    ASSERT_TRUE(build::write_file(dir_ / "other.zdk", other));
    const RunResult result = pick(args, "", shim_acting(call.number, "rename other.zdk a.zdk"));
    const Bytes written = read("out.zdk");
    if (result.status == 0) {
      EXPECT_TRUE(written == from_first || written == from_other);
    } else {
      ++detected;
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, "zdkpick: a.zdk: changed while it was read\n");
      EXPECT_EQ(written, OLD);
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  EXPECT_GT(detected, 0);
}

// A source rewritten in place while it is copied, before it is checked at
// its opening or at its end, fails the run: the image would mix the two.
TEST_F(PickFaultTest, ASourceRewrittenDuringTheCopyFailsTheRun) {
  const std::vector<std::string> args = {"-q", "-f", "a.zdk", "out.zdk"};
  int checks = 0;
  for (const Call& call : source_calls_of_copy(clean_pick(args))) {
    if (call.function != "fstat") continue;
    ++checks;
    SCOPED_TRACE("a byte of a.zdk changed before call " + std::to_string(call.number));
    restore();
    const RunResult result = pick(args, "", shim_acting(call.number, "xor a.zdk 100 1"));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "zdkpick: a.zdk: changed while it was read\n");
    EXPECT_EQ(read("out.zdk"), OLD);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  EXPECT_GE(checks, 2);  // at its opening and at its end
}

// A read of a source that fails during the copy is told as that, not as a
// change of the source.
TEST_F(PickFaultTest, AFailedReadDuringTheCopyIsToldAsOne) {
  for (const bool pack : {false, true}) {
    std::vector<std::string> args = {"-q", "-f", "a.zdk", "b.zdk", "out.zdk"};
    if (pack) args.insert(args.begin(), "--pack");
    int reads = 0;
    for (const Call& call : source_calls_of_copy(clean_pick(args))) {
      if (call.function != "fread" && call.function != "pread" &&
          call.function != "copy_file_range") {
        continue;
      }
      ++reads;
      SCOPED_TRACE("call " + std::to_string(call.number) + " (" + call.function + ") fails");
      restore();
      const RunResult result = pick(args, "", shim(call.number, EIO));
      EXPECT_EQ(result.status, 2);
      EXPECT_TRUE(result.err == "zdkpick: a.zdk: read failed: Input/output error\n" ||
                  result.err == "zdkpick: b.zdk: read failed: Input/output error\n")
          << result.err;
      EXPECT_EQ(read("out.zdk"), OLD);
    }
    EXPECT_GT(reads, 4);
  }
}

}  // namespace
}  // namespace zdk
