/*
 * Turns the steps of a merge into lines of text and passes each finished line to put_. Sources and
 * the destination end in the same tally, while the lines for a file being started and for a single
 * record appear only when verbose_ is set. File names pass through shown, so that they are all
 * written by one rule.
 */
#include "render/merge_text.h"

#include <cstdint>
#include <cstdio>

#include "platform/names.h"

namespace zdk::render {
namespace {

// "Side 0: 0 - 39  Side 1: 0 - 39  Total tracks: 80", a side without
// records left out.
std::string tally_text(const TrackStats& stats) {
  std::string text;
  for (unsigned side = 0; side < SIDES; ++side) {
    if (stats.side_tracks[side] == 0) continue;
    text += "Side " + std::to_string(side) + ": " + std::to_string(stats.lowest_track[side]) +
            " - " + std::to_string(stats.highest_track[side]) + "  ";
  }
  // The total follows even when no side was listed.
  return text + "Total tracks: " + std::to_string(stats.total_tracks) + "\n";
}

// The size as read, a signed number, before it is checked.
std::string record_line(const TrackRecordHeader& stored) {
  // The fixed text takes 34 characters and each of the four numbers at most 11, so 78 and the
  // closing zero fit.
  char line[96];
  std::snprintf(line, sizeof line, "Track %2d, side: %d, sectors: %2d, size: %ld\n",
                static_cast<int>(stored.track_number()), static_cast<int>(stored.side()),
                static_cast<int>(stored.sector_count),
                static_cast<long>(static_cast<std::int32_t>(stored.record_size)));
  return line;
}

}  // namespace

void MergeLines::destination_made(std::string_view /*destination*/) {
  put_("Reading source images ...\n");
}

void MergeLines::source_started(std::string_view source) {
  if (verbose_) put_("Reading file:'" + shown(source) + "'\n");
}

void MergeLines::record_read(const TrackRecordHeader& stored) {
  if (verbose_) put_(record_line(stored));
}

void MergeLines::source_done(std::string_view source, const TrackStats& copied) {
  put_("Source: '" + shown(source) + "' " + tally_text(copied));
}

void MergeLines::destination_done(std::string_view destination, const TrackStats& written) {
  put_("Destination: '" + shown(destination) + "' " + tally_text(written));
}

std::string MergeLines::shown(std::string_view name) const {
  return shown_name(name, names_on_terminal_);
}

}  // namespace zdk::render
