#include "zdkinfo/zdkinfo.h"

#include <getopt.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "cli/process.h"
#include "image/image_format.h"
#include "inspect/inspector.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "render/report_writer.h"

namespace zdk::info {
namespace {

constexpr const char* SHORT_USAGE =
    "Usage: zdkinfo [OPTION]... IMAGE...\n"
    "Try 'zdkinfo --help' for more information.\n";

constexpr const char* HELP =
    "Usage: zdkinfo [OPTION]... IMAGE...\n"
    "Inspect and verify track-record disk images, map the tracks of each side, and\n"
    "tell what zdkmerge would make of the images together, in the order given.\n"
    "\n"
    "  -e, --each       judge every image on its own, not the images together\n"
    "  -s, --short      one line an image (and one for the images together)\n"
    "  -l, --list       also one line per track record\n"
    "  -j, --json       one JSON document on standard output instead of text\n"
    "      --tracks=N   tracks a side should have (1-128), for the missing tracks;\n"
    "                   default: up to the highest track present on that side\n"
    "  -q, --quiet      print nothing; the exit status tells\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Options come before the names; '--' ends them. The name - reads standard input.\n"
    "Exit status: 0 every image is sound and zdkmerge would merge them; 1 usage\n"
    "error; 2 an image is damaged or cannot be read; 3 sound, but zdkmerge would\n"
    "refuse them.\n"
    "With --each, the worst of the images' own: 2 before 3 before 0.\n";

// Its report is its result: one that standard output did not take fails.
constexpr cli::Program ZDKINFO = {.name = "zdkinfo",
                                  .help = HELP,
                                  .short_usage = SHORT_USAGE,
                                  .reserve_standard_descriptors = true,
                                  .ignore_write_signals = true,
                                  .close_output_checked = true,
                                  .names_itself = true};

struct Options {
  bool each = false;
  bool short_lines = false;
  bool list = false;
  bool json = false;
  bool quiet = false;
  unsigned expected_tracks = 0;
};

using cli::Parsed;

constexpr const char* SHORT_OPTIONS = "+:esljqhV";
constexpr int TRACKS_OPTION = 256;

std::optional<unsigned> parse_track_count(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > static_cast<long>(TRACKS_PER_SIDE))
    return std::nullopt;
  return static_cast<unsigned>(value);
}

// Options before the names, as zdkmerge takes them; "--" ends them too.
// One of them behind the names is a usage error.
Parsed parse_options(int argc, char* const* argv, Options& options, std::FILE* err) {
  static const option LONG_OPTIONS[] = {{"each", no_argument, nullptr, 'e'},
                                        {"short", no_argument, nullptr, 's'},
                                        {"list", no_argument, nullptr, 'l'},
                                        {"json", no_argument, nullptr, 'j'},
                                        {"tracks", required_argument, nullptr, TRACKS_OPTION},
                                        {"quiet", no_argument, nullptr, 'q'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {nullptr, 0, nullptr, 0}};
  optind = 0;  // a fresh scan, also when run again in the same process
  opterr = 0;  // messages go to err, not to the process's stderr
  int c = 0;
  while ((c = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr)) != -1) {
    switch (c) {
      case 'e':
        options.each = true;
        break;
      case 's':
        options.short_lines = true;
        break;
      case 'l':
        options.list = true;
        break;
      case 'j':
        options.json = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case 'h':
        return Parsed::help;
      case 'V':
        return Parsed::version;
      case TRACKS_OPTION: {
        const std::optional<unsigned> tracks = parse_track_count(optarg);
        if (!tracks) {
          std::fprintf(err, "zdkinfo: invalid track count '%s' (1-128)\n",
                       printable(optarg).c_str());
          return Parsed::usage_error;
        }
        options.expected_tracks = *tracks;
        break;
      }
      default:
        cli::report_bad_option(ZDKINFO, c, argv[optind - 1], err);
        return Parsed::usage_error;
    }
  }
  if (cli::report_option_among_names(ZDKINFO, argc, argv, optind, SHORT_OPTIONS, LONG_OPTIONS,
                                     err)) {
    return Parsed::usage_error;
  }
  if (options.short_lines && options.json) {
    std::fputs("zdkinfo: --short and --json cannot go together\n", err);
    return Parsed::usage_error;
  }
  if (optind >= argc) {
    std::fputs("zdkinfo: no image given\n", err);
    return Parsed::usage_error;
  }
  return Parsed::run;
}

// Prints nothing, for --quiet.
class QuietWriter : public render::ReportWriter {
 public:
  void image(const inspect::ImageReport& /*report*/) override {}
  void together(const inspect::TogetherReport& /*report*/) override {}
  int finish() override { return 0; }
};

std::unique_ptr<render::ReportWriter> writer_for(const Options& options, std::FILE* out) {
  const render::RenderOptions render_options{options.list, options.expected_tracks,
                                             platform::terminal_width(out).value_or(80)};
  if (options.quiet) return std::make_unique<QuietWriter>();
  if (options.json) return render::json_writer(out, render_options);
  if (options.short_lines) return render::short_writer(out, render_options);
  return render::text_writer(out, render_options);
}

// The status of one image judged on its own.
int status_of(const inspect::ImageReport& report) {
  if (report.damaged) return STATUS_DAMAGED;
  return report.mergeable() ? STATUS_SOUND : STATUS_UNMERGEABLE;
}

// 2 before 3 before 0.
int worse(int a, int b) {
  if (a == STATUS_DAMAGED || b == STATUS_DAMAGED) return STATUS_DAMAGED;
  return a == STATUS_UNMERGEABLE || b == STATUS_UNMERGEABLE ? STATUS_UNMERGEABLE : STATUS_SOUND;
}

// "-" is standard input. Quiet, nothing shows the checksums: the status
// does not depend on them. Records behind the count are looked for: a
// leftover of a merge that stopped holds them, and is no image to accept.
inspect::ImageReport inspect_named(const char* name, inspect::Buffers& buffers,
                                   const Options& options) {
  const inspect::ReadOptions read_options{.checksums = !options.quiet,
                                          .count_records_behind = true};
  if (std::string_view(name) == "-") {
    platform::use_binary_mode(stdin);
    return inspect::inspect_stream(stdin, name, buffers, read_options);
  }
  return inspect::inspect_image(name, buffers, read_options);
}

// Inspects the images one at a time: only one image's report is held at once.
int inspect_all(int first, int argc, char* const* argv, const Options& options, std::FILE* out,
                std::FILE* err) {
  const platform::MallocPtr<inspect::Buffers> buffers =
      platform::allocate_checked<inspect::Buffers>();
  if (!buffers) return cli::report_out_of_memory(ZDKINFO, out, err);
  const std::unique_ptr<render::ReportWriter> writer = writer_for(options, out);
  inspect::TogetherBuilder together;
  int status = STATUS_SOUND;
  for (int i = first; i < argc; ++i) {
    const inspect::ImageReport report = inspect_named(argv[i], *buffers, options);
    // A file that cannot be read is told on standard error too, as other
    // programs tell it, whatever the report's form.
    if (!report.readable && report.damage) {
      std::fflush(out);
      std::fprintf(err, "zdkinfo: %s: %s\n", printable(argv[i]).c_str(),
                   report.damage->text.c_str());
    }
    status = worse(status, status_of(report));
    writer->image(report);
    if (!options.each) together.add(report);
  }
  if (!options.each && argc - first >= 2) {
    writer->together(together.report());
    if (!together.report().mergeable()) status = worse(status, STATUS_UNMERGEABLE);
  }
  if (const int code = writer->finish(); code != 0)
    return cli::report_write_error(ZDKINFO, code, err);
  return status;
}

}  // namespace

int run_info(int argc, char* const* argv, std::FILE* out, std::FILE* err) {
  Options options;
  const Parsed parsed = parse_options(argc, argv, options, err);
  if (const std::optional<int> answer = cli::answer_without_running(parsed, ZDKINFO, out, err)) {
    return *answer;
  }
  try {
    return inspect_all(optind, argc, argv, options, out, err);
  } catch (const std::bad_alloc&) {
    return cli::report_out_of_memory(ZDKINFO, out, err);
  }
}

int run_info(int argc, char** argv) {
  constexpr cli::Run RUN = [](int count, char* const* values, std::FILE* out, std::FILE* err) {
    return cli::Ending{run_info(count, values, out, err)};
  };
  return cli::run_process(ZDKINFO, argc, argv, RUN);
}

}  // namespace zdk::info
