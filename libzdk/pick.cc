// zdk_pick_report and zdk_pick: zdkpick's engine run by the core, its report
// read through the accessors or as the document zdkpick -j prints.

#include "core/pick.h"

#include <algorithm>
#include <array>

#include "libzdk/guard.h"
#include "libzdk/report.h"
#include "libzdk/runs.h"
#include "render/pick_report.h"

namespace zdk::lib {
namespace {

// A source as the run read it, by its own tally.
Section source_part(const pick::Source& source) {
  // The flags are kept by side and track, so the search is nested: one damaged track on either
  // side marks the source.
  Section part;
  part.path = source.name;
  part.header = source.header;
  part.records = source.records;
  part.damaged = std::ranges::any_of(source.tally.damaged, [](const auto& side) {
    return std::ranges::find(side, true) != side.end();
  });
  // Being cut short is told apart from damaged tracks: a source that ends early with no track
  // flagged has a finding here while its damaged flag stays false.
  if (source.cut_short) part.damage = Finding{0, std::nullopt, *source.cut_short};
  part.sides = sides_of(source.tally);
  part.tally = source.tally;
  return part;
}

// One section for each source, in the run's order. run_pick calls it before it moves the result
// away.
ReportPtr pick_report(const core::PickResult& result) {
  ReportPtr report = std::make_unique<zdk_report>();
  for (const pick::Source& source : result.sources.sources) {
    report->images.push_back(source_part(source));
  }
  // Without a result tally there is no section for the destination at all, so its absence tells
  // that nothing can be said of it.
  if (result.result) {
    Section written;
    written.path = result.destination;
    written.sides = sides_of(*result.result);
    // The sum needs the sides set just above: 40 records on side 0 and 38 on side 1 give 78.
    written.records = written.sides[0].records + written.sides[1].records;
    written.tally = result.result;
    report->written = std::move(written);
  }
  if (result.fault) {
    report->error = result.fault->message;
    report->file = result.fault->file;
  }
  return report;
}

// The choices in the order of the header's numbers for them.
constexpr std::array PREFERENCES = {pick::Prefer::last, pick::Prefer::first};
// The position is the number: 0 is read, 1 is track and 2 is side. Moving an entry would change
// what callers' numbers mean.
constexpr std::array ORDERS = {pick::Order::read, pick::Order::track, pick::Order::side};

// The number is tested before it is used as an index: with the three orders, 2 gives side, while 3
// and -1 give nothing.
template <typename T, std::size_t N>
std::optional<T> choice_of(int choice, const std::array<T, N>& choices) {
  if (choice < 0 || static_cast<std::size_t>(choice) >= N) return std::nullopt;
  return choices[static_cast<std::size_t>(choice)];
}

// zdkpick's options for the choices; false for one out of range. A list of
// tracks that zdkpick does not take is its usage error.
bool options_of(const zdk_pick_options& given, core::PickOptions& options) {
  const std::optional<pick::Prefer> prefer = choice_of(given.prefer, PREFERENCES);
  const std::optional<pick::Order> order = choice_of(given.order, ORDERS);
  // All the choices are checked before the first is stored, so a refusal leaves the options as
  // they were.
  if (!prefer || !order || (given.side != ZDK_BOTH_SIDES && given.side != 0 && given.side != 1)) {
    return false;
  }
  pick::Choice& choice = options.choice;
  // For both sides the field keeps its initial value; there is no side number to store.
  if (given.side != ZDK_BOTH_SIDES) choice.side = static_cast<unsigned>(given.side);
  choice.prefer = *prefer;
  choice.order = *order;
  choice.all = given.all != 0;
  choice.drop_damaged = given.drop_damaged != 0;
  options.salvage = given.salvage != 0;
  options.pack = given.pack != 0;
  options.dry_run = given.dry_run != 0;
  options.force = given.force != 0;
  options.keep_every_record = true;  // the document lists them all
  return true;
}

int run_pick(const char* const* sources, std::size_t count, const char* destination,
             const zdk_pick_options& given, zdk_progress progress, void* user, zdk_report** into) {
  core::PickOptions options;
  // The order of the checks settles which error wins: a side of 2 together with a bad track list
  // gives ZDK_EINVAL, as the list is not parsed yet.
  if (!options_of(given, options)) return ZDK_EINVAL;
  // Null means no list and leaves the choice of tracks at its default; any string, even an empty
  // one, goes to the parser.
  if (given.tracks != nullptr) {
    const std::optional<pick::TrackSet> tracks = pick::parse_track_list(given.tracks);
    if (!tracks) return ZDK_EUSAGE;
    options.choice.tracks = *tracks;
  }
  // Tested after the options, so a call with no sources and a choice out of range gives
  // ZDK_EINVAL.
  if (count == 0) return ZDK_EUSAGE;  // zdkpick's "no DEST given"
  const std::vector<std::string> names = names_of(sources, count);
  Callback<core::PickEvents> events(progress, user);
  core::PickResult result = core::pick_image(names, destination, options, events);
  // The status and the report come from the result before it is moved into keep_for_document.
  const int status = result.fault ? status_of(result.fault->code) : ZDK_OK;
  ReportPtr report = pick_report(result);
  keep_for_document(*report, std::move(result),
                    [](const core::PickResult& kept) { return render::pick_json(kept); });
  return give(std::move(report), status, into);
}

}  // namespace
}  // namespace zdk::lib

extern "C" {

int zdk_pick_options_init(zdk_pick_options* options) {
  if (options == nullptr) return ZDK_EINVAL;
  *options = zdk_pick_options{};
  // Zero would not do here, since options_of takes 0 as side 0 alone.
  options->side = ZDK_BOTH_SIDES;
  options->prefer = ZDK_PREFER_LAST;
  options->order = ZDK_ORDER_READ;
  return ZDK_OK;
}

int zdk_pick_report(const char* const* sources, size_t count, const char* destination,
                    const zdk_pick_options* options, zdk_progress progress, void* user,
                    zdk_report** report) {
  // Cleared before the checks, so that a refused call leaves no old pointer with the caller.
  if (report != nullptr) *report = nullptr;
  zdk_pick_options chosen;
  zdk_pick_options_init(&chosen);
  // Given options are taken whole, so a caller that sets a few fields has to start from
  // zdk_pick_options_init.
  if (options != nullptr) chosen = *options;
  if (report == nullptr || destination == nullptr || !zdk::lib::names_given(sources, count)) {
    return ZDK_EINVAL;
  }
  // The choices are captured by reference, which holds because they live until this call returns.
  return zdk::lib::guarded([&] {
    return zdk::lib::run_pick(sources, count, destination, chosen, progress, user, report);
  });
}

int zdk_pick(const char* const* sources, size_t count, const char* destination,
             const zdk_pick_options* options, char** json) {
  if (json != nullptr) *json = nullptr;
  if (json == nullptr) return ZDK_EINVAL;
  zdk_report* report = nullptr;
  // Null options are passed on as they are, for zdk_pick_report puts the defaults in their place.
  // It checks the names and the destination as well.
  const int status =
      zdk_pick_report(sources, count, destination, options, nullptr, nullptr, &report);
  return zdk::lib::document_of(status, report, json);
}

}  // extern "C"
