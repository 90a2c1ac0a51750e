// The report as one line an image, in the manner of file(1): whether it is
// sound, damaged (and where first) or cannot be merged; then, for several
// images, one line for them together.

#include <string>

#include "platform/names.h"
#include "platform/output.h"
#include "render/report_writer.h"
#include "render/track_text.h"

namespace zdk::render {
namespace {

using inspect::ImageReport;

// ", side 0 0-79, side 1 0-79": the tracks that each side holds.
std::string side_ranges(const inspect::TrackTally& tally) {
  std::string text;
  for (unsigned side = 0; side < SIDES; ++side) {
    const std::optional<unsigned> lowest = tally.lowest(side);
    if (!lowest) continue;
    const unsigned highest = *tally.highest(side);
    // Appended piece by piece: GCC 12 at -O3 takes a chain of + that begins
    // with a literal for an overlapping copy (-Wrestrict).
    text += ", side ";
    text += std::to_string(side);
    text += ' ';
    text += std::to_string(*lowest);
    if (highest != *lowest) {
      text += '-';
      text += std::to_string(highest);
    }
  }
  return text;
}

// The first thing wrong: the first record with a problem, else what
// stopped the reading. A packed record's problem is told by the decoder's
// reason alone.
std::string first_damage(const ImageReport& report) {
  for (const inspect::RecordReport& record : report.records) {
    if (!record.problem) continue;
    return inspect::record_place(report, record.offset, record.index) + ": " +
           record.problem->cause();
  }
  if (!report.damage) return "unknown damage";
  if (!report.damage->record) return report.damage->text;
  return inspect::record_place(report, report.damage->offset, report.damage->record) + ": " +
         report.damage->text;
}

std::string image_line(const ImageReport& report) {
  const std::string name = printable(report.path) + ": ";
  if (!report.readable && !report.header && report.damage) return name + report.damage->text;
  if (report.damaged) return name + "damaged: " + first_damage(report);
  if (report.unmergeable) {
    return name + "cannot be merged: " + *report.unmergeable + unchecked_plain_records(report);
  }
  return name + "sound, " +
         plural(static_cast<unsigned>(report.records.size()), "record", "records") +
         side_ranges(report.tally) + unchecked_plain_records(report);
}

class ShortWriter : public ReportWriter {
 public:
  explicit ShortWriter(std::FILE* out) : out_(out) {}

  void image(const ImageReport& report) override { out_.put(image_line(report) + "\n"); }

  void together(const inspect::TogetherReport& report) override {
    std::string line = "all " + std::to_string(report.images) + " images together: ";
    if (report.refusal) {
      line += "zdkmerge would refuse them: " + printable(*report.refusal);
    } else {
      line += "zdkmerge would merge them, " + plural(report.records, "record", "records") +
              side_ranges(report.tally);
    }
    out_.put(line + "\n");
  }

  void summary(const inspect::CollectionSummary& summary) override {
    out_.put(summary_line(summary) + "\n");
  }

  int finish() override { return out_.finish(); }

 private:
  platform::Output out_;
};

}  // namespace

std::unique_ptr<ReportWriter> short_writer(std::FILE* out, const RenderOptions& /*options*/) {
  return std::make_unique<ShortWriter>(out);
}

}  // namespace zdk::render
