/*
 * Keeps the counts of records per side and track and derives from them what a report tells.
 * Records enter a TrackTally one by one, and the tallies of single images are then folded into one
 * for all. summarize_side turns a tally into lists of missing, repeated and damaged tracks, and
 * pick_makes_whole judges from these whether picking among the copies would give a complete image.
 * The rest empties reports for reuse and words places and commands.
 */
#include "inspect/report.h"

#include <algorithm>
#include <string>
#include <utility>

namespace zdk::inspect {

// A tally made anew, with the copies' lists of this one, emptied.
void TrackTally::clear() {
  // Moving the lists out and back keeps the memory they hold, while everything else, such as the
  // counts and `has_copies`, returns to its initial value.
  TrackTally fresh;
  fresh.copies = std::move(copies);
  for (auto& side : fresh.copies) {
    for (std::vector<TrackCopy>& track : side) track.clear();
  }
  *this = std::move(fresh);
}

// The side and track index the tables directly, so they must be below SIDES and TRACKS_PER_SIDE. A
// track with one damaged and one sound copy ends with two records, one sound, and the damaged mark
// set: the mark is not taken back by a sound copy.
void TrackTally::add(const TrackRecordHeader& header, bool record_damaged) {
  const unsigned side = header.side();
  const unsigned track = header.track_number();
  ++records[side][track];
  if (record_damaged) {
    damaged[side][track] = true;
  } else {
    ++sound[side][track];
  }
}

void TrackTally::add(const TrackRecordHeader& header, bool record_damaged, const TrackCopy& copy) {
  add(header, record_damaged);
  copies[header.side()][header.track_number()].push_back(copy);
  has_copies = true;
}

// Adds another image's tally to this one. Each copy is marked with `image`, as a record's place
// within its own image would not tell which image it came from.
void TrackTally::add(const TrackTally& other, unsigned image) {
  for (unsigned side = 0; side < SIDES; ++side) {
    for (unsigned track = 0; track < TRACKS_PER_SIDE; ++track) {
      records[side][track] += other.records[side][track];
      sound[side][track] += other.sound[side][track];
      damaged[side][track] = damaged[side][track] || other.damaged[side][track];
      for (TrackCopy copy : other.copies[side][track]) {
        copy.place.image = image;
        copies[side][track].push_back(copy);
      }
    }
  }
  has_copies = has_copies || other.has_copies;
}

unsigned TrackTally::side_records(unsigned side) const {
  unsigned total = 0;
  for (const unsigned count : records[side]) total += count;
  return total;
}

std::optional<unsigned> TrackTally::lowest(unsigned side) const {
  for (unsigned track = 0; track < TRACKS_PER_SIDE; ++track) {
    if (records[side][track] != 0) return track;
  }
  return std::nullopt;
}

std::optional<unsigned> TrackTally::highest(unsigned side) const {
  // The test comes before the decrement, so the loop runs from the last track down to 0 and ends
  // there without the unsigned counter being used after it wraps.
  for (unsigned track = TRACKS_PER_SIDE; track-- > 0;) {
    if (records[side][track] != 0) return track;
  }
  return std::nullopt;
}

namespace {

Duplicate duplicate(const TrackTally& tally, unsigned side, unsigned track) {
  Duplicate entry{track, tally.records[side][track], std::nullopt, {}};
  const std::vector<TrackCopy>& copies = tally.copies[side][track];
  // Without the copies nothing can be compared, so `identical` stays unset: not known, which is
  // neither yes nor no.
  if (!tally.has_copies) return entry;
  entry.identical = std::ranges::all_of(
      copies, [&](const TrackCopy& copy) { return copy.same_as(copies.front()); });
  for (const TrackCopy& copy : copies) entry.copies.push_back(copy.place);
  return entry;
}

}  // namespace

SideSummary summarize_side(const TrackTally& tally, unsigned side, unsigned expected_tracks) {
  SideSummary summary;
  summary.side = side;
  summary.records = tally.side_records(side);
  summary.lowest = tally.lowest(side);
  summary.highest = tally.highest(side);
  // An expectation of 0 means that none was given, and the highest track found sets it. With
  // records on tracks 0, 1 and 3, four are expected and 2 is missing; a side without records then
  // misses nothing.
  const unsigned expected =
      expected_tracks != 0 ? expected_tracks : (summary.highest ? *summary.highest + 1 : 0);
  for (unsigned track = 0; track < TRACKS_PER_SIDE; ++track) {
    const unsigned count = tally.records[side][track];
    if (count == 0 && track < expected) summary.missing.push_back(track);
    if (count > 1) summary.duplicates.push_back(duplicate(tally, side, track));
    if (tally.every_copy_damaged(side, track)) summary.damaged_tracks.push_back(track);
    if (tally.recoverable(side, track)) summary.recoverable_tracks.push_back(track);
  }
  return summary;
}

std::vector<unsigned> SideSummary::to_reread() const {
  std::vector<unsigned> tracks = missing;
  tracks.insert(tracks.end(), damaged_tracks.begin(), damaged_tracks.end());
  // Each list is in order by itself but not the two joined: missing 2 and 7 with damaged 4 give 2,
  // 7, 4 before sorting.
  std::ranges::sort(tracks);
  return tracks;
}

// Wide enough for the expected tracks and for any found beyond them: with 40 expected and a record
// on track 41 the width is 42.
unsigned map_width(const TrackTally& tally, unsigned expected_tracks) {
  unsigned width = expected_tracks;
  for (unsigned side = 0; side < SIDES; ++side) {
    if (const std::optional<unsigned> highest = tally.highest(side)) {
      width = std::max(width, *highest + 1);
    }
  }
  return width;
}

bool pick_makes_whole(const TogetherReport& report, unsigned expected_tracks) {
  if (!report.pickable) return false;
  bool repeated = false;
  unsigned tracks = 0;
  for (unsigned side = 0; side < SIDES; ++side) {
    const SideSummary summary = summarize_side(report.tally, side, expected_tracks);
    if (!summary.to_reread().empty()) return false;
    repeated = repeated || !summary.duplicates.empty();
    // Counts tracks and not records, so a track with three copies counts once towards the limit of
    // one image.
    tracks += static_cast<unsigned>(std::ranges::count_if(
        report.tally.records[side], [](unsigned count) { return count != 0; }));
  }
  // Without a repeated track there is nothing to choose between, so picking is not worth
  // proposing.
  return repeated && tracks <= MAX_IMAGE_TRACKS;
}

std::vector<std::string> pick_command(const TogetherReport& report) {
  std::vector<std::string> words = {"zdkpick"};
  for (const std::string& name : report.names) {
    // A name such as "-a.zdk" would be taken for an option and becomes "./-a.zdk". A lone "-" is
    // passed on as it is.
    words.push_back(name.starts_with('-') && name != "-" ? "./" + name : name);
  }
  words.emplace_back("DEST");
  return words;
}

// A report made anew, with this one's path, lists and tally, emptied.
void ImageReport::clear() {
  // The path, lists and tally are moved over and emptied to keep their memory; the other members,
  // such as the damage and the header, start afresh.
  ImageReport fresh;
  fresh.path = std::move(path);
  fresh.path.clear();
  fresh.records = std::move(records);
  fresh.records.clear();
  fresh.tally = std::move(tally);
  fresh.tally.clear();
  fresh.notes = std::move(notes);
  fresh.notes.clear();
  *this = std::move(fresh);
}

// Counts the listed records, so it gives 0 where they were handed on instead of being kept.
unsigned ImageReport::packed_records() const {
  return static_cast<unsigned>(std::ranges::count_if(
      records, [](const RecordReport& record) { return record.header.packed(); }));
}

// Words a place as exactly as the report allows: "at offset 0" without a record, "record 1 at
// offset 96" where that record's header was not read, and otherwise "side 0 track 1 (record 1 at
// offset 96)". The record's number must be its position in the report's list.
std::string record_place(const ImageReport& report, std::uint64_t offset,
                         std::optional<unsigned> record) {
  const std::string at = "offset " + std::to_string(offset);
  if (!record) return "at " + at;
  std::string where = "record " + std::to_string(*record) + " at " + at;
  if (*record >= report.records.size()) return where;
  const TrackRecordHeader& header = report.records[*record].header;
  return "side " + std::to_string(header.side()) + " track " +
         std::to_string(header.track_number()) + " (" + where + ")";
}

}  // namespace zdk::inspect
