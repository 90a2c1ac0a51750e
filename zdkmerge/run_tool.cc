#include "zdkmerge/run_tool.h"

#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/exit_status.h"
#include "cli/process.h"
#include "core/merge.h"
#include "core/version.h"
#include "platform/files.h"
#include "platform/names.h"
#include "render/merge_text.h"

namespace zdk {
namespace {

// Its result is the destination: the progress lines are flushed by the exit
// as they always were, and no closing of standard output is checked. A
// merge's destination must not be opened on a closed standard descriptor and
// take the progress lines, and a reader that goes away, or the file-size
// limit, must not end a merge halfway: the failed write is reported like any
// other.
constexpr cli::Program ZDKMERGE = {.name = "zdkmerge",
                                   .help = nullptr,
                                   .short_usage = nullptr,
                                   .reserve_standard_descriptors = true,
                                   .ignore_write_signals = true,
                                   .close_output_checked = false,
                                   .names_itself = false};

struct ParsedArguments {
  RunOptions options;
  int first_file = 0;  // index in argv of the first file name
};

// Options come first and end at the first argument that does not begin with
// '-'. Only an option's second character counts; anything behind it is ignored.
std::optional<ParsedArguments> parse_arguments(int argc, const char* const* argv) {
  ParsedArguments parsed;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    switch (argv[i][1]) {
      case 'D':
        parsed.options.skip_merge = true;
        break;
      case 'S':
        break;
      case 'b':
        parsed.options.no_prompt = true;
        break;
      case 'o':
        parsed.options.overwrite = true;
        break;
      case 'v':
        parsed.options.verbose = true;
        break;
      default:
        return std::nullopt;
    }
  }
  parsed.first_file = i < argc ? i : argc;
  return parsed;
}

void prompt_for_return(const Console& console) {
  std::fflush(console.out);
  std::fputs("Press <RETURN>", console.err);
  std::fflush(console.err);
  std::fgetc(console.in);
}

int report_out_of_memory(const Console& console) {
  return cli::report_out_of_memory(ZDKMERGE, console.out, console.err);
}

// Writes the fault's message to standard error, after whatever standard
// output still holds, so that the two stay in order when they share a
// terminal or a file.
void print_fault(const Console& console, const core::Fault& fault) {
  std::fflush(console.out);
  const std::string message =
      core::merge_fault_message(fault, shown_name(fault.file, console.err_is_terminal));
  std::fprintf(console.err, "%s\n", message.c_str());
}

// Merges names[0 .. n-2] into names[n-1]; fewer than two names are a usage
// error, with nothing done and nothing printed.
int merge_names(std::span<const char* const> names, const RunOptions& options,
                const Console& console) {
  if (names.size() < 2) return STATUS_USAGE;
  const core::MergeOptions merge_options{.overwrite = options.overwrite,
                                         .face_streams = {console.out, console.err}};
  render::MergeLines lines(
      [&console](const std::string& line) { std::fputs(line.c_str(), console.out); },
      console.out_is_terminal, options.verbose);
  const core::MergeResult result =
      core::merge(names.first(names.size() - 1), names.back(), merge_options, lines);
  if (!result.fault) return STATUS_OK;
  if (result.fault->code == core::FaultCode::out_of_memory) return report_out_of_memory(console);
  print_fault(console, *result.fault);
  return STATUS_FAILED;
}

int parse_and_run(int argc, const char* const* argv, const Console& console) {
  const std::optional<ParsedArguments> parsed = parse_arguments(argc, argv);
  int status = STATUS_USAGE;
  if (parsed) {
    const RunOptions& options = parsed->options;
    status = STATUS_OK;
    if (!options.skip_merge) {
      const std::span<const char* const> names(argv + parsed->first_file,
                                               argv + (argc > 0 ? argc : 0));
      status = merge_names(names, options, console);
    }
  }
  if (status == STATUS_USAGE) {
    std::fflush(console.out);
    print_usage(console.err);
  }
  if (status == STATUS_OK && !parsed->options.no_prompt) prompt_for_return(console);
  return status;
}

}  // namespace

void print_usage(std::FILE* err) {
  std::fputs("usage: program [-o] [-b] [-v] source1 source2 ... destination\n", err);
}

int run_tool(int argc, const char* const* argv, const Console& console) {
  std::fputs(ZDK_MERGE_BANNER(ZDKMERGE_VERSION), console.out);
  try {
    return parse_and_run(argc, argv, console);
  } catch (const std::bad_alloc&) {
    return report_out_of_memory(console);
  }
}

int run_tool(int argc, char** argv) {
  constexpr cli::Run RUN = [](int count, char* const* values, std::FILE* out, std::FILE* err) {
    Console console;
    console.out = out;
    console.err = err;
    console.out_is_terminal = platform::is_terminal(out);
    console.err_is_terminal = platform::is_terminal(err);
    return cli::Ending{run_tool(count, values, console)};
  };
  return cli::run_process(ZDKMERGE, argc, argv, RUN);
}

}  // namespace zdk
