/*
 * Turns the command line into options, has core::inspect_images inspect the names, and writes each
 * report as the inspection hands it on. run_info parses first, and a request for help or the
 * version, or a usage error, ends there. Otherwise Reporting receives the inspection's events,
 * passes each report to one writer chosen by the options, and keeps the progress line apart from
 * what is printed. The verdict on all the images then becomes the exit status. The place of the
 * first name travels from parse_options to run_info in getopt's global optind, so no other option
 * scan may come between them.
 */
#include "zdkinfo/zdkinfo.h"

#include <getopt.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "cli/options.h"
#include "cli/process.h"
#include "core/inspection.h"
#include "image/image_format.h"
#include "platform/files.h"
#include "platform/names.h"
#include "render/inspection_report.h"
#include "render/report_writer.h"
#include "zdkinfo/progress.h"

namespace zdk::info {
namespace {

constexpr const char* SHORT_USAGE =
    "Usage: zdkinfo [OPTION]... IMAGE...\n"
    "Try 'zdkinfo --help' for more information.\n";

// The exit statuses told here have to agree with exit_status_of, and the range 1-128 with the
// TRACKS_PER_SIDE limit in parse_options.
constexpr const char* HELP =
    "Usage: zdkinfo [OPTION]... IMAGE...\n"
    "Inspect and verify track-record disk images, map the tracks of each side, and\n"
    "tell what zdkmerge would make of the images together, in the order given.\n"
    "\n"
    "  -e, --each         judge every image on its own, not the images together,\n"
    "                     and count them at the end\n"
    "  -r, --recursive    walk each folder named for the images in it (names ending\n"
    "                     in .zdk); implies --each\n"
    "  -J, --jobs=N       inspect N images at once (default: one per processor)\n"
    "  -s, --short        one line an image (and one for the images together)\n"
    "  -l, --list         also one line per track record\n"
    "  -j, --json         one JSON document on standard output instead of text\n"
    "      --json-lines   one JSON line an image as each is done, then the counts;\n"
    "                     implies --each\n"
    "      --expect=N     each side should hold tracks 0 to N-1 (N 1-128): those it\n"
    "                     lacks are missing; default: up to its highest track\n"
    "      --tracks=N     the older name of --expect\n"
    "      --no-progress  no progress line on a terminal\n"
    "  -q, --quiet        print nothing; the exit status tells\n"
    "  -h, --help         show this help and exit\n"
    "  -V, --version      show the version and exit\n"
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
  bool recursive = false;
  unsigned jobs = 0;  // 0: one per processor
  bool short_lines = false;
  bool list = false;
  bool json = false;
  bool json_lines = false;
  bool progress = true;
  bool quiet = false;
  // 0 means the option was not given; parse_count refuses 0, so no command line can ask for it.
  unsigned expected_tracks = 0;
};

using cli::Parsed;

// The leading '+' stops the scan at the first name instead of moving names behind the options, and
// the ':' after it makes a missing argument come back as ':' rather than '?'.
constexpr const char* SHORT_OPTIONS = "+:erJ:sljqhV";
// Options with no short letter get values above any character's, so they cannot collide with a
// letter in the switch.
constexpr int EXPECT_OPTION = 256;  // --tracks, its older name, too
constexpr int JSON_LINES_OPTION = 257;
constexpr int NO_PROGRESS_OPTION = 258;
constexpr long MOST_JOBS = 1024;

// A whole number from 1 to `most`, nothing else.
std::optional<unsigned> parse_count(const char* text, long most) {
  // strtol leaves end at text where it found no number, and short of the terminator where
  // something follows, as in "4x". A number too large for long comes back as LONG_MAX, which is
  // over `most`, so errno need not be read. What passes lies in 1 to `most` and fits the unsigned
  // result.
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > most) return std::nullopt;
  return static_cast<unsigned>(value);
}

// Gives the message for the first pair that clashes, or nullptr. It looks at the finished options,
// so the order in which they were typed does not matter. --quiet does not lift a clash: -q -s -j
// is still refused.
const char* usage_conflict(const Options& options) {
  if (options.short_lines && options.json) return "--short and --json cannot go together";
  if (options.json_lines && options.short_lines)
    return "--json-lines and --short cannot go together";
  if (options.json_lines && options.json) return "--json-lines and --json cannot go together";
  return nullptr;
}

// Options before the names, as zdkmerge takes them; "--" ends them too.
// One of them behind the names is a usage error.
Parsed parse_options(int argc, char* const* argv, Options& options, std::FILE* err) {
  // With a null flag getopt_long returns the last field, so a long option lands in the same case
  // as its short letter. The entry of zeros ends the table. An exact name wins over an
  // abbreviation, so --json is not ambiguous beside --json-lines.
  static const option LONG_OPTIONS[] = {{"each", no_argument, nullptr, 'e'},
                                        {"recursive", no_argument, nullptr, 'r'},
                                        {"jobs", required_argument, nullptr, 'J'},
                                        {"short", no_argument, nullptr, 's'},
                                        {"list", no_argument, nullptr, 'l'},
                                        {"json", no_argument, nullptr, 'j'},
                                        {"json-lines", no_argument, nullptr, JSON_LINES_OPTION},
                                        {"expect", required_argument, nullptr, EXPECT_OPTION},
                                        {"tracks", required_argument, nullptr, EXPECT_OPTION},
                                        {"no-progress", no_argument, nullptr, NO_PROGRESS_OPTION},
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
      case 'r':
        options.recursive = true;
        // The implied option is set here, so later code needs to test only `each`.
        options.each = true;
        break;
      case 'J': {
        // An explicit 0 is refused, so the 0 that stands for one per processor comes only from
        // leaving the option out. Given twice, the last number counts.
        const std::optional<unsigned> jobs = parse_count(optarg, MOST_JOBS);
        if (!jobs) {
          std::fprintf(err, "zdkinfo: invalid number of jobs '%s' (1-%ld)\n",
                       printable(optarg).c_str(), MOST_JOBS);
          return Parsed::usage_error;
        }
        options.jobs = *jobs;
        break;
      }
      case JSON_LINES_OPTION:
        options.json_lines = true;
        options.each = true;
        break;
      case NO_PROGRESS_OPTION:
        options.progress = false;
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
        // Returns at once: options behind this one are not looked at, and clashes are not checked,
        // so -s -j -h still gives the help.
        return Parsed::help;
      case 'V':
        return Parsed::version;
      case EXPECT_OPTION: {
        const std::optional<unsigned> tracks =
            parse_count(optarg, static_cast<long>(TRACKS_PER_SIDE));
        if (!tracks) {
          std::fprintf(err, "zdkinfo: invalid track count '%s' (1-128)\n",
                       printable(optarg).c_str());
          return Parsed::usage_error;
        }
        options.expected_tracks = *tracks;
        break;
      }
      // Both an unknown option ('?') and a missing argument (':') arrive here, and c tells which
      // it was.
      default:
        cli::report_bad_option(ZDKINFO, c, argv[optind - 1], err);
        return Parsed::usage_error;
    }
  }
  // The scan stopped at the first name, so in "a.zdk -s" the -s would otherwise be inspected as a
  // second image.
  if (cli::report_option_among_names(ZDKINFO, argc, argv, optind, SHORT_OPTIONS, LONG_OPTIONS,
                                     err)) {
    return Parsed::usage_error;
  }
  if (const char* conflict = usage_conflict(options)) {
    std::fprintf(err, "zdkinfo: %s\n", conflict);
    return Parsed::usage_error;
  }
  // Without a name the scan ends with optind at argc. Past this check there is at least one name,
  // which run_info relies on when it subtracts.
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
  void summary(const inspect::CollectionSummary& /*summary*/) override {}
  // 0 means that no write failed, so the exit status comes from the verdict alone.
  int finish() override { return 0; }
};

std::unique_ptr<render::ReportWriter> writer_for(const Options& options, std::FILE* out) {
  // Where no terminal width can be had, as with a file, lines are laid out for 80 columns.
  const render::RenderOptions render_options{options.list, options.expected_tracks,
                                             platform::terminal_width(out).value_or(80)};
  // Tested first, so --quiet wins over a report form given with it. The order of the others is
  // free, since usage_conflict has refused any two of them together.
  if (options.quiet) return std::make_unique<QuietWriter>();
  if (options.json) return render::json_writer(out, render_options);
  if (options.json_lines) return render::json_lines_writer(out, render_options);
  if (options.short_lines) return render::short_writer(out, render_options);
  return render::text_writer(out, render_options);
}

int exit_status_of(core::Verdict verdict) {
  switch (verdict) {
    case core::Verdict::sound:
      return STATUS_SOUND;
    case core::Verdict::refused:
      return STATUS_UNMERGEABLE;
    // Leaves the switch for the return below, so a value outside the enumerators would count as
    // damaged too, not as sound.
    case core::Verdict::damaged:
      break;
  }
  return STATUS_DAMAGED;
}

core::InspectionOptions inspection_options(const Options& options) {
  // Quiet, nothing shows the checksums: the status does not depend on them.
  return {.each = options.each,
          .recursive = options.recursive,
          .expected_tracks = options.expected_tracks,
          .jobs = options.jobs,
          .checksums = !options.quiet,
          .standard_input = stdin};
}

// Writes each report as the inspection hands it on, in the order of the
// names, and what comes of them all. It asks for memory only once the
// inspection has set its own aside, which tells if there is too little.
class Reporting : public core::InspectionEvents {
 public:
  Reporting(const Options& options, std::FILE* out, std::FILE* err)
      : options_(options),
        out_(out),
        err_(err),
        progress_(err, options.progress && !options.quiet),
        report_lines_on_terminal_(progress_.on() && platform::is_terminal(out)) {}

  void start(std::span<const char* const> names, bool recursive) {
    progress_.count(names, recursive);
  }

  void image_done(const std::string& path, const inspect::ImageReport& report,
                  const inspect::CollectionSummary& so_far) override {
    // A file that cannot be read is told on standard error too, as other
    // programs tell it, whatever the report's form.
    if (!report.readable && report.damage) tell(path, report.damage->text);
    // The line needs clearing only where the report goes to a terminal as well; with the report in
    // a file it can stay on the screen.
    if (report_lines_on_terminal_) progress_.clear();
    writer().image(report);
    // Report text still in the buffer could otherwise come out after the progress line that update
    // draws next, and run into it.
    if (report_lines_on_terminal_) std::fflush(out_);
    progress_.update(so_far);
  }

  void folder_not_read(const std::string& path, int system_error) override {
    tell(path, platform::system_error_text("cannot open", system_error));
  }

  // The images together or the counts, and the status of it all.
  int finish(const core::InspectionResult& result) {
    progress_.clear();
    // Any fault is told as a lack of memory, and the writer then gets no ending.
    if (result.fault) return cli::report_out_of_memory(ZDKINFO, out_, err_);
    // If no image was reported, writer() makes the writer only now, so the ending still comes in
    // the chosen form.
    render::write_ending(writer(), result);
    // A failed write outranks the verdict: the caller must not take a cut-off report for a whole
    // one.
    if (const int code = writer().finish(); code != 0) {
      return cli::report_write_error(ZDKINFO, code, err_);
    }
    return exit_status_of(result.verdict);
  }

 private:
  // Made at the first report or at the ending, not in the constructor, and then kept, since a
  // single writer has to see the whole run.
  render::ReportWriter& writer() {
    if (!writer_) writer_ = writer_for(options_, out_);
    return *writer_;
  }

  // The progress line shares err with the message, so it goes first. Flushing out_ then keeps
  // earlier report lines ahead of the message where both streams reach the same place.
  void tell(const std::string& name, const std::string& text) {
    progress_.clear();
    std::fflush(out_);
    std::fprintf(err_, "zdkinfo: %s: %s\n", printable(name).c_str(), text.c_str());
  }

  // Only a reference: the options live in run_info and must outlast this object.
  const Options& options_;
  std::FILE* out_;
  std::FILE* err_;
  std::unique_ptr<render::ReportWriter> writer_;
  // Has to stay declared before report_lines_on_terminal_, whose initialiser asks progress_.on();
  // members are initialised in order of declaration.
  Progress progress_;
  bool report_lines_on_terminal_;
};

int inspect_all(std::span<const char* const> names, const Options& options, std::FILE* out,
                std::FILE* err) {
  Reporting reporting(options, out, err);
  reporting.start(names, options.recursive);
  return reporting.finish(core::inspect_images(names, inspection_options(options), reporting));
}

}  // namespace

int run_info(int argc, char* const* argv, std::FILE* out, std::FILE* err) {
  Options options;
  const Parsed parsed = parse_options(argc, argv, options, err);
  if (const std::optional<int> answer = cli::answer_without_running(parsed, ZDKINFO, out, err)) {
    return *answer;
  }
  // Memory may also run out outside the inspection, for instance while the writer is made; that
  // becomes an exit status here too.
  try {
    const std::span<const char* const> names(argv + optind,
                                             static_cast<std::size_t>(argc - optind));
    return inspect_all(names, options, out, err);
  } catch (const std::bad_alloc&) {
    return cli::report_out_of_memory(ZDKINFO, out, err);
  }
}

int run_info(int argc, char** argv) {
  // The lambda captures nothing, so it converts to a plain constant; its four arguments select the
  // overload above.
  constexpr cli::Run RUN = [](int count, char* const* values, std::FILE* out, std::FILE* err) {
    return cli::Ending{run_info(count, values, out, err)};
  };
  return cli::run_process(ZDKINFO, argc, argv, RUN);
}

}  // namespace zdk::info
