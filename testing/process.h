#pragma once

// Runs the built tools as separate processes in a temporary folder and
// captures everything it does at the process boundary.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_folder.h"

namespace zdk::test {

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended the process, or 0
  std::string out;
  std::string err;
};

// How the tool's process is started, beyond its arguments and input.
struct Launch {
  std::vector<std::string> environment;  // NAME=value, added to or replacing the inherited ones
  // Standard input read from this file (relative to the run's folder), such
  // as a FIFO, instead of the input given.
  std::optional<std::string> stdin_file;
  std::vector<int> closed_descriptors;    // standard descriptors closed when the tool starts
  std::uint64_t address_space_limit = 0;  // RLIMIT_AS in bytes; 0 leaves it as it is
  // Run as this user and group instead (the test must be root to ask for it).
  std::optional<std::pair<unsigned, unsigned>> user_and_group;
  std::vector<unsigned> other_groups;  // with it, the other groups that user is a member of
  // Standard output appended to this file (relative to the run's folder), or
  // a pipe whose reader has gone, instead of being captured.
  std::optional<std::string> stdout_file;
  bool stdout_broken_pipe = false;
  bool stderr_to_stdout = false;  // both streams into one file, captured as `out`
  // Standard output and error on one pseudo-terminal, as in a terminal
  // window, captured together as `out`; bytes pass it as they were written
  // (no CR put before each LF).
  bool output_to_terminal = false;
  unsigned terminal_columns = 80;     // the width of that terminal's window
  std::vector<int> ignored_signals;   // ignored when the tool starts, as under nohup
  std::uint64_t file_size_limit = 0;  // RLIMIT_FSIZE in bytes; 0 leaves it as it is
};

// A tool started and not yet waited for, so that several can run at once.
class Running {
 public:
  Running(const std::string& program, const std::filesystem::path& folder,
          const std::vector<std::string>& args, const std::string& input, const Launch& launch);
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  // Waits for the process to end.
  RunResult finish();

 private:
  TempDir capture_;  // its standard streams, outside the folder the test inspects
  int pid_ = -1;
  int terminal_ = -1;  // with output_to_terminal, the master side of its pseudo-terminal
};

// A FIFO made at `path`, fed by a process of its own: `head`, then `tail`
// again and again, `length` bytes in all, or without end where no length is
// given, as long as a reader takes them. The feeder ends with the object.
class FedFifo {
 public:
  FedFifo(const std::filesystem::path& path, const std::vector<std::uint8_t>& head,
          const std::vector<std::uint8_t>& tail,
          std::optional<std::uint64_t> length = std::nullopt);
  ~FedFifo();
  FedFifo(const FedFifo&) = delete;
  FedFifo& operator=(const FedFifo&) = delete;

 private:
  int pid_ = -1;
};

// True when the tools are started through an emulator (a cross build run
// under qemu-user, or Windows programs under Wine), where a few things, such
// as address-space limits, mean something else.
bool under_emulator();

// The tools under test: this build's, or, where ZDK_TEST_WINDOWS_BUILD names
// a Windows build's folder, its zdkmerge.exe, zdkinfo.exe and zdkpick.exe, started under
// Wine. Then the same cases check the Windows programs; their standard output
// and error are in text mode, so CR LF is taken as LF.
bool windows_tools();
std::string zdkmerge_program();
std::string zdkinfo_program();
std::string zdkpick_program();

// Runs the tool with the arguments (program name not included) in the folder,
// with the given bytes as standard input. A closed stream captures nothing.
RunResult run_zdkmerge(const std::filesystem::path& folder, const std::vector<std::string>& args,
                       const std::string& input = "", const Launch& launch = {});

// The same for any program, given by its path.
RunResult run_program(const std::string& program, const std::filesystem::path& folder,
                      const std::vector<std::string>& args, const std::string& input = "",
                      const Launch& launch = {});

}  // namespace zdk::test
