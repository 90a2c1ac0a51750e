#include "companion/entry.h"

#include <getopt.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "cli/version.h"
#include "platform/files.h"
#include "platform/names.h"
#include "render/output.h"

namespace zdk::companion {

int report_write_error(const char* program, int code, std::FILE* err) {
  const std::string what = std::string(program) + ": write error";
  std::fprintf(err, "%s\n", platform::system_error_text(what, code).c_str());
  return STATUS_WRITE_FAILED;
}

namespace {

int print_text(const char* program, const std::string& text, std::FILE* out, std::FILE* err) {
  render::Output output(out);
  output.put(text);
  if (const int code = output.finish(); code != 0) return report_write_error(program, code, err);
  return 0;
}

// As GNU programs give it: the program, the package and the version, the
// copyright, and the licence.
std::string version_text(const char* program) {
  return std::string(program) + " (zdkmerge) " ZDKMERGE_VERSION "\n" ZDKMERGE_COPYRIGHT
                                "\nLicense " ZDKMERGE_LICENSE
                                ": <https://opensource.org/licenses/" ZDKMERGE_LICENSE ">.\n";
}

}  // namespace

std::optional<int> answer_without_running(Parsed parsed, const ProgramTexts& texts, std::FILE* out,
                                          std::FILE* err) {
  switch (parsed) {
    case Parsed::help:
      return print_text(texts.name, texts.help, out, err);
    case Parsed::version:
      return print_text(texts.name, version_text(texts.name), out, err);
    case Parsed::usage_error:
      std::fputs(texts.short_usage, err);
      return STATUS_USAGE;
    case Parsed::run:
      break;
  }
  return std::nullopt;
}

// GNU's getopt_long answers '?' for a long option given a value it does not
// take (with optopt set), MinGW's ':'; the word itself tells which it was.
// The word is shown as names are, since it may be a name given in its place.
void report_bad_option(const char* program, int answer, std::string_view word, std::FILE* err) {
  const bool long_option = word.starts_with("--");
  const bool given_value = long_option && word.find('=') != std::string_view::npos;
  if (given_value && (answer == ':' || optopt != 0)) {
    std::fprintf(err, "%s: option '%s' doesn't allow an argument\n", program,
                 printable(word.substr(0, word.find('='))).c_str());
  } else if (answer == ':') {
    std::fprintf(err, "%s: option '%s' requires an argument\n", program, printable(word).c_str());
  } else if (long_option) {
    std::fprintf(err, "%s: unrecognized option '%s'\n", program, printable(word).c_str());
  } else {
    const char letter = static_cast<char>(optopt);
    std::fprintf(err, "%s: invalid option -- '%s'\n", program,
                 printable(std::string_view(&letter, 1)).c_str());
  }
}

namespace {

// "--name" or "--name=value", where the name is a long option's or a prefix
// of one long option's only, as getopt_long takes it.
bool is_long_option(std::string_view word, const option* long_options) {
  if (!word.starts_with("--") || word.size() == 2) return false;
  const std::string_view name = word.substr(2, word.find('=') - 2);
  unsigned prefix_of = 0;
  for (const option* known = long_options; known->name != nullptr; ++known) {
    const std::string_view known_name = known->name;
    if (known_name == name) return true;
    if (known_name.starts_with(name)) ++prefix_of;
  }
  return prefix_of == 1;
}

// "-f" or "-fq": every letter one of the short options, up to one that takes
// the rest of the word as its value.
bool is_short_options(std::string_view word, std::string_view short_options) {
  if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
  for (std::size_t i = 1; i < word.size(); ++i) {
    const char letter = word[i];
    const std::size_t at = short_options.find(letter);
    if (letter == ':' || letter == '+' || at == std::string_view::npos) return false;
    if (at + 1 < short_options.size() && short_options[at + 1] == ':') return true;
  }
  return true;
}

}  // namespace

bool report_option_among_names(const char* program, int argc, char* const* argv, int first_name,
                               std::string_view short_options, const option* long_options,
                               std::FILE* err) {
  if (first_name > 0 && std::strcmp(argv[first_name - 1], "--") == 0) return false;
  for (int i = first_name + 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (is_long_option(word, long_options) || is_short_options(word, short_options)) {
      const std::string shown = printable(word);
      std::fprintf(err,
                   "%s: '%s' after the names: options come before the names (./%s names a "
                   "file)\n",
                   program, shown.c_str(), shown.c_str());
      return true;
    }
  }
  return false;
}

namespace {

#ifdef _WIN32
constexpr bool ON_WINDOWS = true;
#else
constexpr bool ON_WINDOWS = false;
#endif

bool asks_for_help_as_on_windows(int argc, char* const* argv) {
  return ON_WINDOWS && argc >= 2 && std::strcmp(argv[1], "/?") == 0;
}

// The status when the process cannot be set up, as for the programs' other
// failures.
constexpr int STATUS_SET_UP_FAILED = 2;

}  // namespace

int run_process(const ProgramTexts& texts, int argc, char** argv, Run run) {
  if (!platform::reserve_standard_descriptors()) return STATUS_SET_UP_FAILED;
  // A reader that goes away, or the file-size limit, must not end a run
  // halfway, with a report cut short or DEST half done: the failed write is
  // reported like any other.
  platform::ignore_write_signals();
  platform::ProcessArguments arguments(argc, argv);
  const Ending ending = asks_for_help_as_on_windows(arguments.count(), arguments.values())
                            ? Ending{print_text(texts.name, texts.help, stdout, stderr)}
                            : run(arguments.count(), arguments.values(), stdout, stderr);
  const bool reported = std::ferror(stdout) != 0;
  if (std::fclose(stdout) != 0 && !reported) {
    report_write_error(texts.name, errno, stderr);
    return ending.status_if_unwritten;
  }
  return ending.status;
}

}  // namespace zdk::companion
