#pragma once

// What zdkinfo and zdkpick share as programs: how they tell that their
// output could not be written, their help and version texts, and their
// process entry, which closes standard output and checks that too.

#include <getopt.h>

#include <cstdio>
#include <optional>
#include <string_view>

namespace zdk::companion {

inline constexpr int STATUS_USAGE = 1;

// The status of a run whose output could not be written.
inline constexpr int STATUS_WRITE_FAILED = 2;

// "PROGRAM: write error: CAUSE" on err; gives STATUS_WRITE_FAILED.
int report_write_error(const char* program, int code, std::FILE* err);

// What reading the options found.
enum class Parsed { run, help, version, usage_error };

struct ProgramTexts {
  const char* name;
  const char* help;
  const char* short_usage;  // after a usage error's message
};

// What a program answers without running: its help or its version (checked
// as a report is written: 0, or STATUS_WRITE_FAILED after the error), or
// after a usage error its short usage, STATUS_USAGE. None for a run.
std::optional<int> answer_without_running(Parsed parsed, const ProgramTexts& texts, std::FILE* out,
                                          std::FILE* err);

// Tells what was wrong with an option: `answer` is getopt_long's (':' or
// '?', its option string starting with ':'), `word` the argument it was in.
void report_bad_option(const char* program, int answer, std::string_view word, std::FILE* err);

// Options come before the names, but a word behind the first name that
// getopt_long would take as options (a long one by its name or by a prefix
// of no other's, with or without a value, or a cluster of short ones) was
// surely meant as such: true after telling so on err, "PROGRAM: 'WORD' after
// the names: options come before the names (./WORD names a file)". Nothing
// behind a "--" that ended the options counts. `first_name` is where the
// names begin, `short_options` and `long_options` what getopt_long was given.
bool report_option_among_names(const char* program, int argc, char* const* argv, int first_name,
                               std::string_view short_options, const option* long_options,
                               std::FILE* err);

// How a run ended: its status, and the status that stands instead where
// standard output turns out, only when it is closed, not to have taken the
// report. A program whose result is its report fails then; one that has
// written its result keeps its status.
struct Ending {
  int status = 0;
  int status_if_unwritten = STATUS_WRITE_FAILED;
};

// A program's run on its arguments (the program's name first) and streams.
using Run = Ending (*)(int argc, char* const* argv, std::FILE* out, std::FILE* err);

// Runs the program on the process's arguments as UTF-8, with standard
// output and error, once the null device is on every closed standard
// descriptor and a write that the system refuses fails instead of ending the
// process; then closes standard output and reports a failure that shows only
// then, unless a failed write was reported already, giving the run's
// status_if_unwritten. On Windows a
// first argument "/?" shows the help instead, as it does for the system's
// own programs; elsewhere it is a path like any other.
int run_process(const ProgramTexts& texts, int argc, char** argv, Run run);

}  // namespace zdk::companion
