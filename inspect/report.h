#pragma once

// What zdkinfo finds in images: a report for each image, and one for all of
// them together as zdkmerge would merge them. The inspector fills these in;
// the renderers only read them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_format.h"
#include "image/record_reader.h"

namespace zdk::inspect {

// Where a copy of a track is: the image (its place among the images
// inspected together, 0 for an image on its own) and its record there.
struct CopyPlace {
  unsigned image = 0;
  unsigned record = 0;
};

// A copy of a track as the merge would write it: its data's CRC-32 (none for
// packed data that do not decode) and its sector count.
struct TrackCopy {
  CopyPlace place;
  std::optional<std::uint32_t> crc32;
  std::uint16_t sectors = 0;

  bool same_as(const TrackCopy& other) const {
    return crc32 && other.crc32 && *crc32 == *other.crc32 && sectors == other.sectors;
  }
};

// Records per track of each side, the tracks that hold a damaged record and
// those whose every record is damaged; and, where the records are known, every
// copy of each track.
struct TrackTally {
  std::array<std::array<unsigned, TRACKS_PER_SIDE>, SIDES> records{};
  std::array<std::array<bool, TRACKS_PER_SIDE>, SIDES> damaged{};
  std::array<std::array<unsigned, TRACKS_PER_SIDE>, SIDES> sound{};  // records not damaged
  std::array<std::array<std::vector<TrackCopy>, TRACKS_PER_SIDE>, SIDES> copies;
  bool has_copies = false;

  // Empty again, the copies' lists keeping their room.
  void clear();
  void add(const TrackRecordHeader& header, bool record_damaged);
  void add(const TrackRecordHeader& header, bool record_damaged, const TrackCopy& copy);
  // Another tally's counts, and its copies as those of image `image`.
  void add(const TrackTally& other, unsigned image = 0);
  unsigned side_records(unsigned side) const;
  std::optional<unsigned> lowest(unsigned side) const;
  std::optional<unsigned> highest(unsigned side) const;
  bool every_copy_damaged(unsigned side, unsigned track) const {
    return damaged[side][track] && sound[side][track] == 0;
  }
  // A damaged copy and a sound one: the track is recovered by taking the
  // sound one, as zdkpick does.
  bool recoverable(unsigned side, unsigned track) const {
    return damaged[side][track] && sound[side][track] != 0;
  }
};

struct Duplicate {
  unsigned track = 0;
  unsigned records = 0;
  // Where the copies are known: whether they are all the same, and where each is.
  std::optional<bool> identical;
  std::vector<CopyPlace> copies;
};

// One side's line: records, range, missing and duplicated tracks.
struct SideSummary {
  unsigned side = 0;
  unsigned records = 0;
  std::optional<unsigned> lowest;
  std::optional<unsigned> highest;
  std::vector<unsigned> missing;  // tracks 0 to the last expected one without a record
  std::vector<Duplicate> duplicates;
  std::vector<unsigned> damaged_tracks;      // tracks whose every record is damaged
  std::vector<unsigned> recoverable_tracks;  // tracks with a damaged record and a sound one

  // What should be read again: the missing tracks and the damaged ones.
  std::vector<unsigned> to_reread() const;
};

// expected_tracks 0: a side should have the tracks up to its highest one.
SideSummary summarize_side(const TrackTally& tally, unsigned side, unsigned expected_tracks);

// The tracks a map shows: 0 to the highest of either side, or to
// expected_tracks - 1 when that is higher. 0 when there is nothing to show.
unsigned map_width(const TrackTally& tally, unsigned expected_tracks);

struct RecordReport {
  unsigned index = 0;
  std::uint64_t offset = 0;
  TrackRecordHeader header;
  std::optional<std::size_t> unpacked_size;  // a packed record that decodes
  // Of the data as the merge writes them (packed ones decoded); none where
  // they were not read or do not decode.
  std::optional<std::uint32_t> crc32;
  std::optional<RecordProblem> problem;
};

// What stopped the reading of an image.
struct Damage {
  std::uint64_t offset = 0;
  std::optional<unsigned> record;
  std::string text;
};

struct Note {
  std::uint64_t offset = 0;
  std::optional<unsigned> record;
  std::string text;
};

struct ImageReport {
  std::string path;                   // as given, with bytes that are not UTF-8 replaced
  std::optional<std::uint64_t> size;  // none for a file that could not be opened
  bool readable = false;
  std::optional<ImageHeader> header;  // when 16 bytes with the right magic were read
  std::vector<RecordReport> records;  // as far as they could be read
  unsigned salvaged = 0;              // of those, read behind the ones the header counts
  // Whole records behind the ones the header counts, where they were counted:
  // what a merge that stopped left, and the damage.
  unsigned records_behind = 0;
  TrackTally tally;
  std::optional<std::uint64_t> trailing_bytes;  // none when reading stopped early
  std::optional<Damage> damage;
  bool damaged = false;                    // damage, a record with a problem, or unreadable
  std::optional<std::string> unmergeable;  // why zdkmerge would refuse it as a source
  std::vector<Note> notes;

  bool mergeable() const { return !damaged && !unmergeable; }
  unsigned packed_records() const;
  // Stored plain: no checksum covers their data, so that a changed byte in
  // them goes unseen.
  unsigned plain_records() const {
    return static_cast<unsigned>(records.size()) - packed_records();
  }
  // As made anew, its lists and texts keeping their room for another image.
  void clear();
};

// "side 1 track 50 (record 47 at offset 219459)": where a record is, its side
// and track named where its header was read; "at offset 0" for no record.
std::string record_place(const ImageReport& report, std::uint64_t offset,
                         std::optional<unsigned> record);

struct TogetherReport {
  unsigned images = 0;
  std::vector<std::string> names;  // of the images, as their reports give them
  unsigned records = 0;            // every record read from every image
  TrackTally tally;
  std::optional<std::string> refusal;  // why zdkmerge would refuse them, in this order
  // Whether zdkpick takes every image as it is: each read to its end, of
  // variant 1 and of the first image's profile, damaged at most by packed
  // data that do not decode, whatever the number of its records.
  bool pickable = true;

  bool mergeable() const { return !refusal; }
};

// Whether zdkpick makes one whole image of the images, in this order, where
// zdkmerge does not: zdkpick takes every image, no track is to be read again,
// the result counts no more records than an image can, and a track is held
// more than once (a damaged copy too, since a sound one is beside it).
bool pick_makes_whole(const TogetherReport& report, unsigned expected_tracks);

// The words of the command that does it, DEST for the image to write: each
// name as given, one that begins with '-' (but "-", standard input) as
// "./NAME", so that it is taken for a name.
std::vector<std::string> pick_command(const TogetherReport& report);

}  // namespace zdk::inspect
