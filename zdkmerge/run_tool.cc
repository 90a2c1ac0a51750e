#include "zdkmerge/run_tool.h"

#include <new>
#include <optional>

#include "cli/exit_status.h"
#include "cli/process.h"
#include "core/version.h"
#include "platform/files.h"
#include "platform/memory.h"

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

int exit_status(MergeResult result) {
  switch (result) {
    case MergeResult::merged:
      return STATUS_OK;
    case MergeResult::too_few_names:
      return STATUS_USAGE;
    case MergeResult::failed:
      break;
  }
  return STATUS_FAILED;
}

int parse_and_run(int argc, const char* const* argv, const Console& console) {
  const std::optional<ParsedArguments> parsed = parse_arguments(argc, argv);
  int status = STATUS_USAGE;
  if (parsed) {
    const RunOptions& options = parsed->options;
    status = STATUS_OK;
    if (!options.skip_merge) {
      // Two track-sized buffers: too large for the stack, so set aside once.
      const platform::MallocPtr<MergeState> state = platform::allocate_checked<MergeState>();
      if (!state) return report_out_of_memory(console);
      state->console = console;
      state->verbose = options.verbose;
      const std::span<const char* const> names(argv + parsed->first_file,
                                               argv + (argc > 0 ? argc : 0));
      status = exit_status(merge_images(*state, names, options.overwrite));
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
  std::fputs("Varno ZDK merger " ZDKMERGE_VERSION "\n\n", console.out);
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
