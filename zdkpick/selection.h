#pragma once

// Which copy of each track a clean image keeps, from several reads of a disk:
// the tracks and side chosen, one copy of each (the last read, or the first),
// an undamaged copy always before a damaged one, in the order asked for.
// Decides only: it reads and writes nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "image/image_format.h"

namespace zdk::pick {

using TrackSet = std::array<bool, TRACKS_PER_SIDE>;

enum class Prefer { last, first };

enum class Order {
  read,   // each track where its first copy was read
  track,  // by track number, side 0 before side 1 of each
  side,   // all of side 0 by track number, then side 1
};

struct Choice {
  std::optional<unsigned> side;  // none: both
  TrackSet tracks = all_tracks();
  Prefer prefer = Prefer::last;
  bool all = false;           // every undamaged copy, in read order
  bool drop_damaged = false;  // a track with no undamaged copy is left out
  Order order = Order::read;

  static TrackSet all_tracks() {
    TrackSet every;
    every.fill(true);
    return every;
  }
};

// One record as it was read, in read order: source after source, record
// after record. There is one for every record of every source, so it is kept
// to the bytes it needs.
struct Copy {
  std::uint8_t side = 0;
  std::uint8_t track = 0;
  bool damaged = false;
};

// What became of a copy.
enum class Fate : std::uint8_t {
  kept,
  not_chosen,  // its side or track was not asked for
  damaged,     // left out for its damage
  other_copy,  // another copy of its track was kept
};

struct Track {
  unsigned side = 0;
  unsigned track = 0;
  bool operator==(const Track&) const = default;
};

// The track that a record holds.
inline Track track_of(const TrackRecordHeader& header) {
  return {header.side(), header.track_number()};
}

struct Selection {
  std::vector<std::size_t> kept;  // indices of the copies kept, in the order written
  std::vector<Fate> fates;        // one for each copy
  // Of each chosen track that has an undamaged copy: the copy kept, the
  // first of them where all are.
  std::array<std::array<std::optional<std::size_t>, TRACKS_PER_SIDE>, SIDES> kept_of_track;
  // Chosen tracks whose every copy is damaged: left out with drop_damaged,
  // else the reason to stop. In the order of their first copy.
  std::vector<Track> lost;

  // For a copy left out for its damage or for another copy: the copy kept
  // in its place, if there is one; else the copy itself. `track` is the
  // copy's.
  std::size_t kept_instead(std::size_t copy, const Track& track) const {
    if (fates[copy] != Fate::damaged && fates[copy] != Fate::other_copy) return copy;
    return kept_of_track[track.side][track.track].value_or(copy);
  }
};

Selection select(std::span<const Copy> copies, const Choice& choice);

// "0-39,41": track numbers and ranges of them, 0 to 127, separated by commas.
// None for anything else, an empty list, or a range that runs backwards.
std::optional<TrackSet> parse_track_list(std::string_view text);

}  // namespace zdk::pick
