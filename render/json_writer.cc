// The report as one JSON document, or as one JSON line an image. Each image is
// written as soon as it has been inspected, so that memory stays the same
// whatever the number of images: the library builds and writes every value,
// and only the punctuation of the outer object is written here.

#include <nlohmann/json.hpp>

#include "platform/output.h"
#include "render/record_json.h"
#include "render/report_writer.h"
#include "render/side_json.h"

namespace zdk::render {
namespace {

using inspect::ImageReport;
using inspect::TrackTally;
using json = nlohmann::ordered_json;

// An empty optional becomes null, so its key stays in the document; a zero that is present stays
// 0.
template <typename T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// With the copies known, whether they are the same and where each is.
json duplicate_json(const inspect::Duplicate& duplicate, std::optional<unsigned> image) {
  json entry = {{"track", duplicate.track}, {"records", duplicate.records}};
  if (!duplicate.identical) return entry;
  entry["identical"] = *duplicate.identical;
  json copies = json::array();
  for (const inspect::CopyPlace& place : duplicate.copies) {
    // A given image number overrides the place's own: with 2 given, a copy whose place says image
    // 0 is written as image 2. Without one, as for the images together, the place's number stands,
    // since the copies may then lie in different images.
    copies.push_back({{"image", image.value_or(place.image)}, {"record", place.record}});
  }
  entry["copies"] = copies;
  return entry;
}

// The image number goes no further than the copies of the duplicates; the other values come
// straight from the summary.
json side_json(const inspect::SideSummary& summary, std::optional<unsigned> image) {
  json duplicates = json::array();
  for (const inspect::Duplicate& duplicate : summary.duplicates) {
    duplicates.push_back(duplicate_json(duplicate, image));
  }
  return {{"side", summary.side},
          {"records", summary.records},
          {"lowest", or_null(summary.lowest)},
          {"highest", or_null(summary.highest)},
          {"missing", summary.missing},
          {"duplicates", duplicates},
          {"damaged_tracks", summary.damaged_tracks}};
}

// The sides of the images together, with the tracks whose damaged copy a
// sound one beside it makes good: their map marks those apart.
json together_sides_json(const TrackTally& tally, unsigned expected_tracks) {
  json sides = json::array();
  for (unsigned side = 0; side < SIDES; ++side) {
    const inspect::SideSummary summary = inspect::summarize_side(tally, side, expected_tracks);
    json entry = side_json(summary, std::nullopt);
    // An ordered_json keeps its keys in the order they were added, so this one follows all those
    // of side_json.
    entry["recoverable_tracks"] = summary.recoverable_tracks;
    sides.push_back(entry);
  }
  return sides;
}

// "89abcdef"
json crc_json(const std::optional<std::uint32_t>& crc) {
  if (!crc) return nullptr;
  // Eight digits and the closing zero fill the array exactly. Leading zeros are kept, so 0x1f
  // becomes "0000001f".
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(*crc));
  // The digits are copied into a JSON string, so nothing refers to the local array after the
  // return.
  return digits;
}

json record_json(const inspect::RecordReport& record) {
  json entry = {{"index", record.index}, {"offset", record.offset}};
  // The place of this call matters: keys it adds to the entry stand after the offset and before
  // unpacked_size.
  append_record_header(entry, record.header);
  entry["unpacked_size"] = or_null(record.unpacked_size);
  entry["crc32"] = crc_json(record.crc32);
  entry["problem"] = record.problem ? json(record.problem->text()) : json(nullptr);
  return entry;
}

// The same keys are written for any report, even one without a header: the four header values are
// then null, while records and notes without entries are empty arrays. The image number is not a
// key of its own; it serves to place the copies of duplicates.
json image_json(const ImageReport& report, unsigned expected_tracks, unsigned image) {
  const std::optional<ImageHeader>& header = report.header;
  json records = json::array();
  for (const inspect::RecordReport& record : report.records) records.push_back(record_json(record));
  json notes = json::array();
  for (const inspect::Note& note : report.notes) notes.push_back(note.text);
  // Stays null for a report without damage; otherwise the assignment below replaces it with an
  // object.
  json damage = nullptr;
  if (report.damage) {
    damage = {{"offset", report.damage->offset},
              {"record", or_null(report.damage->record)},
              {"text", report.damage->text}};
  }
  return {{"path", report.path},
          {"size", or_null(report.size)},
          {"readable", report.readable},
          {"version", header ? json(header->version) : json(nullptr)},
          {"variant", header ? json(header->variant) : json(nullptr)},
          {"profile", header ? json(header->profile) : json(nullptr)},
          {"track_count", header ? json(header->track_count) : json(nullptr)},
          {"plain_records", report.plain_records()},
          {"records", records},
          {"sides", sides_json(report.tally, expected_tracks, image)},
          {"trailing_bytes", or_null(report.trailing_bytes)},
          {"damage", damage},
          {"damaged", report.damaged},
          {"mergeable", report.mergeable()},
          {"notes", notes}};
}

json summary_json(const inspect::CollectionSummary& summary) {
  return {{"images", summary.images},   {"sound", summary.sound},
          {"damaged", summary.damaged}, {"unreadable", summary.unreadable},
          {"refused", summary.refused}, {"tracks_to_reread", summary.tracks_to_reread}};
}

// Writes the outer object in pieces, with images_ and closed_images_ telling which punctuation is
// due. The calls to image come first, then at most one of together or summary, which closes the
// array and adds its own key, and finish comes last. Two images and a summary give {"images": [A,
// B], "summary": S} and a line break.
class JsonWriter : public ReportWriter {
 public:
  JsonWriter(platform::Output out, const RenderOptions& options) : out_(out), options_(options) {}

  void image(const ImageReport& report) override {
    // The count is read here before the next line raises it: the first image opens the array and
    // gets number 0, the second follows a comma and gets number 1.
    put(images_ == 0 ? "{\"images\": [" : ", ");
    put(json_text(image_json(report, options_.expected_tracks, images_++)));
  }

  // Closes the array without opening it, so at least one image must have been written before.
  void together(const inspect::TogetherReport& report) override {
    const bool pick = inspect::pick_makes_whole(report, options_.expected_tracks);
    const json together = {{"mergeable", report.mergeable()},
                           {"reason", or_null(report.refusal)},
                           {"records", report.records},
                           {"sides", together_sides_json(report.tally, options_.expected_tracks)},
                           {"next", pick ? json(inspect::pick_command(report)) : json(nullptr)}};
    put("], \"together\": " + json_text(together));
    closed_images_ = true;
  }

  void summary(const inspect::CollectionSummary& summary) override {
    // A run that wrote no image has not opened the array yet; this makes it {"images": [],
    // "summary": ...}.
    if (images_ == 0) put("{\"images\": [");
    put("], \"summary\": " + json_text(summary_json(summary)));
    closed_images_ = true;
  }

  int finish() override {
    // With neither images nor an ending the document is {"images": []}. The second condition keeps
    // the array from being opened again after a summary without images; in that case just the
    // outer brace is still due.
    if (images_ == 0 && !closed_images_) put("{\"images\": [");
    put(closed_images_ ? "}\n" : "]}\n");
    return out_.finish();
  }

 private:
  void put(const std::string& text) { out_.put(text); }

  platform::Output out_;
  RenderOptions options_;
  unsigned images_ = 0;
  bool closed_images_ = false;
};

// Each line is passed on at once, for a reader that takes it as it comes.
class JsonLinesWriter : public ReportWriter {
 public:
  JsonLinesWriter(platform::Output out, const RenderOptions& options)
      : out_(out), options_(options) {}

  void image(const ImageReport& report) override {
    // The count serves only to number the images here, from 0, as no punctuation depends on it.
    line(json_text(image_json(report, options_.expected_tracks, images_++)));
  }

  // Never called: every image is judged on its own.
  void together(const inspect::TogetherReport& /*report*/) override {}

  void summary(const inspect::CollectionSummary& summary) override {
    // The double braces make an object with the single key "summary", which tells this line from
    // an image's, whose keys start with "path".
    line(json_text(json{{"summary", summary_json(summary)}}));
  }

  // Nothing is left to close, since each line is a whole JSON value.
  int finish() override { return out_.finish(); }

 private:
  void line(const std::string& text) {
    out_.put(text + "\n");
    out_.flush();
  }

  platform::Output out_;
  RenderOptions options_;
  unsigned images_ = 0;
};

}  // namespace

// Each side gets an entry, with or without records, so the index in the array is the side's
// number.
json sides_json(const TrackTally& tally, unsigned expected_tracks, std::optional<unsigned> image) {
  json sides = json::array();
  for (unsigned side = 0; side < SIDES; ++side) {
    sides.push_back(side_json(inspect::summarize_side(tally, side, expected_tracks), image));
  }
  return sides;
}

std::unique_ptr<ReportWriter> json_writer(std::FILE* out, const RenderOptions& options) {
  return std::make_unique<JsonWriter>(platform::Output(out), options);
}

// The same writer as for a file, so the bytes are the same too. The text goes into the caller's
// string, which must live as long as the writer is used.
std::unique_ptr<ReportWriter> json_writer(std::string& out, const RenderOptions& options) {
  return std::make_unique<JsonWriter>(platform::Output(out), options);
}

std::unique_ptr<ReportWriter> json_lines_writer(std::FILE* out, const RenderOptions& options) {
  return std::make_unique<JsonLinesWriter>(platform::Output(out), options);
}

}  // namespace zdk::render
