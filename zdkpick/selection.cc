#include "zdkpick/selection.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace zdk::pick {
namespace {

bool chosen(const Copy& copy, const Choice& choice) {
  return copy.track < TRACKS_PER_SIDE && (!choice.side || copy.side == *choice.side) &&
         choice.tracks[copy.track];
}

// What the choice needs of a track: whether a chosen copy of it was read,
// and its first and last undamaged ones. Kept by track, not by copy, so
// that choosing among any number of copies takes no memory for each.
struct TrackCopies {
  bool read = false;
  std::optional<std::size_t> first_sound;
  std::optional<std::size_t> last_sound;

  // The copy kept, or the first of those kept with all; none where every
  // copy is damaged.
  std::optional<std::size_t> kept(const Choice& choice) const {
    return choice.all || choice.prefer == Prefer::first ? first_sound : last_sound;
  }
};

// The chosen copies of each track, and the tracks in the order of their
// first copy.
struct Tracks {
  std::array<std::array<TrackCopies, TRACKS_PER_SIDE>, SIDES> copies{};
  std::vector<Track> in_read_order;

  TrackCopies& of(const Copy& copy) { return copies[copy.side & 1][copy.track]; }
  const TrackCopies& of(const Track& track) const { return copies[track.side][track.track]; }
};

Tracks group(std::span<const Copy> copies, const Choice& choice) {
  Tracks tracks;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const Copy& copy = copies[i];
    if (!chosen(copy, choice)) continue;
    TrackCopies& of_track = tracks.of(copy);
    if (!of_track.read) tracks.in_read_order.push_back({copy.side & 1u, copy.track});
    of_track.read = true;
    if (copy.damaged) continue;
    if (!of_track.first_sound) of_track.first_sound = i;
    of_track.last_sound = i;
  }
  return tracks;
}

// What became of each chosen copy, decided by its track: a damaged one is
// left out for its damage, an undamaged one kept or left out for the copy
// kept in its place; and that copy of each track.
void decide(std::span<const Copy> copies, Tracks& tracks, const Choice& choice,
            Selection& selection) {
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const Copy& copy = copies[i];
    if (!chosen(copy, choice)) continue;
    const std::optional<std::size_t> kept = tracks.of(copy).kept(choice);
    if (copy.damaged) {
      selection.fates[i] = Fate::damaged;
    } else {
      selection.fates[i] = choice.all || i == *kept ? Fate::kept : Fate::other_copy;
    }
  }
  for (unsigned side = 0; side < SIDES; ++side) {
    for (unsigned track = 0; track < TRACKS_PER_SIDE; ++track) {
      selection.kept_of_track[side][track] = tracks.copies[side][track].kept(choice);
    }
  }
}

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
  if (error != std::errc{} || end != text.data() + text.size() || value >= TRACKS_PER_SIDE) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Selection select(std::span<const Copy> copies, const Choice& choice) {
  Selection selection;
  selection.fates.assign(copies.size(), Fate::not_chosen);
  Tracks tracks = group(copies, choice);
  decide(copies, tracks, choice, selection);
  for (const Track& track : tracks.in_read_order) {
    if (!tracks.of(track).kept(choice)) selection.lost.push_back(track);
  }
  const std::vector<Track> ordered = in_order(tracks.in_read_order, choice.order);
  if (!choice.all) {
    for (const Track& track : ordered) {
      if (const std::optional<std::size_t> kept = tracks.of(track).kept(choice)) {
        selection.kept.push_back(*kept);
      }
    }
    return selection;
  }
  // Every copy kept, as they were read: what a merge of the sources writes;
  // in another order, each track's copies in the place of its track.
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (selection.fates[i] == Fate::kept) selection.kept.push_back(i);
  }
  if (choice.order == Order::read) return selection;
  std::array<std::array<std::size_t, TRACKS_PER_SIDE>, SIDES> place{};
  for (std::size_t rank = 0; rank < ordered.size(); ++rank) {
    place[ordered[rank].side][ordered[rank].track] = rank;
  }
  std::ranges::stable_sort(selection.kept, {}, [&](std::size_t i) {
    return place[copies[i].side & 1][copies[i].track];
  });
  return selection;
}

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
