#include "cli/options.h"

#include <cstring>
#include <string>

#include "platform/names.h"

namespace zdk::cli {

std::optional<int> answer_without_running(Parsed parsed, const Program& program, std::FILE* out,
                                          std::FILE* err) {
  switch (parsed) {
    case Parsed::help:
      return print_help(program, out, err);
    case Parsed::version:
      return print_version(program, out, err);
    case Parsed::usage_error:
      std::fputs(program.short_usage, err);
      return STATUS_USAGE;
    case Parsed::run:
      break;
  }
  return std::nullopt;
}

// GNU's getopt_long answers '?' for a long option given a value it does not
// take (with optopt set), MinGW's ':'; the word itself tells which it was.
// The word is shown as names are, since it may be a name given in its place.
void report_bad_option(const Program& program, int answer, std::string_view word, std::FILE* err) {
  const bool long_option = word.starts_with("--");
  const bool given_value = long_option && word.find('=') != std::string_view::npos;
  if (given_value && (answer == ':' || optopt != 0)) {
    std::fprintf(err, "%s: option '%s' doesn't allow an argument\n", program.name,
                 printable(word.substr(0, word.find('='))).c_str());
  } else if (answer == ':') {
    std::fprintf(err, "%s: option '%s' requires an argument\n", program.name,
                 printable(word).c_str());
  } else if (long_option) {
    std::fprintf(err, "%s: unrecognized option '%s'\n", program.name, printable(word).c_str());
  } else {
    const char letter = static_cast<char>(optopt);
    std::fprintf(err, "%s: invalid option -- '%s'\n", program.name,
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

bool report_option_among_names(const Program& program, int argc, char* const* argv, int first_name,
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
                   program.name, shown.c_str(), shown.c_str());
      return true;
    }
  }
  return false;
}

}  // namespace zdk::cli
