// The parts of a report, made from what the inspector found, in zdkinfo's
// words: the verdicts and the next step are taken from zdkinfo's own text
// report of the part, so that they are its words and no second statement
// of them.

#include "libzdk/report.h"

#include <string_view>

#include "render/report_writer.h"
#include "render/track_text.h"

namespace zdk::lib {
namespace {

// Wide enough that no line of the text is folded.
constexpr unsigned UNFOLDED = 1U << 20;

Finding finding(std::uint64_t offset, std::optional<unsigned> record, const std::string& text) {
  return {offset, record, text};
}

// The line of the text that begins with `prefix`, without it and its line
// end; none where the text has no such line.
std::optional<std::string> line_after(std::string_view text, std::string_view prefix) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
    at = end + 1;
  }
  return std::nullopt;
}

// The first of the verdict lines that the text has: "  " and the verdict.
std::string verdict_in(std::string_view text, std::initializer_list<std::string_view> starts) {
  for (const std::string_view start : starts) {
    if (std::optional<std::string> rest = line_after(text, "  " + std::string(start))) {
      return std::string(start) + *rest;
    }
  }
  return "";
}

std::string reread_of(const inspect::TrackTally& tally, unsigned expected_tracks) {
  const std::string line = render::reread_line(tally, {UNFOLDED, expected_tracks});
  return line_after(line, "  re-read: ").value_or("");
}

}  // namespace

const std::string& document_of(const zdk_report& report) {
  std::call_once(report.json_made, [&] { report.json = report.make_json(); });
  return report.json;
}

const Section* section_of(const zdk_report* report, std::size_t image) {
  if (report == nullptr) return nullptr;
  if (image == ZDK_TOGETHER) return report->together ? &*report->together : nullptr;
  if (image == ZDK_WRITTEN) return report->written ? &*report->written : nullptr;
  return image < report->images.size() ? &report->images[image] : nullptr;
}

std::array<zdk_side, SIDES> sides_of(const inspect::TrackTally& tally) {
  std::array<zdk_side, SIDES> sides{};
  const auto or_none = [](std::optional<unsigned> track) {
    return track ? static_cast<int>(*track) : -1;
  };
  for (unsigned side = 0; side < SIDES; ++side) {
    sides[side] = {tally.side_records(side), or_none(tally.lowest(side)),
                   or_none(tally.highest(side))};
  }
  return sides;
}

Section image_part(const inspect::ImageReport& image, unsigned expected_tracks) {
  Section part;
  part.path = image.path;
  part.readable = image.readable;
  part.damaged = image.damaged;
  part.mergeable = image.mergeable();
  part.header = image.header;
  part.records = image.records.size();
  if (image.damage) {
    part.damage = finding(image.damage->offset, image.damage->record, image.damage->text);
  }
  for (const inspect::Note& note : image.notes) {
    part.notes.push_back(finding(note.offset, note.record, note.text));
  }
  part.sides = sides_of(image.tally);
  part.tally = image.tally;
  const std::string text = render::image_text(image, {false, expected_tracks, UNFOLDED});
  part.verdict = verdict_in(text, {"damaged: ", "cannot be merged: ", "sound: "});
  part.refusal = image.unmergeable;
  part.reread = reread_of(image.tally, expected_tracks);
  return part;
}

Section together_part(const inspect::TogetherReport& together, unsigned expected_tracks,
                      std::optional<std::string>& next) {
  Section part;
  part.mergeable = together.mergeable();
  part.records = together.records;
  part.sides = sides_of(together.tally);
  part.tally = together.tally;
  part.images_together = true;
  const std::string text = render::together_text(together, {false, expected_tracks, UNFOLDED});
  part.verdict = verdict_in(text, {"zdkmerge would refuse them", "zdkmerge would merge them"});
  part.refusal = together.refusal;
  part.reread = reread_of(together.tally, expected_tracks);
  next = line_after(text, "  next: ");
  return part;
}

}  // namespace zdk::lib
