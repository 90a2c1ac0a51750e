#include "render/merge_text.h"

#include <cstdint>
#include <cstdio>

namespace zdk::render {
namespace {

// "Side 0: 0 - 39  Side 1: 0 - 39  Total tracks: 80", sides without
// records left out.
std::string tally_text(const TrackStats& stats) {
  std::string text;
  for (unsigned side = 0; side < SIDES; ++side) {
    if (stats.side_tracks[side] == 0) continue;
    text += "Side " + std::to_string(side) + ": " + std::to_string(stats.lowest_track[side]) +
            " - " + std::to_string(stats.highest_track[side]) + "  ";
  }
  return text + "Total tracks: " + std::to_string(stats.total_tracks) + "\n";
}

std::string quoted(std::string_view shown_name) {
  std::string text = "'";
  text += shown_name;
  return text + "' ";
}

}  // namespace

std::string merge_banner(std::string_view version) {
  std::string text = "Varno ZDK merger ";
  text += version;
  return text + "\n\n";
}

std::string reading_sources_line() { return "Reading source images ...\n"; }

std::string reading_file_line(std::string_view shown_name) {
  std::string text = "Reading file:'";
  text += shown_name;
  return text + "'\n";
}

std::string record_line(const TrackRecordHeader& stored) {
  char line[96];
  std::snprintf(line, sizeof line, "Track %2d, side: %d, sectors: %2d, size: %ld\n",
                static_cast<int>(stored.track_number()), static_cast<int>(stored.side()),
                static_cast<int>(stored.sector_count),
                static_cast<long>(static_cast<std::int32_t>(stored.record_size)));
  return line;
}

std::string source_line(std::string_view shown_name, const TrackStats& copied) {
  return "Source: " + quoted(shown_name) + tally_text(copied);
}

std::string destination_line(std::string_view shown_name, const TrackStats& written) {
  return "Destination: " + quoted(shown_name) + tally_text(written);
}

}  // namespace zdk::render
