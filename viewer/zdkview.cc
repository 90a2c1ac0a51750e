// The page's way into the core: an exported function for each operation,
// given its request as JSON (the names of files in emscripten's in-memory
// file system, and the choices) and giving its answer as JSON, in memory
// that the page frees. An answer holds all that the page shows of a run,
// drawn by render from the run's one result as the programs print it.

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/inspection.h"
#include "core/merge.h"
#include "core/pick.h"
#include "core/version.h"
#include "inspect/track_state.h"
#include "platform/names.h"
#include "render/inspection_report.h"
#include "render/merge_text.h"
#include "render/pick_report.h"
#include "render/report_writer.h"
#include "viewer/decode_bench.h"

namespace zdk::view {
namespace {

using nlohmann::json;

// The reports as the programs print them onto a file, which no terminal's
// width folds.
constexpr render::RenderOptions REPORTS;

std::string verdict_name(core::Verdict verdict) {
  switch (verdict) {
    case core::Verdict::sound:
      return "sound";
    case core::Verdict::refused:
      return "refused";
    case core::Verdict::damaged:
      break;
  }
  return "damaged";
}

// The state of every track that the map of a tally shows, [side][track].
json map_states(const inspect::TrackTally& tally, bool together) {
  const unsigned width = inspect::map_width(tally, REPORTS.expected_tracks);
  json sides = json::array();
  for (unsigned side = 0; side < SIDES; ++side) {
    json row = json::array();
    for (unsigned track = 0; track < width; ++track) {
      row.push_back(inspect::track_state_name(inspect::track_state(tally, side, track, together)));
    }
    sides.push_back(row);
  }
  return sides;
}

// A card shows its part of the text report without the line end of its
// last line, as the report's blocks are parted by an empty line.
std::string card_text(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// {"paths": [...]}: zdkinfo's JSON document, the text of each image's card
// and of the images together, each card's map and the verdict.
json inspect(const json& request) {
  const std::vector<std::string> paths = request.at("paths");
  core::InspectionOptions options;
  // The page's core has no threads of its own.
  options.jobs = 1;
  options.keep_reports = true;
  const core::InspectionResult result = core::inspect_images(paths, options);
  // Memory ran out: nothing cancels the page's runs.
  if (result.fault) throw std::bad_alloc();
  json texts = json::array();
  json maps = json::array();
  for (const inspect::ImageReport& report : result.reports) {
    texts.push_back(card_text(render::image_text(report, REPORTS)));
    maps.push_back(map_states(report.tally, false));
  }
  if (result.together) {
    texts.push_back(card_text(render::together_text(*result.together, REPORTS)));
    maps.push_back(map_states(result.together->tally, true));
  }
  return {{"report", json::parse(render::inspection_json(result, REPORTS))},
          {"texts", texts},
          {"maps", maps},
          {"verdict", verdict_name(result.verdict)}};
}

// A fault's kind as the page tells it; none for a run that wrote its image.
json fault_name(const std::optional<core::Fault>& fault) {
  if (!fault) return nullptr;
  switch (fault->code) {
    case core::FaultCode::usage:
      return "usage";
    case core::FaultCode::cannot_open:
      return "cannot_open";
    case core::FaultCode::damaged:
      return "damaged";
    case core::FaultCode::refused:
      return "refused";
    case core::FaultCode::exists:
      return "exists";
    case core::FaultCode::cancelled:
      return "cancelled";
    case core::FaultCode::failed:
    case core::FaultCode::out_of_memory:
      break;
  }
  return "failed";
}

// What a run that makes an image shows: what the program prints on its
// standard output and error, and its fault. A core that ran out of memory
// is not asked again: the page starts another.
json made(std::string out, std::string err, const std::optional<core::Fault>& fault) {
  if (fault && fault->code == core::FaultCode::out_of_memory) throw std::bad_alloc();
  return {{"out", std::move(out)}, {"err", std::move(err)}, {"fault", fault_name(fault)}};
}

// The form's choices, as zdkpick's options give them; the words of a track
// list that is not one, as zdkpick tells them, where it is not.
std::optional<std::string> read_choice(const json& request, pick::Choice& choice) {
  if (!request.at("side").is_null()) choice.side = request.at("side").get<unsigned>();
  const std::string tracks = request.at("tracks");
  if (!tracks.empty()) {
    const std::optional<pick::TrackSet> set = pick::parse_track_list(tracks);
    if (!set) return "zdkpick: invalid value '" + printable(tracks) + "' for --tracks\n";
    choice.tracks = *set;
  }
  if (request.at("prefer") == "first") choice.prefer = pick::Prefer::first;
  if (request.at("order") == "track") choice.order = pick::Order::track;
  if (request.at("order") == "side") choice.order = pick::Order::side;
  choice.all = request.at("all");
  choice.drop_damaged = request.at("drop_damaged");
  return std::nullopt;
}

// {"sources": [...], "destination": NAME, and the form's choices}: zdkpick's
// report and message.
json pick(const json& request) {
  core::PickOptions options;
  if (std::optional<std::string> usage = read_choice(request, options.choice)) {
    return made("", *usage, core::Fault{.code = core::FaultCode::usage});
  }
  options.pack = request.at("pack");
  // The in-memory file system has no hard links, by which zdkpick names
  // DEST only where nothing has the name; none has.
  options.force = true;
  const std::vector<std::string> sources = request.at("sources");
  const std::string destination = request.at("destination");
  const core::PickResult result = core::pick_image(sources, destination, options);
  std::string err;
  // The names in it escaped, as zdkpick's report shows them.
  if (result.fault) err = "zdkpick: " + printable(result.fault->message) + "\n";
  return made(render::pick_text(result, {}), err, result.fault);
}

// {"sources": [...], "destination": NAME}: what zdkmerge -b prints.
json merge(const json& request) {
  const std::vector<std::string> names = request.at("sources");
  const std::string destination = request.at("destination");
  std::vector<const char*> sources;
  sources.reserve(names.size());
  for (const std::string& name : names) sources.push_back(name.c_str());
  std::string out = ZDK_MERGE_BANNER(ZDKMERGE_VERSION);
  render::MergeLines lines([&out](const std::string& line) { out += line; }, false, false);
  const core::MergeResult result = core::merge(sources, destination.c_str(), {}, lines);
  std::string err;
  if (result.fault) err = result.fault->message + "\n";
  return made(std::move(out), std::move(err), result.fault);
}

// The answer in memory of the C library's, which the page frees; null where
// there is none for it.
char* answer(const json& value) {
  const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// What the operation answers, or {"failed": WHY} where it could not run:
// memory ran out, or the request is not one the page makes.
template <typename Operation>
char* operate(const char* request, Operation operation) {
  try {
    return answer(operation(json::parse(request)));
  } catch (const std::bad_alloc&) {
    return answer({{"failed", "not enough memory"}});
  } catch (const std::exception& error) {
    return answer({{"failed", error.what()}});
  }
}

}  // namespace
}  // namespace zdk::view

extern "C" char* zdkview_inspect(const char* request) {
  return zdk::view::operate(request, zdk::view::inspect);
}
extern "C" char* zdkview_pick(const char* request) {
  return zdk::view::operate(request, zdk::view::pick);
}
extern "C" char* zdkview_merge(const char* request) {
  return zdk::view::operate(request, zdk::view::merge);
}

// For the benchmark page: MB/s of decoded output for one shape of packed data.
extern "C" double zdkview_decode_rate(int shape) { return zdk::view::decode_rate(shape); }
