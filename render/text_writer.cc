// The report as text: for each image a first line, a line for each side, a
// track map, the records (with --list), the damage and notes, and a verdict;
// then the same for the images together.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/names.h"
#include "platform/output.h"
#include "render/report_writer.h"
#include "render/track_text.h"

namespace zdk::render {
namespace {

using inspect::ImageReport;
using inspect::TogetherReport;

// "  side 1 track 40: 2 copies, differ: a.zdk record 40, b.zdk record 0".
std::string copies_line(const TogetherReport& report, unsigned side,
                        const inspect::Duplicate& duplicate) {
  std::string line = "  side " + std::to_string(side) + " track " +
                     std::to_string(duplicate.track) + ": " + std::to_string(duplicate.records) +
                     " copies";
  if (duplicate.identical) line += *duplicate.identical ? ", identical" : ", differ";
  for (std::size_t i = 0; i < duplicate.copies.size(); ++i) {
    const inspect::CopyPlace& place = duplicate.copies[i];
    line += (i == 0 ? ": " : ", ") + printable(report.names[place.image]) + " record " +
            std::to_string(place.record);
  }
  return line + "\n";
}

// Whether `next` goes on the run of identical copies from `first` to `last`.
bool same_run(const inspect::Duplicate& first, const inspect::Duplicate& last,
              const inspect::Duplicate& next) {
  return next.identical == std::optional(true) && first.identical == std::optional(true) &&
         next.records == first.records && next.track == last.track + 1;
}

// A line for each track held more than once in the images together, in
// order; a run of neighbouring tracks whose copies are identical, as many of
// each, in one line: "  side 0 tracks 0-19: 2 copies each, identical".
std::string copies_lines(const TogetherReport& report) {
  std::string text;
  if (!report.tally.has_copies) return text;
  for (unsigned side = 0; side < SIDES; ++side) {
    const std::vector<inspect::Duplicate> duplicates =
        inspect::summarize_side(report.tally, side, 0).duplicates;
    for (std::size_t first = 0; first < duplicates.size();) {
      std::size_t last = first;
      while (last + 1 < duplicates.size() &&
             same_run(duplicates[first], duplicates[last], duplicates[last + 1])) {
        ++last;
      }
      if (last == first) {
        text += copies_line(report, side, duplicates[first]);
      } else {
        text += "  side " + std::to_string(side) + " tracks " +
                std::to_string(duplicates[first].track) + "-" +
                std::to_string(duplicates[last].track) + ": " +
                std::to_string(duplicates[first].records) + " copies each, identical\n";
      }
      first = last + 1;
    }
  }
  return text;
}

#ifdef _WIN32
constexpr bool ON_WINDOWS = true;
#else
constexpr bool ON_WINDOWS = false;
#endif

// A word of a command, as a shell would take it: as it is where no byte of
// it means anything to a shell, else in single quotes (a quote in it as
// '\''), or on Windows, whose names hold no double quote, in double ones.
std::string shell_word(const std::string& word) {
  const auto plain = [](char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return (value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z') ||
           (value >= '0' && value <= '9') || value >= 0x80 ||
           std::string_view("_./:@+,=-").find(byte) != std::string_view::npos ||
           (ON_WINDOWS && byte == '\\');
  };
  if (!word.empty() && std::ranges::all_of(word, plain)) return word;
  if (ON_WINDOWS) return '"' + word + '"';
  std::string quoted = "'";
  for (const char byte : word) {
    if (byte == '\'') {
      quoted += "'\\''";
    } else {
      quoted += byte;
    }
  }
  return quoted + "'";
}

// "  next: zdkpick a.zdk b.zdk DEST makes one whole image", each name shown
// as elsewhere and quoted where a shell needs it.
std::string next_line(const TogetherReport& report, unsigned expected_tracks) {
  if (!inspect::pick_makes_whole(report, expected_tracks)) return "";
  std::string line = "  next:";
  for (const std::string& word : inspect::pick_command(report)) {
    line += ' ';
    line += shell_word(printable(word));
  }
  return line + " makes one whole image\n";
}

// Damaged only by the records behind its count, which the merge leaves out.
bool leftover_only(const ImageReport& report) {
  return report.records_behind != 0 &&
         std::ranges::none_of(report.records, [](const inspect::RecordReport& record) {
           return record.problem.has_value();
         });
}

class TextWriter : public ReportWriter {
 public:
  TextWriter(platform::Output out, const RenderOptions& options)
      : out_(out), options_(options), layout_{options.width, options.expected_tracks} {}

  void image(const ImageReport& report) override {
    if (images_++ > 0) put("\n");
    put(first_line(report));
    put(sides_and_map(report.tally, layout_));
    put(reread_line(report.tally, layout_));
    if (options_.list && !report.records.empty()) list(report);
    for (const inspect::RecordReport& record : report.records) {
      if (record.problem && !(report.damage && report.damage->record == record.index)) {
        put("  problem: " + inspect::record_place(report, record.offset, record.index) + ": " +
            record.problem->text() + "\n");
      }
    }
    if (report.damage) {
      put("  damage: " +
          inspect::record_place(report, report.damage->offset, report.damage->record) + ": " +
          report.damage->text + "\n");
    }
    for (const inspect::Note& note : report.notes) {
      put("  note: " + inspect::record_place(report, note.offset, note.record) + ": " + note.text +
          "\n");
    }
    if (report.damaged && leftover_only(report)) {
      put("  damaged: zdkmerge would take only the records that its header counts\n");
    } else if (report.damaged) {
      put("  damaged: zdkmerge cannot merge it\n");
    } else if (report.unmergeable) {
      put("  cannot be merged: " + *report.unmergeable + unchecked_plain_records(report) + "\n");
    } else {
      put("  sound: zdkmerge can merge it" + unchecked_plain_records(report) + "\n");
    }
  }

  void together(const TogetherReport& report) override {
    put("\n");
    together_block(report);
  }

  // The images together, without the blank line in front.
  void together_block(const TogetherReport& report) {
    put("all " + std::to_string(report.images) +
        " images together, in this order: " + plural(report.records, "record", "records") + "\n");
    put(sides_and_map(report.tally, layout_, MapOf::images_together));
    put(reread_line(report.tally, layout_));
    put(copies_lines(report));
    if (report.refusal) {
      // It names an image as given, which the JSON keeps: escaped only here.
      put("  zdkmerge would refuse them: " + printable(*report.refusal) + "\n");
    } else {
      put("  zdkmerge would merge them\n");
    }
    put(next_line(report, options_.expected_tracks));
  }

  void summary(const inspect::CollectionSummary& summary) override {
    if (images_ > 0) put("\n");
    put(summary_line(summary) + "\n");
  }

  int finish() override { return out_.finish(); }

 private:
  static std::string first_line(const ImageReport& report) {
    std::string line = printable(report.path) + ":";
    if (report.header) {
      line += " version " + std::to_string(report.header->version) + ", variant " +
              std::to_string(report.header->variant) + ", profile " +
              std::to_string(report.header->profile) + ", " +
              plural(report.header->track_count, "record", "records") + " (" +
              std::to_string(report.plain_records()) + " plain, " +
              std::to_string(report.packed_records()) + " packed),";
    }
    if (report.readable && report.size) {
      line += ' ';
      line += plural(*report.size, "byte", "bytes");
    }
    return line + "\n";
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
        text += "  " + record.problem->text();
      }
      put(text + "\n");
    }
  }

  void put(const std::string& text) { out_.put(text); }

  platform::Output out_;
  RenderOptions options_;
  TextLayout layout_;
  unsigned images_ = 0;
};

}  // namespace

std::unique_ptr<ReportWriter> text_writer(std::FILE* out, const RenderOptions& options) {
  return std::make_unique<TextWriter>(platform::Output(out), options);
}

std::unique_ptr<ReportWriter> text_writer(std::string& out, const RenderOptions& options) {
  return std::make_unique<TextWriter>(platform::Output(out), options);
}

std::string image_text(const ImageReport& report, const RenderOptions& options) {
  std::string text;
  TextWriter(platform::Output(text), options).image(report);
  return text;
}

std::string together_text(const TogetherReport& report, const RenderOptions& options) {
  std::string text;
  TextWriter(platform::Output(text), options).together_block(report);
  return text;
}

}  // namespace zdk::render
