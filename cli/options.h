#pragma once

// The options of zdkinfo and zdkpick, read with getopt_long: what reading
// them found, the answers given without running, and the messages for an
// option that is wrong or stands behind the names.

#include <getopt.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "cli/process.h"

namespace zdk::cli {

// What reading the options found.
enum class Parsed { run, help, version, usage_error };

// What a program answers without running: its help or its version (0, or
// STATUS_FAILED after a write error), or after a usage error its short
// usage, STATUS_USAGE. None for a run.
std::optional<int> answer_without_running(Parsed parsed, const Program& program, std::FILE* out,
                                          std::FILE* err);

// Tells what was wrong with an option: `answer` is getopt_long's (':' or
// '?', its option string starting with ':'), `word` the argument it was in.
void report_bad_option(const Program& program, int answer, std::string_view word, std::FILE* err);

// Options come before the names, but a word behind the first name that
// getopt_long would take as options (a long one by its name or by a prefix
// of no other's, with or without a value, or a cluster of short ones) was
// surely meant as such: true after telling so on err, "NAME: 'WORD' after
// the names: options come before the names (./WORD names a file)". Nothing
// behind a "--" that ended the options counts. `first_name` is where the
// names begin, `short_options` and `long_options` what getopt_long was given.
bool report_option_among_names(const Program& program, int argc, char* const* argv, int first_name,
                               std::string_view short_options, const option* long_options,
                               std::FILE* err);

}  // namespace zdk::cli
