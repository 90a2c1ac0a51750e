#pragma once

// What the three programs share as processes: how each is set up, how it
// tells of memory that ran out and of output that could not be written, its
// help and version, and the process entry, which closes standard output and
// checks that too where the program's report is its result.

#include <cstdio>

#include "cli/exit_status.h"
#include "platform/fault.h"

namespace zdk::cli {

// What a program chooses of the process entry; each states every choice.
struct Program {
  const char* name;
  // For --help and, on Windows, a first argument "/?"; none for zdkmerge,
  // to which "/?" is a name like any other.
  const char* help;
  const char* short_usage;  // after a usage error's message
  // The null device put on every closed standard descriptor first, so that
  // no file that the program opens takes the place of one.
  bool reserve_standard_descriptors;
  // A write that the system refuses (a reader that went away, the file-size
  // limit) fails and is reported, instead of ending the process halfway.
  bool ignore_write_signals;
  // Standard output closed before the exit, and a failure that shows only
  // then reported.
  bool close_output_checked;
  // Messages begin "NAME: ", as GNU programs write them; zdkmerge's are its
  // own words.
  bool names_itself;
};

// The words for memory that ran out, in any program's message.
inline constexpr const char* NOT_ENOUGH_MEMORY = zdk::NOT_ENOUGH_MEMORY;

// After whatever out still holds, "NAME: not enough memory" on err (for
// zdkmerge "Not enough memory"); gives STATUS_FAILED.
int report_out_of_memory(const Program& program, std::FILE* out, std::FILE* err);

// "NAME: write error: CAUSE" on err, the cause that of the system error
// `code`; gives STATUS_FAILED.
int report_write_error(const Program& program, int code, std::FILE* err);

// The help, and the version as GNU programs give it (the program, the
// package and the version, the copyright and the licence), written and
// checked as a report is: 0, or STATUS_FAILED after the error.
int print_help(const Program& program, std::FILE* out, std::FILE* err);
int print_version(const Program& program, std::FILE* out, std::FILE* err);

// How a run ended: its status, and the status that stands instead where
// standard output turns out, only when it is closed, not to have taken the
// report. A program whose result is its report fails then; one that has
// written its result keeps its status.
struct Ending {
  int status = STATUS_OK;
  int status_if_unwritten = STATUS_FAILED;
};

// A program's run on its arguments (the program's name first) and streams.
using Run = Ending (*)(int argc, char* const* argv, std::FILE* out, std::FILE* err);

// Sets the process up as the program chooses (STATUS_FAILED where it cannot
// be), then runs the program on the process's arguments as UTF-8 (on
// Windows, from the wide command line), with standard output and error. On
// Windows a first argument "/?" shows the help instead, where the program has
// one, as it does for the system's own programs. Where the program chooses,
// closes standard output then and reports a failure that shows only then,
// unless a failed write was reported already, giving the run's
// status_if_unwritten.
int run_process(const Program& program, int argc, char** argv, Run run);

}  // namespace zdk::cli
