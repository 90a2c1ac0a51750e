#include "zdkpick/zdkpick.h"

#include <getopt.h>

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "cli/options.h"
#include "core/pick.h"
#include "cli/process.h"
#include "platform/memory.h"
#include "platform/names.h"
#include "render/track_text.h"
#include "render/pick_report.h"
#include "pick/selection.h"
#include "pick/sources.h"
#include "pick/writer.h"

namespace zdk::pick {
namespace {

constexpr const char* SHORT_USAGE =
    "Usage: zdkpick [OPTION]... SOURCE... DEST\n"
    "Try 'zdkpick --help' for more information.\n";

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

struct Options {
  Choice choice;
  bool salvage = false;
  bool pack = false;
  bool dry_run = false;
  bool force = false;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
};

using cli::Parsed;

constexpr const char* SHORT_OPTIONS = "+:nfjqvhV";

enum LongOnly : int { SIDE = 256, TRACKS, PREFER, ALL, DROP_DAMAGED, ORDER, SALVAGE, PACK };

bool parse_value(int option, std::string_view value, Options& options) {
  Choice& choice = options.choice;
  switch (option) {
    case SIDE:
      if (value != "0" && value != "1") return false;
      choice.side = value == "1" ? 1u : 0u;
      return true;
    case TRACKS: {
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
  switch (option) {
    case ALL:
      options.choice.all = true;
      return true;
    case DROP_DAMAGED:
      options.choice.drop_damaged = true;
      return true;
    case SALVAGE:
      options.salvage = true;
      return true;
    case PACK:
      options.pack = true;
      return true;
    case 'n':
      options.dry_run = true;
      return true;
    case 'f':
      options.force = true;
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
    if (c == 'h') return Parsed::help;
    if (c == 'V') return Parsed::version;
    if (c == ':' || c == '?') {
      cli::report_bad_option(ZDKPICK, c, argv[optind - 1], err);
      return Parsed::usage_error;
    }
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
  if (argc - optind < 2) {
    std::fputs(
        optind >= argc ? "zdkpick: no source and no DEST given\n" : "zdkpick: no DEST given\n",
        err);
    return Parsed::usage_error;
  }
  return Parsed::run;
}

// "--side=1 --tracks=0-4,9" as the choice was given; empty for all tracks
// of both sides.
std::string filters_of(const Choice& choice) {
  std::string text;
  if (choice.side) text = "--side=" + std::to_string(*choice.side);
  if (choice.tracks == Choice::all_tracks()) return text;
  std::vector<unsigned> tracks;
  for (unsigned track = 0; track < TRACKS_PER_SIDE; ++track) {
    if (choice.tracks[track]) tracks.push_back(track);
  }
  std::string list = render::ranges(tracks);
  std::erase(list, ' ');
  return text + (text.empty() ? "" : " ") + "--tracks=" + list;
}

// An image of no record holds nothing of the disk: what left every record
// out is named.
PickFault no_record_chosen(const Selection& selection, const Choice& choice) {
  const std::string filters = filters_of(choice);
  std::string why;
  if (!selection.lost.empty()) {
    why = "every copy of " + (filters.empty() ? "every track" : "the tracks of " + filters) +
          " is damaged, and --drop-damaged leaves them out";
  } else if (selection.records_read == 0) {
    why = "the sources hold no records";
  } else {
    why = filters + (choice.side && choice.tracks != Choice::all_tracks() ? " match" : " matches") +
          " none of the " + render::plural(selection.records_read, "record", "records") + " read";
  }
  return PickFault{STATUS_INCOMPATIBLE, "no record is chosen: " + why};
}

// The chosen tracks that cannot be kept stop the run, unless they are to be
// dropped; so do a result of no record and one larger than an image can
// count.
std::optional<PickFault> judge_selection(const Selection& selection, const Choice& choice) {
  if (!selection.lost.empty() && !choice.drop_damaged) {
    const Track& first = selection.lost.front();
    std::string message = "side " + std::to_string(first.side) + " track " +
                          std::to_string(first.track) + ": every copy is damaged";
    if (selection.lost.size() > 1) {
      message += " (and " + std::to_string(selection.lost.size() - 1) + " more tracks)";
    }
    return PickFault{STATUS_FAILED, message + "; --drop-damaged leaves such tracks out"};
  }
  if (selection.kept_count == 0) return no_record_chosen(selection, choice);
  if (selection.kept_count > MAX_IMAGE_TRACKS) {
    return PickFault{STATUS_INCOMPATIBLE, std::to_string(selection.kept_count) +
                                              " records would be written, more than the " +
                                              std::to_string(MAX_IMAGE_TRACKS) +
                                              " that an image can count"};
  }
  return std::nullopt;
}

// The result's tracks, and its copies of each, told apart by their checksums
// where a track is kept more than once. A copy's place is its source and its
// record there.
inspect::TrackTally tally_of(const Selection& selection,
                             const std::vector<std::optional<std::uint32_t>>& checksums) {
  inspect::TrackTally tally;
  for (std::size_t i = 0; i < selection.kept.size(); ++i) {
    const SourceRecord& record = selection.kept[i].record;
    tally.add(record.header, false,
              inspect::TrackCopy{
                  {record.source, record.index}, checksums[i], record.header.sector_count});
  }
  return tally;
}

// Told like any other fault, so that the report holds it too.
std::optional<PickFault> out_of_memory() {
  return PickFault{STATUS_FAILED, cli::NOT_ENOUGH_MEMORY};
}

// Reads, chooses and writes, filling in the report as far as it gets.
std::optional<PickFault> read_choose_write(std::span<char* const> names, const Options& options,
                                           const Console& console, Sources& sources,
                                           Selection& selection, PickReport& report) {
  const char* destination = names.back();
  const std::span<char* const> source_names = names.first(names.size() - 1);
  if (std::optional<PickFault> fault =
          check_destination(destination, source_names, options.force, console)) {
    return fault;
  }
  const platform::MallocPtr<inspect::Buffers> buffers =
      platform::allocate_checked<inspect::Buffers>();
  if (!buffers) return out_of_memory();
  // The choice is made as the records are read, by track: only the report
  // that lists them all keeps every record.
  sources.keep_every_record = !options.quiet && (options.verbose || options.json);
  Chooser chooser(options.choice);
  if (std::optional<PickFault> fault = read_sources(
          source_names, options.salvage, *buffers, sources,
          [&](const NumberedRecord& copy, bool damaged) { chooser.add(copy, damaged); })) {
    return fault;
  }
  if (std::optional<PickFault> fault = check_not_a_source(destination, sources)) return fault;
  selection = chooser.finish();
  report.selection = &selection;
  if (std::optional<PickFault> fault = judge_selection(selection, options.choice)) return fault;
  if (std::optional<PickFault> fault =
          find_differing_copies(sources, selection, options.salvage, *buffers, report.differing)) {
    return fault;
  }
  // The copies of a track kept more than once are told apart as they are
  // copied; a dry run, which copies nothing, reads them for it.
  std::vector<std::optional<std::uint32_t>> checksums;
  if (options.dry_run) {
    if (std::optional<PickFault> fault =
            checksum_copies(sources, selection.kept, *buffers, checksums)) {
      return fault;
    }
  } else {
    const platform::MallocPtr<PickWriter> state = platform::allocate_checked<PickWriter>();
    if (!state) return out_of_memory();
    const WriteChoice write{options.force, options.pack};
    if (std::optional<PickFault> fault =
            write_image(*state, sources, selection.kept, destination, write, checksums)) {
      return fault;
    }
  }
  report.result = tally_of(selection, checksums);
  return std::nullopt;
}

cli::Ending run(std::span<char* const> names, const Options& options, std::FILE* out,
                std::FILE* err) {
  Sources sources;
  Selection selection;
  PickReport report;
  report.sources = &sources;
  report.prefer = options.choice.prefer;
  report.destination = names.back();
  report.verbose = options.verbose;
  report.dry_run = options.dry_run;
  std::optional<PickFault> fault;
  try {
    Console console;
    console.out = out;
    console.err = err;
    fault = read_choose_write(names, options, console, sources, selection, report);
  } catch (const std::bad_alloc&) {
    fault = out_of_memory();
  }
  if (fault) report.error = fault->message;
  int code = 0;
  if (!options.quiet) code = options.json ? write_json(report, out) : write_text(report, out);
  if (fault) {
    std::fflush(out);
    // The names in it escaped, as in the report; the JSON keeps them as given.
    std::fprintf(err, "zdkpick: %s\n", printable(fault->message).c_str());
  }
  if (code != 0) cli::report_write_error(ZDKPICK, code, err);
  if (fault) return {fault->status};
  // A dry run gives nothing but its report; a DEST that is written stays
  // written, which the status tells, whatever became of the report.
  if (options.dry_run) return {code != 0 ? STATUS_FAILED : STATUS_OK};
  return {STATUS_OK, STATUS_OK};
}

cli::Ending run_to_end(int argc, char* const* argv, std::FILE* out, std::FILE* err) {
  Options options;
  const Parsed parsed = parse_options(argc, argv, options, err);
  if (const std::optional<int> answer = cli::answer_without_running(parsed, ZDKPICK, out, err)) {
    return {*answer};
  }
  return run(std::span<char* const>(argv + optind, argv + argc), options, out, err);
}

}  // namespace

int run_pick(int argc, char* const* argv, std::FILE* out, std::FILE* err) {
  return run_to_end(argc, argv, out, err).status;
}

int run_pick(int argc, char** argv) { return cli::run_process(ZDKPICK, argc, argv, run_to_end); }

}  // namespace zdk::pick
