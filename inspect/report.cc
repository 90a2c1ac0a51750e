#include "inspect/report.h"

#include <algorithm>

namespace zdk::inspect {

void TrackTally::add(const TrackRecordHeader& header, bool record_damaged) {
  ++records[header.side()][header.track_number()];
  if (record_damaged) damaged[header.side()][header.track_number()] = true;
}

void TrackTally::add(const TrackTally& other) {
  for (unsigned side = 0; side < 2; ++side) {
    for (unsigned track = 0; track < TRACKS_PER_SIDE; ++track) {
      records[side][track] += other.records[side][track];
      damaged[side][track] = damaged[side][track] || other.damaged[side][track];
    }
  }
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
  for (unsigned track = TRACKS_PER_SIDE; track-- > 0;) {
    if (records[side][track] != 0) return track;
  }
  return std::nullopt;
}

SideSummary summarize_side(const TrackTally& tally, unsigned side, unsigned expected_tracks) {
  SideSummary summary;
  summary.side = side;
  summary.records = tally.side_records(side);
  summary.lowest = tally.lowest(side);
  summary.highest = tally.highest(side);
  const unsigned expected =
      expected_tracks != 0 ? expected_tracks : (summary.highest ? *summary.highest + 1 : 0);
  for (unsigned track = 0; track < TRACKS_PER_SIDE; ++track) {
    const unsigned count = tally.records[side][track];
    if (count == 0 && track < expected) summary.missing.push_back(track);
    if (count > 1) summary.duplicates.push_back({track, count});
  }
  return summary;
}

unsigned map_width(const TrackTally& tally, unsigned expected_tracks) {
  unsigned width = expected_tracks;
  for (unsigned side = 0; side < 2; ++side) {
    if (const std::optional<unsigned> highest = tally.highest(side)) {
      width = std::max(width, *highest + 1);
    }
  }
  return width;
}

unsigned ImageReport::packed_records() const {
  return static_cast<unsigned>(std::ranges::count_if(
      records, [](const RecordReport& record) { return record.header.packed(); }));
}

}  // namespace zdk::inspect
