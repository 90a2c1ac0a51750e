#pragma once

// Runs the tool with the fault shim preloaded: it logs every call the tool
// makes to the C library's file and stream functions, and can make one of
// them fail, or do something just before one (see io_fault_shim.cc).

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/zdkmerge_fixture.h"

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
