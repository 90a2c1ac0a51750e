// zdk_inspect, zdk_pick and zdk_merge: the programs' own runs, on arguments
// made from the call's, with their output taken in memory. Nothing reaches
// the process's streams, and no signal's handling is touched: that is the
// process entry's, which these calls do not go through.

#include <getopt.h>

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "core/merge.h"
#include "image/image_format.h"
#include "libzdk/guard.h"
#include "libzdk/memory_stream.h"
#include "platform/files.h"
#include "platform/names.h"
#include "render/record_json.h"
#include "zdkinfo/zdkinfo.h"
#include "zdkmerge/run_tool.h"
#include "zdkpick/zdkpick.h"

namespace zdk::lib {
namespace {

// The programs read their options with getopt_long, whose state is the
// process's: one run at a time.
std::mutex& options_lock() {
  static std::mutex lock;
  return lock;
}

// getopt's variables as the caller had them, given back when a run is done,
// so that the caller's own scan of its options goes on where it was. What
// getopt keeps hidden is begun afresh first, by a scan of nothing: else the
// caller's next scan would keep the programs' "+" (no option taken behind a
// name) and a place in their arguments, which are gone by then.
class GetoptState {
 public:
  GetoptState() = default;
  ~GetoptState() {
    static char name[] = "zdk";
    static char* const nothing[] = {name, nullptr};
    optind = 0;
    opterr = 0;
    static_cast<void>(getopt(1, nothing, ""));
    optind = index_;
    opterr = report_;
    optopt = option_;
    optarg = argument_;
  }
  GetoptState(const GetoptState&) = delete;
  GetoptState& operator=(const GetoptState&) = delete;

 private:
  int index_ = optind;
  int report_ = opterr;
  int option_ = optopt;
  char* argument_ = optarg;
};
// A name for a program that takes no "--": one that begins with '-' as
// "./NAME", so that it is taken for a name.
std::string bare_name(const char* name) {
  return name[0] == '-' ? std::string("./") + name : std::string(name);
}

// A program's command line: its name, the options, "--" and the names.
class Arguments {
 public:
  explicit Arguments(const char* program) { words_.emplace_back(program); }
  void add(std::string word) { words_.push_back(std::move(word)); }
  // "--", then the names: "-" as "./-", the file of that name, which the
  // programs would take for their standard input, the caller's.
  void add_names(const char* const* names, std::size_t count) {
    words_.emplace_back("--");
    for (std::size_t i = 0; i < count; ++i) {
      words_.emplace_back(std::string_view(names[i]) == "-" ? "./-" : names[i]);
    }
  }
  void add_name(const char* name) { words_.emplace_back(name); }
  void add_bare_name(const char* name) { words_.push_back(bare_name(name)); }
  // Pointers into the words, which getopt_long may reorder.
  std::vector<char*> argv() {
    std::vector<char*> pointers;
    for (std::string& word : words_) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
  }

 private:
  std::vector<std::string> words_;
};

bool names_given(const char* const* names, std::size_t count) {
  if (names == nullptr && count > 0) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (names[i] == nullptr) return false;
  }
  return true;
}

// A program's exit status as a status of the interface; `failed` is what
// its status 2 means for it.
int status_of(int exit_status, int failed) {
  switch (exit_status) {
    case STATUS_OK:
      return ZDK_OK;
    case STATUS_USAGE:
      return ZDK_EUSAGE;
    case STATUS_REFUSED:
      return ZDK_EREFUSED;
    default:
      return failed;
  }
}

// A copy the caller frees with zdk_free; null where there is no document.
char* document(const std::string& text) {
  if (text.empty()) return nullptr;
  char* copy = new char[text.size() + 1];
  text.copy(copy, text.size());
  copy[text.size()] = '\0';
  return copy;
}

using Program = int (*)(int argc, char* const* argv, std::FILE* out, std::FILE* err);
using Run = std::function<int(int argc, char* const* argv, std::FILE* out, std::FILE* err)>;

// Runs the program with what it writes on either stream taken in memory,
// none of it printed. Gives its exit status, or ZDK_EIO (negative) where the
// streams could not be kept.
int run_captured(const Run& run, Arguments& arguments, std::string& out_text,
                 std::string& err_text) {
  Capture out;
  Capture err;
  if (out.stream() == nullptr || err.stream() == nullptr) return ZDK_EIO;
  std::vector<char*> argv = arguments.argv();
  int exit_status = STATUS_FAILED;
  {
    const std::lock_guard<std::mutex> held(options_lock());
    const GetoptState callers;
    exit_status = run(static_cast<int>(argv.size() - 1), argv.data(), out.stream(), err.stream());
  }
  const std::optional<std::string> report = out.take();
  const std::optional<std::string> said = err.take();
  if (!report || !said) return ZDK_EIO;
  out_text = *report;
  err_text = *said;
  return exit_status;
}

// The document that the program prints on standard output; what it says on
// its error stream is left out, as the document tells of it.
int run_for_document(Program run, Arguments& arguments, int failed, char** json) {
  std::string report;
  std::string said;
  const int exit_status = run_captured(run, arguments, report, said);
  if (exit_status < 0) return exit_status;
  *json = document(report);
  return status_of(exit_status, failed);
}

// ZDK_TRACKS(n)'s n; 0 where it is not given.
unsigned expected_tracks(unsigned flags) { return flags >> 8; }

int inspect(const char* const* paths, std::size_t count, unsigned flags, char** json) {
  Arguments arguments("zdkinfo");
  arguments.add("--json");
  if ((flags & ZDK_EACH) != 0) arguments.add("--each");
  if (const unsigned tracks = expected_tracks(flags); tracks != 0) {
    arguments.add("--expect=" + std::to_string(tracks));
  }
  arguments.add_names(paths, count);
  return run_for_document(info::run_info, arguments, ZDK_EDAMAGED, json);
}

const char* word_of(int choice, std::initializer_list<const char*> words) {
  return choice >= 0 && static_cast<std::size_t>(choice) < words.size() ? words.begin()[choice]
                                                                        : nullptr;
}

// zdkpick's options for the choices; false for a choice out of range.
bool add_pick_options(const zdk_pick_options& options, Arguments& arguments) {
  const char* prefer = word_of(options.prefer, {"last", "first"});
  const char* order = word_of(options.order, {"read", "track", "side"});
  if (prefer == nullptr || order == nullptr ||
      (options.side != ZDK_BOTH_SIDES && options.side != 0 && options.side != 1)) {
    return false;
  }
  arguments.add("--json");
  if (options.side != ZDK_BOTH_SIDES) arguments.add("--side=" + std::to_string(options.side));
  if (options.tracks != nullptr) arguments.add(std::string("--tracks=") + options.tracks);
  arguments.add(std::string("--prefer=") + prefer);
  arguments.add(std::string("--order=") + order);
  const std::pair<int, const char*> flags[] = {
      {options.all, "--all"},         {options.drop_damaged, "--drop-damaged"},
      {options.salvage, "--salvage"}, {options.pack, "--pack"},
      {options.dry_run, "--dry-run"}, {options.force, "--force"}};
  for (const auto& [chosen, option] : flags) {
    if (chosen != 0) arguments.add(option);
  }
  return true;
}

// The records that an image's header counts; none where it cannot be read.
nlohmann::ordered_json counted_records(const char* path) {
  const platform::FilePtr stream(platform::open_file(path, "rb"));
  ImageHeader header;
  if (!stream || read_image_header(stream.get(), header) != HeaderFault::none) return nullptr;
  return header.track_count;
}

// Names as the other documents give them: valid UTF-8, which JSON needs.
nlohmann::ordered_json image_entry(const char* path) {
  return {{"path", valid_utf8(path)}, {"records", counted_records(path)}};
}

// The name, as the caller gave it, of the file that zdkmerge names `failed`:
// a source, or else the destination; null where none failed.
const char* given_name(const std::string& failed, const char* const* sources, std::size_t count,
                       const char* destination) {
  if (failed.empty()) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    if (bare_name(sources[i]) == failed) return sources[i];
  }
  return destination;
}

// zdkmerge prints no document of its own: the sources' and the result's
// record counts as their headers give them, its messages and the file that
// a failure stopped at.
std::string merge_document(const char* const* sources, std::size_t count, const char* destination,
                           int exit_status, const std::string& said, const char* failed) {
  nlohmann::ordered_json images = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < count; ++i) images.push_back(image_entry(sources[i]));
  const nlohmann::ordered_json report = {
      {"sources", images},
      {"destination", exit_status == STATUS_OK ? image_entry(destination) : nullptr},
      {"merged", exit_status == STATUS_OK},
      {"error", said.empty() ? nullptr : nlohmann::ordered_json(valid_utf8(said))},
      {"file", failed == nullptr ? nullptr : nlohmann::ordered_json(valid_utf8(failed))}};
  return render::json_text(report) + "\n";
}

// The merge's message as zdkmerge prints it, and the exit status it ends with.
int merge_status(const core::MergeResult& result, std::string& said) {
  if (result.merged) return STATUS_OK;
  if (result.fault->code == core::FaultCode::usage) return STATUS_USAGE;
  said = result.fault->message + "\n";
  return STATUS_FAILED;
}

int merge(const char* const* sources, std::size_t count, const char* destination, unsigned flags,
          char** json) {
  // The names as zdkmerge was given them, which its messages and the file
  // it stopped at name.
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) names.push_back(bare_name(sources[i]));
  std::vector<const char*> source_names;
  source_names.reserve(count);
  for (const std::string& name : names) source_names.push_back(name.c_str());
  const std::string destination_name = bare_name(destination);
  core::MergeOptions options;
  options.overwrite = (flags & ZDK_REPLACE) != 0;
  core::MergeEvents quiet;
  const core::MergeResult result =
      core::merge(source_names, destination_name.c_str(), options, quiet);
  std::string said;
  const int exit_status = merge_status(result, said);
  const char* failed_name =
      given_name(result.fault ? result.fault->file : std::string(), sources, count, destination);
  *json = document(merge_document(sources, count, destination, exit_status, said, failed_name));
  return status_of(exit_status, ZDK_EFAILED);
}

}  // namespace
}  // namespace zdk::lib

extern "C" {

int zdk_inspect(const char* const* paths, size_t count, unsigned flags, char** json) {
  if (json != nullptr) *json = nullptr;
  if (json == nullptr || !zdk::lib::names_given(paths, count) || (flags & ~0xFF01u) != 0 ||
      zdk::lib::expected_tracks(flags) > zdk::TRACKS_PER_SIDE) {
    return ZDK_EINVAL;
  }
  return zdk::lib::guarded([&] { return zdk::lib::inspect(paths, count, flags, json); });
}

int zdk_pick_options_init(zdk_pick_options* options) {
  if (options == nullptr) return ZDK_EINVAL;
  *options = zdk_pick_options{};
  options->side = ZDK_BOTH_SIDES;
  options->prefer = ZDK_PREFER_LAST;
  options->order = ZDK_ORDER_READ;
  return ZDK_OK;
}

int zdk_pick(const char* const* sources, size_t count, const char* destination,
             const zdk_pick_options* options, char** json) {
  if (json != nullptr) *json = nullptr;
  zdk_pick_options chosen;
  zdk_pick_options_init(&chosen);
  if (options != nullptr) chosen = *options;
  if (json == nullptr || destination == nullptr || !zdk::lib::names_given(sources, count)) {
    return ZDK_EINVAL;
  }
  return zdk::lib::guarded([&] {
    zdk::lib::Arguments arguments("zdkpick");
    if (!zdk::lib::add_pick_options(chosen, arguments)) return ZDK_EINVAL;
    arguments.add_names(sources, count);
    arguments.add_name(destination);
    return zdk::lib::run_for_document(zdk::pick::run_pick, arguments, ZDK_EFAILED, json);
  });
}

int zdk_merge(const char* const* sources, size_t count, const char* destination, unsigned flags,
              char** json) {
  if (json != nullptr) *json = nullptr;
  if (json == nullptr || destination == nullptr || !zdk::lib::names_given(sources, count) ||
      (flags & ~unsigned{ZDK_REPLACE}) != 0) {
    return ZDK_EINVAL;
  }
  return zdk::lib::guarded(
      [&] { return zdk::lib::merge(sources, count, destination, flags, json); });
}

// The header's type: the document is the caller's, to be freed.
void zdk_free(char* json) { delete[] json; }  // NOLINT(readability-non-const-parameter)

}  // extern "C"
