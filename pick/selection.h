#pragma once

// Which copy of each track a clean image keeps, from several reads of a disk:
// the tracks and side chosen, one copy of each (the last read, or the first),
// an undamaged copy always before a damaged one, in the order asked for.
// Decides only: it reads and writes nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// One record of a source as it was read: where it is and what it holds.
struct SourceRecord {
  std::uint64_t offset = 0;
  TrackRecordHeader header;  // as the source stores it
  std::uint32_t source = 0;
  std::uint32_t index = 0;  // in its source: salvage takes any number
};
static_assert(sizeof(SourceRecord) == 32);

// A record and its place in read order: source after source, record after
// record.
struct NumberedRecord {
  std::size_t number = 0;
  SourceRecord record;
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

template <typename T>
using PerTrack = std::array<std::array<T, TRACKS_PER_SIDE>, SIDES>;

struct Selection {
  Choice choice;
  std::size_t records_read = 0;
  // The copies kept, in the order written; with all, no more than one past
  // what an image can count, as more are refused.
  std::vector<NumberedRecord> kept;
  std::size_t kept_count = 0;
  // Of each chosen track that has an undamaged copy: the copy kept, the
  // first of them where all are.
  PerTrack<std::optional<NumberedRecord>> kept_of_track;
  // Whether a chosen track has an undamaged copy left out for the kept one.
  PerTrack<bool> has_other_copies{};
  // Chosen tracks whose every copy is damaged: left out with drop_damaged,
  // else the reason to stop. In the order of their first copy.
  std::vector<Track> lost;

  Fate fate(std::size_t number, const TrackRecordHeader& header, bool damaged) const;
  // For a copy left out for its damage or for another copy: the copy kept
  // in its place, if there is one.
  const NumberedRecord* kept_instead(std::size_t number, const TrackRecordHeader& header,
                                     bool damaged) const;
};

// Chooses among the copies as they are read, keeping what the choice needs
// of each track, not of each copy: any number of copies takes no more
// memory than a few.
class Chooser {
 public:
  explicit Chooser(const Choice& choice) : choice_(choice) {}

  // The next record in read order.
  void add(const NumberedRecord& copy, bool damaged);
  Selection finish() const;

 private:
  struct TrackCopies {
    bool read = false;
    std::optional<NumberedRecord> first_sound;
    std::optional<NumberedRecord> last_sound;
  };

  Choice choice_;
  std::size_t records_read_ = 0;
  PerTrack<TrackCopies> tracks_{};
  std::vector<Track> in_read_order_;
  std::vector<NumberedRecord> all_kept_;  // with all
  std::size_t all_kept_count_ = 0;
};

// "0-39,41": track numbers and ranges of them, 0 to 127, separated by commas.
// None for anything else, an empty list, or a range that runs backwards.
std::optional<TrackSet> parse_track_list(std::string_view text);

}  // namespace zdk::pick
