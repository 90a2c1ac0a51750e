/*
 * Turns a tally of tracks into the lines that the writers share: a line for each side, a map, the
 * tracks to read again, and a few phrases and totals. sides_and_map() sums up each side, words it
 * with side_line() and folds it with wrapped(), then adds the map, which is folded by blocks of
 * columns instead. reread_line() takes the same summaries and the same folding. The functions only
 * build strings from their arguments and keep no state; writing them out is left to the caller.
 */
#include "render/track_text.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "inspect/track_state.h"

namespace zdk::render {
namespace {

using inspect::Duplicate;
using inspect::SideSummary;
using inspect::TrackTally;

// The margin in front of a map's rows: "  side 0  ".
constexpr std::size_t MAP_MARGIN = 10;

// Meant for counts of two or more: 2 gives "twice", 3 gives "3 times".
std::string times_text(unsigned times) {
  return times == 2 ? std::string("twice") : std::to_string(times) + " times";
}

// "twice: 40-41; 3 times: 42", by how often, and with the copies known
// "twice, identical: 40; twice, differ: 41".
std::string duplicates(const SideSummary& summary) {
  // Pairs of how often and whether identical, at first one for each repeated track. Counts 2, 3, 2
  // become 2, 2, 3 by the sort and 2, 3 by unique(), so each kind is worded once with all its
  // tracks.
  std::vector<std::pair<unsigned, std::optional<bool>>> kinds;
  for (const Duplicate& duplicate : summary.duplicates) {
    kinds.emplace_back(duplicate.records, duplicate.identical);
  }
  // By how often, and of as many copies the identical ones first.
  const auto rank = [](const std::pair<unsigned, std::optional<bool>>& kind) {
    // Identical ranks 0, differing 1 and unknown 2. Different kinds never share a rank, so equal
    // ones end up side by side, as unique() needs.
    return std::pair(kind.first, kind.second ? (*kind.second ? 0 : 1) : 2);
  };
  std::ranges::sort(kinds, {}, rank);
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  std::string text;
  for (const auto& [times, identical] : kinds) {
    std::vector<unsigned> tracks;
    for (const Duplicate& duplicate : summary.duplicates) {
      if (duplicate.records == times && duplicate.identical == identical) {
        tracks.push_back(duplicate.track);
      }
    }
    if (!text.empty()) text += "; ";
    text += times_text(times);
    if (identical) text += *identical ? ", identical" : ", differ";
    text += ": " + ranges(tracks);
  }
  return text;
}

std::string side_line(const SideSummary& summary) {
  std::string line = "  side " + std::to_string(summary.side) + ": ";
  // The range may be read only if there are records; without any, lowest and highest may be empty.
  if (summary.records == 0) {
    line += "no records";
  } else {
    line += plural(summary.records, "record", "records");
    line += *summary.lowest == *summary.highest ? ", track " + std::to_string(*summary.lowest)
                                                : ", tracks " + std::to_string(*summary.lowest) +
                                                      "-" + std::to_string(*summary.highest);
  }
  // Added for a side without records too, which can lack all its expected tracks. The "; " between
  // parts is also where wrapped() may fold the line.
  if (!summary.missing.empty()) line += "; missing " + ranges(summary.missing);
  const std::string twice = duplicates(summary);
  if (!twice.empty()) line += "; " + twice;
  return line;
}

// One character for each track, whatever its count, or the columns would no longer stand under the
// ruler. The state decides first; the count matters only for the three states that leave the
// switch.
char map_cell(const TrackTally& tally, unsigned side, unsigned track, MapOf map_of) {
  switch (inspect::track_state(tally, side, track, map_of == MapOf::images_together)) {
    case inspect::TrackState::missing:
      return '.';
    case inspect::TrackState::present:
      return '#';
    case inspect::TrackState::damaged:
      return '!';
    case inspect::TrackState::recoverable:
      return '*';
    case inspect::TrackState::identical:
    case inspect::TrackState::differ:
    case inspect::TrackState::many:
      break;
  }
  // Held more than once: how often.
  const unsigned count = tally.records[side][track];
  // 9 is the last count with a digit of its own; 10 and above become '+'.
  if (count < 10) return static_cast<char>('0' + count);
  return '+';
}

// The tracks from `first` up to `end`: a ruler of two rows (the tens at
// every tenth track, then the units) and a row for each side.
std::string map_block(const TrackTally& tally, unsigned first, unsigned end, MapOf map_of) {
  const std::string margin(MAP_MARGIN, ' ');
  std::string tens = margin;
  std::string units = margin;
  for (unsigned track = first; track < end; ++track) {
    const std::size_t column = margin.size() + (track - first);
    // The check ensures that resize() only pads and never cuts a label already written. In a block
    // from track 0, track 10 falls in column 20: the row is padded to 20 characters and gets a
    // "1".
    if (track % 10 == 0 && tens.size() <= column) {
      tens.resize(column, ' ');
      tens += std::to_string(track / 10);
    }
    units += static_cast<char>('0' + track % 10);
  }
  std::string map = tens + "\n" + units + "\n";
  for (unsigned side = 0; side < SIDES; ++side) {
    // This prefix must be exactly MAP_MARGIN characters long, as the ruler rows are indented by
    // that constant.
    map += "  side " + std::to_string(side) + "  ";
    for (unsigned track = first; track < end; ++track) map += map_cell(tally, side, track, map_of);
    map += "\n";
  }
  return map;
}

// The map, folded into blocks of whole tens of tracks that fit the width.
std::string track_map(const TrackTally& tally, const TextLayout& layout, MapOf map_of) {
  const unsigned tracks = inspect::map_width(tally, layout.expected_tracks);
  // A width within the margin gives no room, instead of wrapping around to a huge number.
  const unsigned room = layout.width > MAP_MARGIN ? layout.width - MAP_MARGIN : 0;
  // Whole tens, so each block starts under a label of the tens: width 80 leaves 70 columns, width
  // 75 leaves 65 and uses 60. The minimum of 10 keeps the loop moving, even if the rows then
  // exceed a very narrow width.
  const unsigned per_block = std::max(10u, room / 10 * 10);
  std::string map;
  // With no tracks the loop does not run and the map is empty, without a ruler.
  for (unsigned first = 0; first < tracks; first += per_block) {
    map += map_block(tally, first, std::min(tracks, first + per_block), map_of);
  }
  return map;
}

}  // namespace

// Later lines are indented by four spaces, and the result ends in a newline. A width of 0 leaves
// the line whole, since no break fits.
std::string wrapped(const std::string& line, unsigned width) {
  static const std::string INDENT = "    ";
  std::string text;
  std::size_t start = 0;
  std::size_t room = width;
  while (line.size() - start > room) {
    // The last break that fits: behind a semicolon and its space, or behind
    // a comma and its space in a list of tracks (not in "twice, identical").
    std::size_t cut = std::string::npos;
    // The bound on at + 2 keeps the look at the next character inside the line, and also leaves
    // text behind the cut. A piece counts up to and including its semicolon or comma, which must
    // fit the room.
    for (std::size_t at = start; at + 2 < line.size() && at + 1 - start <= room; ++at) {
      const bool in_list =
          line[at] == ',' && std::isdigit(static_cast<unsigned char>(line[at + 2]));
      if ((line[at] == ';' || in_list) && line[at + 1] == ' ') cut = at + 1;
    }
    // Nowhere to break: the rest goes out as one line, longer than the width.
    if (cut == std::string::npos) break;
    text += line.substr(start, cut - start) + "\n" + INDENT;
    // Skips the space at the cut, which the newline and indent replace.
    start = cut + 1;
    // The indent uses up part of the width; at least 1 is left so that the subtraction cannot wrap
    // around.
    room = width > INDENT.size() ? width - INDENT.size() : 1;
  }
  return text + line.substr(start) + "\n";
}

std::string sides_and_map(const TrackTally& tally, const TextLayout& layout, MapOf map_of) {
  std::string text;
  for (unsigned side = 0; side < SIDES; ++side) {
    text += wrapped(side_line(inspect::summarize_side(tally, side, layout.expected_tracks)),
                    layout.width);
  }
  return text + track_map(tally, layout, map_of);
}

// Empty, without even a newline, when no side has a track to read again, so callers can write the
// result unconditionally.
std::string reread_line(const TrackTally& tally, const TextLayout& layout) {
  std::string line;
  for (unsigned side = 0; side < SIDES; ++side) {
    const std::vector<unsigned> tracks =
        inspect::summarize_side(tally, side, layout.expected_tracks).to_reread();
    if (tracks.empty()) continue;
    // The first side that has tracks gets the heading, even if that is side 1; the "; " before a
    // later side gives wrapped() a place to fold.
    line += line.empty() ? "  re-read: " : "; ";
    line += "side " + std::to_string(side) + (tracks.size() == 1 ? " track " : " tracks ") +
            ranges(tracks);
  }
  return line.empty() ? line : wrapped(line, layout.width);
}

// Made to be appended to a verdict, hence the leading "; " and the empty string when there are no
// plain records. One gives "; 1 plain record carries no checksum".
std::string unchecked_plain_records(const inspect::ImageReport& report) {
  const unsigned plain = report.plain_records();
  if (plain == 0) return "";
  return "; " + plural(plain, "plain record carries", "plain records carry") + " no checksum";
}

// Has no newline at its end; the writers add it.
std::string summary_line(const inspect::CollectionSummary& summary) {
  return plural(summary.images, "image", "images") + ": " + std::to_string(summary.sound) +
         " sound, " + std::to_string(summary.damaged) + " damaged, " +
         std::to_string(summary.unreadable) + " cannot be read, " +
         std::to_string(summary.refused) + " zdkmerge would refuse; " +
         plural(summary.tracks_to_reread, "track", "tracks") + " to read again";
}

}  // namespace zdk::render
