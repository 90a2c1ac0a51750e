#include "cli/run_tool.h"

#include <optional>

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

}  // namespace

void print_usage(std::FILE* err) {
  std::fputs("usage: program [-o] [-b] [-v] source1 source2 ... destination\n", err);
}

int run_tool(int argc, const char* const* argv, const Console& console) {
  // Holds two track-sized buffers: too large for the stack, so allocated once.
  auto state = std::make_unique_for_overwrite<MergeState>();
  state->console = console;
  std::fputs("Varno ZDK merger " ZDKMERGE_VERSION "\n\n", console.out);

  const std::optional<ParsedArguments> parsed = parse_arguments(argc, argv);
  int status = STATUS_USAGE;
  if (parsed) {
    const RunOptions& options = parsed->options;
    state->verbose = options.verbose;
    status = STATUS_OK;
    if (!options.skip_merge) {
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

int run_tool(int argc, const char* const* argv) { return run_tool(argc, argv, Console{}); }

}  // namespace zdk
