// The report as text: for each image a first line, a line for each side, a
// track map, the records (with --list), the damage and notes, and a verdict;
// then the same for the images together.

#include <algorithm>
#include <string>
#include <vector>

#include "render/output.h"
#include "render/report_writer.h"
#include "render/track_text.h"

namespace zdk::render {
namespace {

using inspect::ImageReport;
using inspect::SideSummary;
using inspect::TogetherReport;
using inspect::TrackTally;

std::string plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "5-14, 30": runs of consecutive tracks as ranges.
std::string ranges(const std::vector<unsigned>& tracks) {
  std::string text;
  for (std::size_t i = 0; i < tracks.size();) {
    std::size_t last = i;
    while (last + 1 < tracks.size() && tracks[last + 1] == tracks[last] + 1) ++last;
    if (!text.empty()) text += ", ";
    text += std::to_string(tracks[i]);
    if (last > i) {
      text += '-';
      text += std::to_string(tracks[last]);
    }
    i = last + 1;
  }
  return text;
}

// "twice: 40; 3 times: 41, 42", by how often, however often that is.
std::string duplicates(const SideSummary& summary) {
  std::vector<unsigned> counts;
  for (const inspect::Duplicate& duplicate : summary.duplicates)
    counts.push_back(duplicate.records);
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  std::string text;
  for (const unsigned times : counts) {
    std::string tracks;
    for (const inspect::Duplicate& duplicate : summary.duplicates) {
      if (duplicate.records != times) continue;
      if (!tracks.empty()) tracks += ", ";
      tracks += std::to_string(duplicate.track);
    }
    if (tracks.empty()) continue;
    if (!text.empty()) text += "; ";
    text += (times == 2 ? std::string("twice") : std::to_string(times) + " times") + ": " + tracks;
  }
  return text;
}

std::string side_line(const SideSummary& summary) {
  std::string line = "  side " + std::to_string(summary.side) + ": ";
  if (summary.records == 0) {
    line += "no records";
  } else {
    line += plural(summary.records, "record", "records");
    line += *summary.lowest == *summary.highest ? ", track " + std::to_string(*summary.lowest)
                                                : ", tracks " + std::to_string(*summary.lowest) +
                                                      "-" + std::to_string(*summary.highest);
  }
  if (!summary.missing.empty()) line += "; missing " + ranges(summary.missing);
  const std::string twice = duplicates(summary);
  if (!twice.empty()) line += "; " + twice;
  return line + "\n";
}

char map_cell(const TrackTally& tally, unsigned side, unsigned track) {
  if (tally.damaged[side][track]) return '!';
  const unsigned count = tally.records[side][track];
  if (count == 0) return '.';
  if (count == 1) return '#';
  if (count < 10) return static_cast<char>('0' + count);
  return '+';
}

// A ruler of two rows (the tens at every tenth track, then the units) and a
// row for each side, one character a track.
std::string track_map(const TrackTally& tally, unsigned expected_tracks) {
  const unsigned width = inspect::map_width(tally, expected_tracks);
  if (width == 0) return "";
  const std::string margin = "          ";
  std::string tens = margin;
  std::string units = margin;
  for (unsigned track = 0; track < width; ++track) {
    if (track % 10 == 0 && tens.size() <= margin.size() + track) {
      tens.resize(margin.size() + track, ' ');
      tens += std::to_string(track / 10);
    }
    units += static_cast<char>('0' + track % 10);
  }
  std::string map = tens + "\n" + units + "\n";
  for (unsigned side = 0; side < 2; ++side) {
    map += "  side " + std::to_string(side) + "  ";
    for (unsigned track = 0; track < width; ++track) map += map_cell(tally, side, track);
    map += "\n";
  }
  return map;
}

std::string where(std::uint64_t offset, std::optional<unsigned> record) {
  std::string text = record ? "record " + std::to_string(*record) + " at " : std::string("at ");
  return text + "offset " + std::to_string(offset);
}

class TextWriter : public ReportWriter {
 public:
  TextWriter(std::FILE* out, const RenderOptions& options) : out_(out), options_(options) {}

  void image(const ImageReport& report) override {
    if (images_++ > 0) put("\n");
    put(first_line(report));
    sides_and_map(report.tally);
    if (options_.list && !report.records.empty()) list(report);
    for (const inspect::RecordReport& record : report.records) {
      if (record.problem && !(report.damage && report.damage->record == record.index)) {
        put("  problem: " + where(record.offset, record.index) + ": " + *record.problem + "\n");
      }
    }
    if (report.damage) {
      put("  damage: " + where(report.damage->offset, report.damage->record) + ": " +
          report.damage->text + "\n");
    }
    for (const inspect::Note& note : report.notes) {
      put("  note: " + where(note.offset, note.record) + ": " + note.text + "\n");
    }
    if (report.damaged) {
      put("  damaged: zdkmerge cannot merge it\n");
    } else if (report.unmergeable) {
      put("  cannot be merged: " + *report.unmergeable + "\n");
    } else {
      put("  sound: zdkmerge can merge it\n");
    }
  }

  void together(const TogetherReport& report) override {
    put("\nall " + std::to_string(report.images) +
        " images together, in this order: " + plural(report.records, "record", "records") + "\n");
    sides_and_map(report.tally);
    if (report.refusal) {
      put("  zdkmerge would refuse them: " + *report.refusal + "\n");
    } else {
      put("  zdkmerge would merge them\n");
    }
  }

  int finish() override { return out_.finish(); }

 private:
  static std::string first_line(const ImageReport& report) {
    std::string line = report.path + ":";
    if (report.header) {
      const unsigned packed = report.packed_records();
      const auto records = static_cast<unsigned>(report.records.size());
      line += " version " + std::to_string(report.header->version) + ", variant " +
              std::to_string(report.header->variant) + ", profile " +
              std::to_string(report.header->profile) + ", " +
              plural(report.header->track_count, "record", "records") + " (" +
              std::to_string(records - packed) + " plain, " + std::to_string(packed) + " packed),";
    }
    if (report.readable) {
      line += ' ';
      line += plural(report.size, "byte", "bytes");
    }
    return line + "\n";
  }

  void sides_and_map(const TrackTally& tally) {
    put(render::sides_and_map(tally, options_.expected_tracks));
  }

  void list(const ImageReport& report) {
    put("  record   offset  track  side  sectors   flags  stored  unpacked\n");
    for (const inspect::RecordReport& record : report.records) {
      char line[96];
      std::snprintf(line, sizeof line, "  %6u %8llu  %5u  %4u  %7u  0x%04X  %6u", record.index,
                    static_cast<unsigned long long>(record.offset), record.header.track_number(),
                    record.header.side(), record.header.sector_count, record.header.track_flags,
                    record.header.record_size);
      std::string text = line;
      if (record.unpacked_size) {
        std::snprintf(line, sizeof line, "  %8zu", *record.unpacked_size);
        text += line;
      } else if (record.problem) {
        text += "  " + *record.problem;
      }
      put(text + "\n");
    }
  }

  void put(const std::string& text) { out_.put(text); }

  Output out_;
  RenderOptions options_;
  unsigned images_ = 0;
};

}  // namespace

std::string sides_and_map(const TrackTally& tally, unsigned expected_tracks) {
  std::string text;
  for (unsigned side = 0; side < 2; ++side) {
    text += side_line(inspect::summarize_side(tally, side, expected_tracks));
  }
  return text + track_map(tally, expected_tracks);
}

std::unique_ptr<ReportWriter> text_writer(std::FILE* out, const RenderOptions& options) {
  return std::make_unique<TextWriter>(out, options);
}

}  // namespace zdk::render
