/*
 * Decides which track records are kept when several sources hold copies of the same track.
 * Chooser::add takes the records in the order they are read and notes, per side and track, the
 * first and last sound copy; finish() turns these notes into a Selection. The Selection can then
 * be asked about each record again, by the number and damage state that add() was given.
 * parse_track_list supplies a set of tracks from text.
 */
#include "pick/selection.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace zdk::pick {
namespace {

// Without a side in the choice, both sides match.
bool chosen(const TrackRecordHeader& header, const Choice& choice) {
  return (!choice.side || header.side() == *choice.side) && choice.tracks[header.track_number()];
}

// Side 0 track 5 and side 1 track 2 show the difference: Order::track puts track 2 first, the
// remaining order side 0. No track occurs twice in the list, so an unstable sort is enough.
std::vector<Track> in_order(std::vector<Track> tracks, Order order) {
  if (order == Order::read) return tracks;
  std::sort(tracks.begin(), tracks.end(), [order](const Track& a, const Track& b) {
    return order == Order::track ? std::pair(a.track, a.side) < std::pair(b.track, b.side)
                                 : std::pair(a.side, a.track) < std::pair(b.side, b.track);
  });
  return tracks;
}

std::optional<unsigned> track_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "12x" is caught by the end check.
  // Empty text, a sign or an overflowing number sets the error.
  if (error != std::errc{} || end != text.data() + text.size() || value >= TRACKS_PER_SIDE) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Fate Selection::fate(std::size_t number, const TrackRecordHeader& header, bool damaged) const {
  if (!chosen(header, choice)) return Fate::not_chosen;
  if (damaged) return Fate::damaged;
  if (choice.all) return Fate::kept;
  const Track track = track_of(header);
  // Relies on the record having gone through add(): a chosen, sound copy guarantees that its track
  // has a kept one to dereference.
  return kept_of_track[track.side][track.track]->number == number ? Fate::kept : Fate::other_copy;
}

// Null for a record that is kept or not chosen, and for a damaged one whose track has no sound
// copy. The pointer refers into this Selection and lives no longer than it.
const NumberedRecord* Selection::kept_instead(std::size_t number, const TrackRecordHeader& header,
                                              bool damaged) const {
  const Fate what = fate(number, header, damaged);
  if (what != Fate::damaged && what != Fate::other_copy) return nullptr;
  const std::optional<NumberedRecord>& kept = kept_of_track[header.side()][header.track_number()];
  return kept ? &*kept : nullptr;
}

void Chooser::add(const NumberedRecord& copy, bool damaged) {
  ++records_read_;
  const TrackRecordHeader& header = copy.record.header;
  if (!chosen(header, choice_)) return;
  TrackCopies& track = tracks_[header.side()][header.track_number()];
  // Noted for a damaged copy too, so that finish() can report a track with no sound copy as lost.
  if (!track.read) in_read_order_.push_back(track_of(header));
  track.read = true;
  if (damaged) return;
  if (!track.first_sound) track.first_sound = copy;
  track.last_sound = copy;
  // Compares the count before raising it, so at most MAX_IMAGE_TRACKS + 1 copies are stored while
  // the count runs on; kept_count can therefore exceed the size of kept.
  if (choice_.all && all_kept_count_++ <= MAX_IMAGE_TRACKS) all_kept_.push_back(copy);
}

Selection Chooser::finish() const {
  Selection selection;
  selection.choice = choice_;
  selection.records_read = records_read_;
  const bool first = choice_.all || choice_.prefer == Prefer::first;
  for (unsigned side = 0; side < SIDES; ++side) {
    for (unsigned track = 0; track < TRACKS_PER_SIDE; ++track) {
      const TrackCopies& copies = tracks_[side][track];
      selection.kept_of_track[side][track] = first ? copies.first_sound : copies.last_sound;
      // Both sound copies are set together, so testing the first covers the last. Equal numbers
      // mean there was a single sound copy.
      selection.has_other_copies[side][track] =
          !choice_.all && copies.first_sound &&
          copies.first_sound->number != copies.last_sound->number;
    }
  }
  for (const Track& track : in_read_order_) {
    if (!selection.kept_of_track[track.side][track.track]) selection.lost.push_back(track);
  }
  const std::vector<Track> ordered = in_order(in_read_order_, choice_.order);
  if (!choice_.all) {
    for (const Track& track : ordered) {
      if (const std::optional<NumberedRecord>& kept =
              selection.kept_of_track[track.side][track.track]) {
        selection.kept.push_back(*kept);
      }
    }
    selection.kept_count = selection.kept.size();
    return selection;
  }
  // Every copy kept, as they were read: what a merge of the sources writes;
  // in another order, each track's copies in the place of its track.
  selection.kept = all_kept_;
  selection.kept_count = all_kept_count_;
  if (choice_.order == Order::read) return selection;
  // Every copy in kept has its track among the ordered ones, so each place looked up below has
  // been set.
  PerTrack<std::size_t> place{};
  for (std::size_t rank = 0; rank < ordered.size(); ++rank) {
    place[ordered[rank].side][ordered[rank].track] = rank;
  }
  // Stable, so that copies of one track stay in the order they were read.
  std::ranges::stable_sort(selection.kept, {}, [&](const NumberedRecord& copy) {
    return place[copy.record.header.side()][copy.record.header.track_number()];
  });
  return selection;
}

// "0-2,5" gives tracks 0, 1, 2 and 5. Overlapping items are allowed, but one bad item refuses the
// whole list: "5-3", "1-2-3", or the empty item after the comma in "3,".
std::optional<TrackSet> parse_track_list(std::string_view text) {
  TrackSet tracks{};
  if (text.empty()) return std::nullopt;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find('-');
    const std::optional<unsigned> first = track_number(item.substr(0, dash));
    const std::optional<unsigned> last =
        dash == std::string_view::npos ? first : track_number(item.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    for (unsigned track = *first; track <= *last; ++track) tracks[track] = true;
    if (comma == std::string_view::npos) return tracks;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace zdk::pick
