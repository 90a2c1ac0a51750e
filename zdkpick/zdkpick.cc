/*
 * Turns a command line into one call of core::pick_image, and the result of that call into a
 * report, a message and an exit status. parse_options fills an Options from argv; run_to_end goes
 * on to run only if cli::answer_without_running gives no status, and passes it the names behind
 * the options. Those names are found through getopt's global optind, so no other scan may come
 * between the parse and that use. run writes the report even when the pick ended in a fault, and
 * the fault then decides the status.
 */
#include "zdkpick/zdkpick.h"

#include <getopt.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/process.h"
#include "core/pick.h"
#include "pick/selection.h"
#include "platform/names.h"
#include "render/pick_report.h"

namespace zdk::pick {
namespace {

constexpr const char* SHORT_USAGE =
    "Usage: zdkpick [OPTION]... SOURCE... DEST\n"
    "Try 'zdkpick --help' for more information.\n";

// The defaults named here are set by the initializers of Choice, and the exit statuses come from
// status_of and run, so a change in one place needs the other.
constexpr const char* HELP =
    "Usage: zdkpick [OPTION]... SOURCE... DEST\n"
    "Make one clean image DEST from several reads of a disk: of every track the\n"
    "chosen copy, an undamaged one before a damaged one, the tracks and side asked\n"
    "for, in the order asked for. The sources are never changed.\n"
    "\n"
    "      --side=S        keep only side S (0 or 1)\n"
    "      --tracks=LIST   keep only these tracks, e.g. 0-39,41 (0 to 127)\n"
    "      --prefer=WHICH  of several copies of a track keep the last (default)\n"
    "                      or the first\n"
    "      --all           keep every undamaged copy, in read order, as zdkmerge\n"
    "                      writes them\n"
    "      --drop-damaged  leave out a track whose every copy is damaged, instead of\n"
    "                      stopping\n"
    "      --order=ORDER   read (default): where each track was first read;\n"
    "                      track: by track number, side 0 before side 1;\n"
    "                      side: side 0, then side 1\n"
    "      --salvage       take the whole records of a source that is cut short, or\n"
    "                      that holds more records than its header counts\n"
    "      --pack          store each record packed where that is smaller\n"
    "  -n, --dry-run       write nothing; report what would be written\n"
    "  -f, --force         replace an existing DEST\n"
    "  -j, --json          the report as one JSON document\n"
    "  -q, --quiet         no report\n"
    "  -v, --verbose       a line for every record read and what became of it, not\n"
    "                      only for the damaged copies left out and those that differ\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Options come before the names; '--' ends them. A SOURCE - is standard input.\n"
    "Exit status: 0 written (with --dry-run: would be); 1 usage error; 2 a source\n"
    "cannot be read or is damaged beyond what the options allow, or DEST cannot be\n"
    "written; 3 the sources do not go together, no record is chosen, more than 255\n"
    "records would be written, DEST exists (without --force), or DEST is a source\n"
    "or the file of standard output or error.\n";

// Its report tells what became of DEST: one that standard output did not
// take fails a dry run, whose report is its result, and no run that wrote DEST.
constexpr cli::Program ZDKPICK = {.name = "zdkpick",
                                  .help = HELP,
                                  .short_usage = SHORT_USAGE,
                                  .reserve_standard_descriptors = true,
                                  .ignore_write_signals = true,
                                  .close_output_checked = true,
                                  .names_itself = true};

// `pick` is what core::pick_image works from; the three flags beside it stay in this program and
// shape the report. run also derives pick's keep_every_record from them.
struct Options {
  core::PickOptions pick;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
};

using cli::Parsed;

// The leading '+' ends the scan at the first name instead of moving names behind the options. The
// ':' after it makes getopt_long return ':' for a missing value and '?' for an unknown option. No
// letter is followed by a colon, so only long options take a value.
constexpr const char* SHORT_OPTIONS = "+:nfjqvhV";

// The values start at 256, above every character code, so a long-only option cannot be mistaken
// for a letter such as 'n' or for the ':' and '?' of an error.
enum LongOnly : int { SIDE = 256, TRACKS, PREFER, ALL, DROP_DAMAGED, ORDER, SALVAGE, PACK };

// False means either a refused value or an option that takes none. A value must match exactly: "1"
// sets the side, "01" is refused. A refused value leaves the choice as it was, and a repeated
// option replaces the earlier value.
bool parse_value(int option, std::string_view value, Options& options) {
  Choice& choice = options.pick.choice;
  switch (option) {
    case SIDE:
      if (value != "0" && value != "1") return false;
      choice.side = value == "1" ? 1u : 0u;
      return true;
    case TRACKS: {
      // The set is assigned only when the whole list parses. A second --tracks replaces the first
      // and does not add to it.
      const std::optional<TrackSet> tracks = parse_track_list(value);
      if (tracks) choice.tracks = *tracks;
      return tracks.has_value();
    }
    case PREFER:
      if (value != "last" && value != "first") return false;
      choice.prefer = value == "last" ? Prefer::last : Prefer::first;
      return true;
    case ORDER:
      if (value == "read") {
        choice.order = Order::read;
      } else if (value == "track") {
        choice.order = Order::track;
      } else if (value == "side") {
        choice.order = Order::side;
      } else {
        return false;
      }
      return true;
    default:
      return false;
  }
}

// Sets a flag; false for an option that is not one.
bool parse_flag(int option, Options& options) {
  // Flags are only ever set, so repeating one or changing their order makes no difference.
  switch (option) {
    case ALL:
      options.pick.choice.all = true;
      return true;
    case DROP_DAMAGED:
      options.pick.choice.drop_damaged = true;
      return true;
    case SALVAGE:
      options.pick.salvage = true;
      return true;
    case PACK:
      options.pick.pack = true;
      return true;
    case 'n':
      options.pick.dry_run = true;
      return true;
    case 'f':
      options.pick.force = true;
      return true;
    case 'j':
      options.json = true;
      return true;
    case 'q':
      options.quiet = true;
      return true;
    case 'v':
      options.verbose = true;
      return true;
    default:
      return false;
  }
}

// Options before the names, as zdkmerge takes them; "--" ends them. One of
// them behind the names is a usage error.
Parsed parse_options(int argc, char* const* argv, Options& options, std::FILE* err) {
  // With a null flag pointer getopt_long returns the last field, so --force and -f both arrive as
  // 'f' and share one case. The all-null entry ends the table.
  static const option LONG_OPTIONS[] = {{"side", required_argument, nullptr, SIDE},
                                        {"tracks", required_argument, nullptr, TRACKS},
                                        {"prefer", required_argument, nullptr, PREFER},
                                        {"all", no_argument, nullptr, ALL},
                                        {"drop-damaged", no_argument, nullptr, DROP_DAMAGED},
                                        {"order", required_argument, nullptr, ORDER},
                                        {"salvage", no_argument, nullptr, SALVAGE},
                                        {"pack", no_argument, nullptr, PACK},
                                        {"dry-run", no_argument, nullptr, 'n'},
                                        {"force", no_argument, nullptr, 'f'},
                                        {"json", no_argument, nullptr, 'j'},
                                        {"quiet", no_argument, nullptr, 'q'},
                                        {"verbose", no_argument, nullptr, 'v'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {nullptr, 0, nullptr, 0}};
  optind = 0;  // a fresh scan, also when run again in the same process
  opterr = 0;  // messages go to err, not to the process's stderr
  int c = 0;
  int index = -1;
  while ((c = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, &index)) != -1) {
    // Help and version end the scan at once, so the first decisive argument wins: "--help
    // --side=9" shows the help, while "--side=9 --help" is a usage error.
    if (c == 'h') return Parsed::help;
    if (c == 'V') return Parsed::version;
    if (c == ':' || c == '?') {
      cli::report_bad_option(ZDKPICK, c, argv[optind - 1], err);
      return Parsed::usage_error;
    }
    // parse_flag must come first: a flag leaves optarg null, and parse_value would build a
    // string_view from it. What fails both is a long option with a required value, so optarg and
    // index are both set for the message.
    if (!parse_flag(c, options) && !parse_value(c, optarg, options)) {
      std::fprintf(err, "zdkpick: invalid value '%s' for --%s\n", printable(optarg).c_str(),
                   LONG_OPTIONS[index].name);
      return Parsed::usage_error;
    }
  }
  if (cli::report_option_among_names(ZDKPICK, argc, argv, optind, SHORT_OPTIONS, LONG_OPTIONS,
                                     err)) {
    return Parsed::usage_error;
  }
  // At least one source and DEST must remain; run relies on this when it splits off the last name.
  // With argc 3 and optind 2 one name is left, which is taken as a source without a DEST.
  if (argc - optind < 2) {
    std::fputs(
        optind >= argc ? "zdkpick: no source and no DEST given\n" : "zdkpick: no DEST given\n",
        err);
    return Parsed::usage_error;
  }
  return Parsed::run;
}

// The exit status of a run that a fault stopped, as the help tells them.
int status_of(FaultCode code) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new FaultCode. Codes that break out share STATUS_FAILED.
  switch (code) {
    case FaultCode::usage:
      return STATUS_USAGE;
    case FaultCode::refused:
    case FaultCode::exists:
      return STATUS_INCOMPATIBLE;
    case FaultCode::cannot_open:
    case FaultCode::damaged:
    case FaultCode::failed:
    case FaultCode::out_of_memory:
    case FaultCode::cancelled:
      break;
  }
  return STATUS_FAILED;
}

// Returns 0 when nothing went wrong or nothing was to be written, else the code that run passes to
// report_write_error. --quiet wins over --json, and --json over --verbose.
int write_report(const core::PickResult& result, const Options& options, std::FILE* out) {
  if (options.quiet) return 0;
  if (options.json) return render::write_pick_json(result, out);
  return render::write_pick_text(result, {.verbose = options.verbose}, out);
}

// Needs at least two names: the last is DEST, those before it are the sources in the order given.
cli::Ending run(std::span<char* const> names, const Options& options, std::FILE* out,
                std::FILE* err) {
  const std::vector<std::string> sources(names.begin(), names.end() - 1);
  // A copy, since the options are const here and the streams and the record setting are still to
  // be filled in.
  core::PickOptions pick = options.pick;
  // Only the report that lists every record keeps them all.
  pick.keep_every_record = !options.quiet && (options.verbose || options.json);
  pick.standard_input = stdin;
  pick.output = out;
  pick.error = err;
  const core::PickResult result = core::pick_image(sources, names.back(), pick);
  const std::optional<Fault>& fault = result.fault;
  const int code = write_report(result, options, out);
  if (fault) {
    // Pushes the buffered report out first, so that it comes before the message when both streams
    // lead to the same place.
    std::fflush(out);
    // The names in it escaped, as in the report; the JSON keeps them as given.
    std::fprintf(err, "zdkpick: %s\n", printable(fault->message).c_str());
  }
  if (code != 0) cli::report_write_error(ZDKPICK, code, err);
  // A fault outranks a failed report: both are told on err, but the status is the fault's, in a
  // dry run too.
  if (fault) return {status_of(fault->code)};
  // A dry run gives nothing but its report; a DEST that is written stays
  // written, which the status tells, whatever became of the report.
  if (options.pick.dry_run) return {code != 0 ? STATUS_FAILED : STATUS_OK};
  return {STATUS_OK, STATUS_OK};
}

cli::Ending run_to_end(int argc, char* const* argv, std::FILE* out, std::FILE* err) {
  Options options;
  const Parsed parsed = parse_options(argc, argv, options, err);
  if (const std::optional<int> answer = cli::answer_without_running(parsed, ZDKPICK, out, err)) {
    return {*answer};
  }
  // For "zdkpick -n a b c" argc is 5 and optind 2, so the names are a, b and c: two sources and
  // DEST c.
  return run(std::span<char* const>(argv + optind, argv + argc), options, out, err);
}

}  // namespace

// Runs on the caller's streams without cli::run_process, and passes on only the status of the
// Ending.
int run_pick(int argc, char* const* argv, std::FILE* out, std::FILE* err) {
  return run_to_end(argc, argv, out, err).status;
}

int run_pick(int argc, char** argv) { return cli::run_process(ZDKPICK, argc, argv, run_to_end); }

}  // namespace zdk::pick
