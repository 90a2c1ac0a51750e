#pragma once

// Runs the tool with the fault shim preloaded: it logs every call the tool
// makes to the C library's file and stream functions, and can make one of
// them fail, or do something just before one (see io_fault_shim.cc).

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testing/program_fixture.h"

namespace zdk::test {

// One C library call, as the shim logged it.
struct Call {
  long number;
  std::string function;
  int fd;  // of the stream it works on; -1: none
};

inline std::vector<Call> read_calls(const std::filesystem::path& log) {
  std::vector<Call> calls;
  std::ifstream in(log);
  Call call;
  while (in >> call.number >> call.function >> call.fd) calls.push_back(call);
  return calls;
}

// For each call, whether it closes a file that the run only read, such as a
// source read to its end, whose failing close loses nothing.
inline std::vector<bool> closes_of_read_files(const std::vector<Call>& calls) {
  static const std::set<std::string> writes = {
      "fwrite", "fflush", "fputs",     "fputc",  "fprintf",   "copy_file_range",
      "fsync",  "fchmod", "ftruncate", "fchown", "fsetxattr", "fremovexattr"};
  std::vector<bool> read_only(calls.size(), false);
  std::set<int> written;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    if (call.fd <= 2) continue;  // the standard streams
    if (call.function == "fclose" || call.function == "close") {
      read_only[i] = !written.contains(call.fd);
      written.erase(call.fd);
    } else if (writes.contains(call.function)) {
      written.insert(call.fd);
    }
  }
  return read_only;
}

// Signals whose default action ends the process, beyond SIGINT, SIGTERM and
// SIGHUP (SIGQUIT and SIGXCPU with a core dump): each must remove the file
// being written before it ends the tool.
inline std::vector<int> other_ending_signals() {
  return {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGRTMIN};
}

// Signals that a run goes on through: the tools ignore SIGPIPE and SIGXFSZ so
// that the failed write is reported instead, and the others are ignored by
// default.
inline std::vector<int> signals_gone_through() { return {SIGPIPE, SIGXFSZ, SIGCHLD, SIGWINCH}; }

class FaultTest : public ZdkmergeTest {
 protected:
  void SetUp() override {
    if (windows_tools()) {
      GTEST_SKIP() << "the shim fails calls of the C library of Linux programs only";
    }
  }

  // Call number fail_at (from 1; 0: none) fails with the error code.
  Launch shim(long fail_at, int code) const {
    std::string asan = "verify_asan_link_order=0";
    if (const char* inherited = std::getenv("ASAN_OPTIONS")) asan = inherited + (":" + asan);
    Launch launch;
    launch.environment = {
        std::string("LD_PRELOAD=") + ZDK_FAULT_SHIM,
        "ZDK_FAULT_LOG=" + log_.string(),
        "ZDK_FAULT_AT=" + std::to_string(fail_at),
        "ZDK_FAULT_ERRNO=" + std::to_string(code),
        "ASAN_OPTIONS=" + asan,
    };
    return launch;
  }

  // The same, and before call number act_at the action is done.
  Launch shim_acting(long act_at, const std::string& action, long fail_at = 0, int code = 0) const {
    Launch launch = shim(fail_at, code);
    launch.environment.push_back("ZDK_FAULT_ACTION_AT=" + std::to_string(act_at));
    launch.environment.push_back("ZDK_FAULT_ACTION=" + action);
    return launch;
  }

  // A run that signals are sent into: how it starts, how its destination is
  // put back before each run, and what that holds before and after a whole run.
  struct SignalSweep {
    std::function<RunResult(const Launch&)> start;
    std::function<void()> restore;
    std::string destination;
    Bytes before;
    Bytes after;
  };

  // SIGTERM, SIGINT or SIGHUP before any of the calls ends the run, which
  // leaves the old file or the whole new one and nothing beside it; the
  // signals come both before and after the new one takes the old one's place.
  void sweep_ending_signals(const SignalSweep& sweep, const std::vector<Call>& calls) {
    int old_kept = 0;
    int replaced = 0;
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      for (const Call& call : calls) {
        SCOPED_TRACE("signal " + std::to_string(signal_number) + " before call " +
                     std::to_string(call.number) + " (" + call.function + ")");
        sweep.restore();

        const RunResult result = sweep.start(signal_before(call.number, signal_number));

        EXPECT_EQ(result.signal, signal_number);
        const Bytes written = read(sweep.destination);
        ASSERT_TRUE(written == sweep.before || written == sweep.after);
        (written == sweep.before ? old_kept : replaced) += 1;
        ASSERT_EQ(leftovers(), std::vector<std::string>{});
      }
    }
    EXPECT_GT(old_kept, 0);
    EXPECT_GT(replaced, 0);
  }

  // Every other signal that ends a process, sent before call number `at`,
  // ends the run and removes the new file; the run goes on through those it
  // ignores.
  void sweep_other_signals(const SignalSweep& sweep, long at) {
    for (const int signal_number : other_ending_signals()) {
      SCOPED_TRACE(strsignal(signal_number));
      sweep.restore();

      const RunResult result = sweep.start(signal_before(at, signal_number));

      EXPECT_EQ(result.signal, signal_number);
      EXPECT_EQ(read(sweep.destination), sweep.before);
      ASSERT_EQ(leftovers(), std::vector<std::string>{});
    }
    for (const int signal_number : signals_gone_through()) {
      SCOPED_TRACE(strsignal(signal_number));
      sweep.restore();

      const RunResult result = sweep.start(signal_before(at, signal_number));

      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(read(sweep.destination), sweep.after);
    }
  }

  Launch signal_before(long at, int signal_number) const {
    return shim_acting(at, "signal " + std::to_string(signal_number));
  }

  // The calls of a run in which nothing fails.
  std::vector<Call> clean_run(const std::vector<std::string>& args, const std::string& input) {
    std::filesystem::remove(log_);
    merge(args, input, shim(0, 0));
    return read_calls(log_);
  }

  const TempDir log_folder_;
  const std::filesystem::path log_ = log_folder_ / "calls";
};

}  // namespace zdk::test
