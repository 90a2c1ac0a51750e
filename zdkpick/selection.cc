#include "zdkpick/selection.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace zdk::pick {
namespace {

bool chosen(const Copy& copy, const Choice& choice) {
  return copy.track < TRACKS_PER_SIDE && (!choice.side || copy.side == *choice.side) &&
         choice.tracks[copy.track];
}

// The chosen copies of each track, and the tracks in the order of their
// first copy.
struct Tracks {
  std::array<std::array<std::vector<std::size_t>, TRACKS_PER_SIDE>, SIDES> copies;
  std::vector<Track> in_read_order;
};

Tracks group(std::span<const Copy> copies, const Choice& choice) {
  Tracks tracks;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const Copy& copy = copies[i];
    if (!chosen(copy, choice)) continue;
    std::vector<std::size_t>& of_track = tracks.copies[copy.side & 1][copy.track];
    if (of_track.empty()) tracks.in_read_order.push_back({copy.side & 1u, copy.track});
    of_track.push_back(i);
  }
  return tracks;
}

// Decides among the copies of one track; gives the copies kept, in read order.
std::vector<std::size_t> decide(std::span<const Copy> copies,
                                const std::vector<std::size_t>& of_track, const Choice& choice,
                                Selection& selection) {
  std::vector<std::size_t> undamaged;
  for (const std::size_t i : of_track) {
    if (!copies[i].damaged) undamaged.push_back(i);
  }
  if (undamaged.empty()) {
    for (const std::size_t i : of_track) selection.fates[i] = Fate::damaged;
    return {};
  }
  std::vector<std::size_t> kept = undamaged;
  if (!choice.all) kept = {choice.prefer == Prefer::last ? undamaged.back() : undamaged.front()};
  for (const std::size_t i : of_track) {
    selection.fates[i] = copies[i].damaged ? Fate::damaged : Fate::other_copy;
    selection.kept_instead[i] = kept.front();
  }
  for (const std::size_t i : kept) {
    selection.fates[i] = Fate::kept;
    selection.kept_instead[i] = i;
  }
  return kept;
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
  selection.kept_instead.resize(copies.size());
  for (std::size_t i = 0; i < copies.size(); ++i) selection.kept_instead[i] = i;
  const Tracks tracks = group(copies, choice);
  // Every copy kept, as they were read: what a merge of the sources writes,
  // taken from the fates, with no list of each track's kept copies.
  const bool as_read = choice.all && choice.order == Order::read;
  std::array<std::array<std::vector<std::size_t>, TRACKS_PER_SIDE>, SIDES> kept;
  for (const Track& track : tracks.in_read_order) {
    std::vector<std::size_t> of_track =
        decide(copies, tracks.copies[track.side][track.track], choice, selection);
    if (of_track.empty()) selection.lost.push_back(track);
    if (!as_read) kept[track.side][track.track] = std::move(of_track);
  }
  if (as_read) {
    selection.kept.reserve(copies.size());
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (selection.fates[i] == Fate::kept) selection.kept.push_back(i);
    }
    return selection;
  }
  for (const Track& track : in_order(tracks.in_read_order, choice.order)) {
    const std::vector<std::size_t>& of_track = kept[track.side][track.track];
    selection.kept.insert(selection.kept.end(), of_track.begin(), of_track.end());
  }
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
