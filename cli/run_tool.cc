#include "cli/run_tool.h"

#include <new>
#include <optional>

#include "cli/version.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace zdk {
namespace {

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
  std::fflush(console.out);
  std::fputs("Not enough memory\n", console.err);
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
      status = merge_images(*state, names, options.overwrite);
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
  if (!platform::reserve_standard_descriptors()) return STATUS_FAILED;
  // A reader that goes away, or the file-size limit, must not end a merge
  // halfway: the failed write is reported like any other.
  platform::ignore_write_signals();
  platform::ProcessArguments arguments(argc, argv);
  Console console;
  console.out_is_terminal = platform::is_terminal(console.out);
  console.err_is_terminal = platform::is_terminal(console.err);
  return run_tool(arguments.count(), arguments.values(), console);
}

}  // namespace zdk
