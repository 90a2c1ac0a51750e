// What the tool does when the world around it fails: closed standard streams,
// a destination named again among the sources, too little memory, and each of
// its calls to the C library's file and stream functions failing in turn.
// Whatever happens, no image may be corrupted and no failure may pass for
// success.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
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
using test::Launch;
using test::provisional;
using test::RunResult;
using ZdkmergeTest = test::ZdkmergeTest;

std::vector<Bytes> concatenated(std::vector<Bytes> first, const std::vector<Bytes>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Enough records that the verbose lines overflow any stream buffer.
std::vector<Bytes> many_records(unsigned count) {
  std::vector<Bytes> records;
  for (unsigned i = 0; i < count; ++i) records.push_back(plain(i % 80, i / 80 % 2, i % 7));
  return records;
}

TEST_F(ZdkmergeTest, ClosedStandardStreamsNeverReachTheImage) {
  if (test::windows_tools()) {
    GTEST_SKIP() << "a closed descriptor reaches Wine, not the Windows program, whose standard "
                    "handles Wine sets up";
  }
  const std::vector<Bytes> a = many_records(160);
  const std::vector<Bytes> b = many_records(90);
  put("a.zdk", build::image(0, a));
  put("b.zdk", build::image(0, b));
  put("bad.zdk", Bytes(40, 0x55));
  const Bytes merged = build::image(0, concatenated(a, b));

  for (const std::vector<int>& closed : std::vector<std::vector<int>>{{0}, {1}, {2}, {0, 1, 2}}) {
    std::string names;
    for (const int fd : closed) {
      names += ' ';
      names += std::to_string(fd);
    }
    SCOPED_TRACE("closed:" + names);
    Launch launch;
    launch.closed_descriptors = closed;
    fs::remove(dir_ / "out.zdk");

    RunResult result = merge({"-v", "a.zdk", "b.zdk", "out.zdk"}, "\n", launch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("out.zdk"), merged);

    // A failing merge writes its message to the closed stream, not into the image.
    fs::remove(dir_ / "out.zdk");
    result = merge({"-v", "-o", "a.zdk", "bad.zdk", "out.zdk"}, "", launch);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(read("out.zdk"), provisional(a));
  }
}

TEST_F(ZdkmergeTest, RefusesADestinationNamedAgainAmongTheSources) {
  const std::vector<Bytes> a = {plain(0, 0), plain(1, 0)};
  put("a.zdk", build::image(0, a));
  put("b.zdk", build::image(0, std::vector<Bytes>{plain(2, 1)}));
  fs::create_symlink("new.zdk", dir_ / "link.zdk");
  struct Case {
    std::vector<std::string> sources;
    std::vector<Bytes> written;  // the records before the source that is the destination
  };
  const std::vector<Case> cases = {
      {{"new.zdk", "a.zdk"}, {}},
      {{"a.zdk", "new.zdk", "b.zdk"}, a},
      {{"a.zdk", "link.zdk"}, a},
  };
  for (const char* option : {"-b", "-o"}) {
    for (const Case& c : cases) {
      std::vector<std::string> args = {option, "-b"};
      args.insert(args.end(), c.sources.begin(), c.sources.end());
      args.push_back("new.zdk");
      SCOPED_TRACE(std::string(option) + " " + c.sources[0] + " " + c.sources[1]);
      fs::remove(dir_ / "new.zdk");

      const RunResult result = merge(args);

      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, "File new.zdk is also a source\n");
      EXPECT_EQ(result.out.find("Destination:"), std::string::npos);
      EXPECT_EQ(read("new.zdk"), provisional(c.written));
    }
  }
}

// On a file of both streams, the message comes after the banner.
TEST_F(ZdkmergeTest, ReportsTooLittleMemoryAfterTheBanner) {
  if (test::SANITIZED) GTEST_SKIP() << "the sanitizers' runtime needs far more address space";
  if (test::under_emulator()) GTEST_SKIP() << "the emulator needs far more address space";
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0)}));
  bool seen = false;
  for (std::uint64_t kib = 1024; kib <= 8192; kib += 32) {
    Launch launch;
    launch.address_space_limit = kib * 1024;
    launch.stderr_to_stdout = true;
    const RunResult result = merge({"-b", "a.zdk", "a.zdk", "out.zdk"}, "", launch);
    if (result.status != 2 || result.out.find("Not enough memory") == std::string::npos) continue;
    EXPECT_EQ(result.out, BANNER + "Not enough memory\n") << kib << " KiB";
    seen = true;
  }
  EXPECT_TRUE(seen);
}

TEST_F(ZdkmergeTest, ReportsTooLittleMemory) {
  if (test::SANITIZED) GTEST_SKIP() << "the sanitizers' runtime needs far more address space";
  if (test::under_emulator()) GTEST_SKIP() << "the emulator needs far more address space";
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0)}));
  const Bytes merged = build::image(0, std::vector<Bytes>{plain(0, 0), plain(0, 0)});
  // From too little to start at all, through too little for the merge's
  // buffers, to enough: every run ends in an orderly way.
  int short_of_memory = 0;
  for (std::uint64_t kib = 1024; kib <= 8192; kib += 32) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    fs::remove(dir_ / "out.zdk");
    Launch launch;
    launch.address_space_limit = kib * 1024;
    const RunResult result = merge({"-b", "a.zdk", "a.zdk", "out.zdk"}, "", launch);
    if (result.status == 127) continue;  // the loader could not map the program
    if (result.status == 0) {
      EXPECT_EQ(read("out.zdk"), merged);
      continue;
    }
    ASSERT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out.substr(0, BANNER.size()), BANNER);
    if (result.err == "Not enough memory\n") {
      ++short_of_memory;
    } else {
      EXPECT_TRUE(result.err.ends_with(": Cannot allocate memory\n")) << result.err;
    }
  }
  EXPECT_GT(short_of_memory, 0);
}

// The tool prints with these and nothing else.
bool is_print(const std::string& function) {
  return function == "fputs" || function == "fputc" || function == "fprintf";
}

bool is_write(const std::string& function) {
  return function == "fwrite" || function == "fflush" || function == "fclose" ||
         function == "copy_file_range" || function == "fsync" || is_print(function);
}

// Every message that reports a failed call, in its style: the text, ": " and
// the cause.
bool is_error_report(const std::string& err, int code) {
  const std::string cause = std::string(": ") + std::strerror(code) + "\n";
  const std::vector<std::string> messages = {"Create error\n", "Write error",
                                             "write error",    "Open error",
                                             "Zdk Load error", "Read track error"};
  return std::ranges::any_of(messages,
                             [&](const std::string& message) { return err == message + cause; });
}

using test::Call;
using test::FaultTest;

struct Scenario {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  Bytes destination_before;  // empty: the destination does not exist before the run
  Bytes merged;              // what a complete merge writes
};

// What a run whose one call failed may end in: its status, what it says on
// standard error and what the destination then holds.
struct Outcome {
  enum class Message { any, already_exists, error_report };
  int status;
  Message err;
  std::optional<Bytes> destination;  // none: anything
};

// Every outcome allowed where a call of `function` fails.
std::vector<Outcome> allowed_outcomes(const Scenario& scenario, const std::string& function,
                                      bool closes_a_read_file) {
  using Message = Outcome::Message;
  const bool refused = scenario.merged.empty();
  // An existing destination is replaced by a whole merge or not at all.
  std::optional<Bytes> kept;
  if (refused || !scenario.destination_before.empty()) kept = scenario.destination_before;
  // A line that cannot be printed changes nothing else, nor does a file that
  // was only read and cannot be closed.
  if (is_print(function) || closes_a_read_file) {
    if (refused) return {{2, Message::any, kept}};
    return {{0, Message::any, scenario.merged}};
  }
  std::vector<Outcome> allowed;
  // The whole merge must reach the disk and take the old file's place.
  if (!refused && function != "fsync" && function != "rename") {
    allowed.push_back({0, Message::any, scenario.merged});
  }
  if (refused) allowed.push_back({2, Message::already_exists, kept});
  allowed.push_back({2, Message::error_report, kept});
  return allowed;
}

bool ends_in(const Outcome& outcome, const RunResult& result, const Bytes& destination, int code) {
  using Message = Outcome::Message;
  const bool told =
      outcome.err == Message::any ||
      (outcome.err == Message::already_exists && result.err == "File out.zdk already exists\n") ||
      (outcome.err == Message::error_report && is_error_report(result.err, code));
  return result.status == outcome.status && told &&
         (!outcome.destination || *outcome.destination == destination);
}

TEST_F(FaultTest, FailsEveryFileCallInTurn) {
  const std::vector<Bytes> a = {plain(0, 0, 5000), plain(1, 0, 0), plain(2, 0, 70000)};
  const TrackRecordHeader header = build::track_header(3, 1);
  const Bytes data = build::track_data(3, 1, 9, 256);
  put("a.zdk", build::image(4, a));
  put("packed.zdk",
      build::image(4, std::vector<Bytes>{build::packed_record(header, data), plain(4, 1, 300)}));
  const Bytes merged = build::image(
      4, std::vector<Bytes>{a[0], a[1], a[2], build::plain_record(header, data), plain(4, 1, 300)});
  const Bytes old_destination(3000, 0x77);
  const std::vector<Scenario> scenarios = {
      {"plain", {"-b", "a.zdk", "a.zdk", "out.zdk"}, "", {}, build::image(4, concatenated(a, a))},
      {"packed, verbose", {"-b", "-v", "a.zdk", "packed.zdk", "out.zdk"}, "", {}, merged},
      {"overwrite", {"-o", "-b", "a.zdk", "packed.zdk", "out.zdk"}, "", old_destination, merged},
      {"prompt",
       {"-v", "packed.zdk", "a.zdk", "out.zdk"},
       "\n",
       {},
       build::image(4, concatenated({build::plain_record(header, data), plain(4, 1, 300)}, a))},
      {"existing destination", {"-b", "a.zdk", "a.zdk", "out.zdk"}, "", old_destination, {}},
  };
  int runs = 0;
  long read_closes = 0;
  for (const Scenario& scenario : scenarios) {
    auto prepare = [&] {
      fs::remove(dir_ / "out.zdk");
      if (!scenario.destination_before.empty()) {
        ASSERT_TRUE(build::write_file(dir_ / "out.zdk", scenario.destination_before));
      }
    };
    prepare();
    const std::vector<Call> calls = clean_run(scenario.args, scenario.input);
    ASSERT_FALSE(calls.empty()) << scenario.name << ": the shim saw no calls";
    const std::vector<bool> read_only = test::closes_of_read_files(calls);
    read_closes += std::ranges::count(read_only, true);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const Call& call = calls[i];
      std::vector<int> codes = {EIO};
      if (is_write(call.function)) codes.push_back(ENOSPC);
      for (const int code : codes) {
        SCOPED_TRACE(std::string(scenario.name) + ": call " + std::to_string(call.number) + " (" +
                     call.function + ") fails with " + std::strerror(code));
        prepare();
        const RunResult result = merge(scenario.args, scenario.input, shim(call.number, code));
        ++runs;
        const Bytes written = read("out.zdk");
        EXPECT_TRUE(std::ranges::any_of(
            allowed_outcomes(scenario, call.function, read_only[i]),
            [&](const Outcome& outcome) { return ends_in(outcome, result, written, code); }))
            << "status " << result.status << ", " << written.size() << " bytes written\n"
            << result.err;
      }
    }
  }
  std::cout << "fault runs: " << runs << "\n";
  EXPECT_GT(read_closes, 4);
}

// Where the hidden file beside the destination cannot be removed after a
// failure, the run still ends with that failure's report and status, the
// old destination is kept, and the hidden file is all that is left.
TEST_F(FaultTest, AFailingRemovalOfTheHiddenFileKeepsTheFirstFailure) {
  const std::vector<Bytes> a = {plain(0, 0, 5000), plain(1, 0, 70000)};
  put("a.zdk", build::image(4, a));
  const Bytes old_destination(3000, 0x77);
  const std::vector<std::string> args = {"-o", "-b", "a.zdk", "a.zdk", "out.zdk"};
  ASSERT_TRUE(build::write_file(dir_ / "out.zdk", old_destination));
  const std::vector<Call> calls = clean_run(args, "");
  int kept = 0;
  for (const Call& call : calls) {
    SCOPED_TRACE("call " + std::to_string(call.number) + " (" + call.function + ") fails");
    ASSERT_TRUE(build::write_file(dir_ / "out.zdk", old_destination));
    const RunResult removed = merge(args, "", shim(call.number, EIO));
    if (removed.status == 0) continue;
    ASSERT_TRUE(build::write_file(dir_ / "out.zdk", old_destination));
    fs::remove(log_);
    Launch launch = shim(call.number, EIO);
    launch.environment.emplace_back("ZDK_FAULT_REFUSE=unlink");

    const RunResult left = merge(args, "", launch);

    EXPECT_EQ(left.status, removed.status);
    EXPECT_EQ(left.err, removed.err);
    EXPECT_EQ(read("out.zdk"), old_destination);
    const bool unlinked = std::ranges::any_of(
        test::read_calls(log_), [](const Call& logged) { return logged.function == "unlink"; });
    if (!unlinked) continue;
    ++kept;
    const std::vector<std::string> hidden = leftovers();
    ASSERT_EQ(hidden.size(), 1u);
    fs::remove(dir_ / hidden[0]);
  }
  EXPECT_GT(kept, 5);
}

// Where the kernel copies nothing (another file system, or a kernel that
// refuses), large records go through the streams, and a failing write of the
// destination is reported all the same.
TEST_F(FaultTest, ReportsFailedWritesOfLargeRecordsWithoutTheKernelCopy) {
  const std::vector<Bytes> records = {plain(0, 0, 100000), plain(1, 0, 70000)};
  put("big.zdk", build::image(0, records));
  const std::vector<std::string> args = {"-b", "big.zdk", "big.zdk", "out.zdk"};
  auto refusing = [&](long fail_at, int code) {
    Launch launch = shim(fail_at, code);
    launch.environment.emplace_back("ZDK_FAULT_REFUSE=copy_file_range");
    return launch;
  };
  fs::remove(log_);
  ASSERT_EQ(merge(args, "", refusing(0, 0)).status, 0);
  EXPECT_EQ(read("out.zdk"), build::image(0, concatenated(records, records)));
  const std::vector<Call> calls = test::read_calls(log_);
  // The destination is the first file the tool writes to.
  int destination = -1;
  for (const Call& call : calls) {
    if (destination < 0 && call.function == "fwrite" && call.fd > STDERR_FILENO) {
      destination = call.fd;
    }
  }
  int writes = 0;
  for (const Call& call : calls) {
    const bool destination_write =
        call.fd == destination &&
        (call.function == "fwrite" || call.function == "fflush" || call.function == "fclose");
    if (!destination_write) continue;
    SCOPED_TRACE("call " + std::to_string(call.number) + " (" + call.function + ")");
    fs::remove(dir_ / "out.zdk");
    const RunResult result = merge(args, "", refusing(call.number, ENOSPC));
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(is_error_report(result.err, ENOSPC)) << result.err;
    ++writes;
  }
  EXPECT_GE(writes, 5);
}

// The kernel copies runs of plain records; where it stops, anywhere in a
// record, the streams copy the rest, and the lines, the bytes and the
// messages are the same as where it copies nothing.
TEST_F(FaultTest, CopiesWhatTheKernelLeavesThroughTheStreams) {
  const std::vector<Bytes> records = {plain(0, 0, 40000), plain(1, 0, 50000), plain(2, 1, 7),
                                      plain(3, 1, 33000), plain(4, 1, 36000)};
  const TrackRecordHeader header = build::track_header(4, 0);
  const Bytes data = build::track_data(4, 0, 9, 4000);
  std::vector<Bytes> stored = records;
  stored.push_back(build::packed_record(header, data));
  stored.push_back(plain(5, 0, 70000));
  put("a.zdk", build::image(2, stored));
  std::vector<Bytes> expanded = records;
  expanded.push_back(build::plain_record(header, data));
  expanded.push_back(plain(5, 0, 70000));
  const Bytes merged = build::image(2, concatenated(expanded, expanded));
  const std::vector<std::string> args = {"-b", "-v", "a.zdk", "a.zdk", "out.zdk"};
  auto launch = [&](long fail_at, int code, const char* refuse) {
    Launch chunked = shim(fail_at, code);
    chunked.environment.emplace_back("ZDK_FAULT_CHUNK=9000");
    if (refuse != nullptr)
      chunked.environment.emplace_back(std::string("ZDK_FAULT_REFUSE=") + refuse);
    return chunked;
  };
  fs::remove(dir_ / "out.zdk");
  const RunResult by_streams = merge(args, "", launch(0, 0, "copy_file_range"));
  ASSERT_EQ(by_streams.status, 0) << by_streams.err;
  ASSERT_EQ(read("out.zdk"), merged);
  fs::remove(dir_ / "out.zdk");
  fs::remove(log_);
  ASSERT_EQ(merge(args, "", launch(0, 0, nullptr)).out, by_streams.out);
  ASSERT_EQ(read("out.zdk"), merged);
  int stops = 0;
  for (const Call& call : test::read_calls(log_)) {
    if (call.function != "copy_file_range") continue;
    SCOPED_TRACE("copy_file_range call " + std::to_string(call.number) + " fails");
    fs::remove(dir_ / "out.zdk");
    const RunResult result = merge(args, "", launch(call.number, EIO, nullptr));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, by_streams.out);
    EXPECT_EQ(read("out.zdk"), merged);
    ++stops;
  }
  EXPECT_GE(stops, 10);
}

// A run of large plain records, which the kernel copies in one go, and
// zdkmerge (into a new file, made by -o too) and zdkpick copying it: what
// each writes, and how many calls copy by the kernel where nothing fails
// (one for each run).
struct KernelRun {
  std::vector<Bytes> records = {plain(0, 0, 40000), plain(1, 0, 50000), plain(2, 1, 33000)};
  Bytes image = build::image(2, records);
  struct Program {
    std::string name;
    std::string path;
    std::vector<std::string> args;
    Bytes written;
    int copies;
  };
  std::vector<Program> programs = {
      {"zdkmerge",
       test::zdkmerge_program(),
       {"-b", "-v", "a.zdk", "a.zdk", "out.zdk"},
       build::image(2, concatenated(records, records)),
       2},
      {"zdkmerge -o",
       test::zdkmerge_program(),
       {"-b", "-o", "a.zdk", "a.zdk", "out.zdk"},
       build::image(2, concatenated(records, records)),
       2},
      {"zdkpick", test::zdkpick_program(), {"-v", "--all", "a.zdk", "out.zdk"}, image, 1},
  };
};

class KernelRunTest : public FaultTest {
 protected:
  // Runs the program with the shim's copy set so and expects exactly what it
  // does where nothing goes wrong.
  void expect_as_whole(const KernelRun::Program& program, const RunResult& whole,
                       const std::vector<std::string>& copy_settings) {
    fs::remove(dir_ / "out.zdk");
    Launch launch = shim(0, 0);
    launch.environment.insert(launch.environment.end(), copy_settings.begin(), copy_settings.end());

    const RunResult result = test::run_program(program.path, dir_.path(), program.args, "", launch);

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, whole.out);
    EXPECT_EQ(result.err, whole.err);
    EXPECT_EQ(read("out.zdk"), program.written);
  }
};

// The kernel may stop a copy anywhere and fail the next call: where it
// stopped inside a record's header, the streams complete the header as it
// was checked and copy the data behind it.
TEST_F(KernelRunTest, CompletesARecordWhoseHeaderTheKernelCutShort) {
  const KernelRun kernel;
  put("a.zdk", kernel.image);
  for (const KernelRun::Program& program : kernel.programs) {
    fs::remove(dir_ / "out.zdk");
    fs::remove(log_);
    const RunResult whole =
        test::run_program(program.path, dir_.path(), program.args, "", shim(0, 0));
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(read("out.zdk"), program.written);
    // What the kernel copied was read back where it landed, and found as
    // checked: the kernel copies the next run too.
    EXPECT_EQ(
        std::ranges::count(test::read_calls(log_), std::string("copy_file_range"), &Call::function),
        program.copies);
    std::size_t start = 0;  // of each record, from the start of the run
    for (const Bytes& record : kernel.records) {
      for (std::size_t into = 0; into <= TRACK_HEADER_SIZE; ++into) {
        if (start + into == 0) continue;
        SCOPED_TRACE(program.name + ": the kernel stops " + std::to_string(into) +
                     " bytes into the record at " + std::to_string(start));
        expect_as_whole(program, whole, {"ZDK_FAULT_COPY_LIMIT=" + std::to_string(start + into)});
      }
      start += record.size();
    }
  }
}

// The headers are checked where the kernel's copy put them: a source that
// held another header only while the kernel copied it (a flag set and
// cleared again) is copied again by the streams, as it was checked, also
// where the kernel stopped right behind the changed byte.
TEST_F(KernelRunTest, CopiesAgainAHeaderThatChangedUnderTheKernelCopy) {
  const KernelRun kernel;
  put("a.zdk", kernel.image);
  for (const KernelRun::Program& program : kernel.programs) {
    fs::remove(dir_ / "out.zdk");
    const RunResult whole = test::run_program(program.path, dir_.path(), program.args);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(read("out.zdk"), program.written);
    std::size_t start = 0;  // of each record, from the start of the run
    for (const Bytes& record : kernel.records) {
      for (std::size_t byte = 0; byte < TRACK_HEADER_SIZE; ++byte) {
        for (const bool stopped : {false, true}) {
          SCOPED_TRACE(program.name + ": byte " + std::to_string(byte) + " of the record at " +
                       std::to_string(start) + " changed" +
                       (stopped ? ", the kernel stopping behind it" : ""));
          // Bit 7 of each byte: the packed flag in byte 11, the side in byte 14.
          std::vector<std::string> settings = {
              "ZDK_FAULT_COPY_XOR=" + std::to_string(IMAGE_HEADER_SIZE + start + byte) + " 128"};
          if (stopped)
            settings.push_back("ZDK_FAULT_COPY_LIMIT=" + std::to_string(start + byte + 1));
          expect_as_whole(program, whole, settings);
        }
      }
      start += record.size();
    }
  }
}

// Where what the kernel wrote of a run that changed under it cannot be cut
// away again, the run fails as a write does.
TEST_F(FaultTest, FailsWhereTheKernelsCopyCannotBeTakenBack) {
  const KernelRun kernel;
  put("a.zdk", kernel.image);
  const std::string change =
      "ZDK_FAULT_COPY_XOR=" + std::to_string(IMAGE_HEADER_SIZE + 11) + " 128";
  for (const KernelRun::Program& program : kernel.programs) {
    Launch changing = shim(0, 0);
    changing.environment.push_back(change);
    fs::remove(dir_ / "out.zdk");
    fs::remove(log_);
    ASSERT_EQ(test::run_program(program.path, dir_.path(), program.args, "", changing).status, 0);
    std::vector<long> cut;  // the calls that cut the copy away
    for (const Call& call : test::read_calls(log_)) {
      if (call.function == "ftruncate" || (!cut.empty() && call.function == "lseek")) {
        cut.push_back(call.number);
      }
    }
    ASSERT_EQ(cut.size(), 2u) << program.name;
    for (const long number : cut) {
      SCOPED_TRACE(program.name + ": call " + std::to_string(number) + " fails");
      fs::remove(dir_ / "out.zdk");
      Launch failing = shim(number, EIO);
      failing.environment.push_back(change);

      const RunResult result =
          test::run_program(program.path, dir_.path(), program.args, "", failing);

      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.err, program.name == "zdkpick"
                                ? "zdkpick: out.zdk: write failed: Input/output error\n"
                                : "write error: Input/output error\n");
    }
  }
}

// A header changed for good between its check and the kernel's copy: the
// merge makes of the source exactly what the streams alone make of it as it
// now is, their own checks and all, and nothing of the kernel's copy stays.
TEST_F(FaultTest, MakesOfASourceChangedBeforeTheKernelCopyWhatTheStreamsMake) {
  const KernelRun kernel;
  const KernelRun::Program& merging = kernel.programs[0];
  ASSERT_TRUE(build::write_file(dir_ / "a.zdk", kernel.image));
  long first_copy = 0;
  for (const Call& call : clean_run(merging.args, "")) {
    if (first_copy == 0 && call.function == "copy_file_range") first_copy = call.number;
  }
  ASSERT_NE(first_copy, 0);
  struct Change {
    const char* what;
    std::size_t byte;
  };
  const std::vector<Change> changes = {
      {"packed", 11}, {"size out of range", 3}, {"size 32768 less", 1}, {"side", 14}};
  for (const Change& change : changes) {
    std::size_t start = IMAGE_HEADER_SIZE;  // of each record in the source
    for (const Bytes& record : kernel.records) {
      const std::size_t offset = start + change.byte;
      SCOPED_TRACE(std::string(change.what) + " at " + std::to_string(offset));
      Bytes changed = kernel.image;
      changed[offset] ^= 0x80;
      ASSERT_TRUE(build::write_file(dir_ / "a.zdk", changed));
      fs::remove(dir_ / "out.zdk");
      Launch by_streams = shim(0, 0);
      by_streams.environment.emplace_back("ZDK_FAULT_REFUSE=copy_file_range");
      const RunResult expected = merge(merging.args, "", by_streams);
      const Bytes streamed = read("out.zdk");
      ASSERT_TRUE(build::write_file(dir_ / "a.zdk", kernel.image));
      fs::remove(dir_ / "out.zdk");

      const RunResult result =
          merge(merging.args, "",
                shim_acting(first_copy, "xor a.zdk " + std::to_string(offset) + " 128"));

      EXPECT_EQ(read("a.zdk"), changed);
      EXPECT_EQ(result.status, expected.status);
      EXPECT_EQ(result.out, expected.out);
      EXPECT_EQ(result.err, expected.err);
      EXPECT_EQ(read("out.zdk"), streamed);
      start += record.size();
    }
  }
}

// Without -o the destination is created exclusively, in the one call that
// looks: a file put in its place just before it is never written.
TEST_F(FaultTest, WithoutOverwriteNeverWritesAFileThatTookTheName) {
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0)}));
  put("stranger.zdk", Bytes(100, 0x44));
  const std::vector<std::string> args = {"-b", "a.zdk", "out.zdk"};
  long create = 0;
  for (const Call& call : clean_run(args, "")) {
    if (call.function == "fopen" && create == 0) create = call.number;
  }
  ASSERT_NE(create, 0);
  for (const std::string action : {"link stranger.zdk out.zdk", "symlink a.zdk out.zdk"}) {
    SCOPED_TRACE(action);
    fs::remove(dir_ / "out.zdk");

    const RunResult result = merge(args, "", shim_acting(create, action));

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "File out.zdk already exists\n");
  }
  fs::remove(dir_ / "out.zdk");
}

// Each look at the opened destination before the new file is made beside it
// (its identity, its kind, its path): where one fails, nothing is written.
TEST_F(FaultTest, StopsBeforeTruncatingWhenTheDestinationCannotBeChecked) {
  put("a.zdk", build::image(0, std::vector<Bytes>{plain(0, 0)}));
  const Bytes old_destination(100, 0x33);
  ASSERT_TRUE(build::write_file(dir_ / "out.zdk", old_destination));
  const std::vector<std::string> args = {"-o", "-b", "a.zdk", "out.zdk"};
  const std::vector<Call> calls = clean_run(args, "");
  ASSERT_FALSE(calls.empty());
  // The destination is the first file opened; the first fstat after it is of it.
  int destination = -1;
  std::vector<long> looks;
  for (const Call& call : calls) {
    if (call.function == "mkstemp") break;
    if (call.function == "fstat" && destination < 0) destination = call.fd;
    if (call.function == "fstat" && call.fd == destination) looks.push_back(call.number);
  }
  ASSERT_GE(looks.size(), 4u);

  for (const long look : looks) {
    SCOPED_TRACE("call " + std::to_string(look) + " (fstat) fails");
    ASSERT_TRUE(build::write_file(dir_ / "out.zdk", old_destination));

    const RunResult result = merge(args, "", shim(look, EACCES));

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, BANNER);
    EXPECT_EQ(result.err, "Create error\n: Permission denied\n");
    EXPECT_EQ(read("out.zdk"), old_destination);
  }
}

// A read that fails behind the count of a leftover is told as any failed read
// is, never taken for the end of the records behind it: zdkinfo never calls
// such an image sound.
TEST_F(FaultTest, ZdkinfoTellsAReadThatFailsBehindTheCount) {
  // Records are read ahead 128 KiB at a time: these take three such reads.
  put("stopped.zdk", provisional({plain(0, 0, 300), plain(1, 0, 100000), plain(2, 0, 100000),
                                  plain(3, 0, 100000), plain(4, 1, 0)}));
  const std::vector<std::string> args = {"-q", "stopped.zdk"};
  fs::remove(log_);
  ASSERT_EQ(info(args, "", shim(0, 0)).status, 2);
  int reads = 0;
  for (const Call& call : test::read_calls(log_)) {
    if (call.function != "fread") continue;
    SCOPED_TRACE("call " + std::to_string(call.number) + " (fread) fails");
    ++reads;

    const RunResult result = info(args, "", shim(call.number, EIO));

    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "zdkinfo: stopped.zdk: read failed: Input/output error\n");
  }
  EXPECT_GE(reads, 4);
}

}  // namespace
}  // namespace zdk
