#include "pick/selection.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zdk::pick {
namespace {

// A record as the chooser is given it: its track, and whether it is damaged.
struct Copy {
  std::uint8_t side = 0;
  std::uint8_t track = 0;
  bool damaged = false;
};

NumberedRecord numbered(const std::vector<Copy>& copies, std::size_t number) {
  NumberedRecord record{number, {}};
  record.record.header.track_id =
      static_cast<std::uint8_t>(copies[number].side << 7 | copies[number].track);
  return record;
}

// The copies given to a chooser in their order, numbered from 0.
Selection select(const std::vector<Copy>& copies, const Choice& choice) {
  Chooser chooser(choice);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    chooser.add(numbered(copies, i), copies[i].damaged);
  }
  return chooser.finish();
}

std::vector<std::size_t> numbers_of(const std::vector<NumberedRecord>& records) {
  std::vector<std::size_t> numbers;
  numbers.reserve(records.size());
  for (const NumberedRecord& record : records) numbers.push_back(record.number);
  return numbers;
}

Fate fate_of(const Selection& selection, const std::vector<Copy>& copies, std::size_t number) {
  return selection.fate(number, numbered(copies, number).record.header, copies[number].damaged);
}

std::size_t kept_instead(const Selection& selection, const std::vector<Copy>& copies,
                         std::size_t number) {
  const NumberedRecord* kept = selection.kept_instead(
      number, numbered(copies, number).record.header, copies[number].damaged);
  return kept != nullptr ? kept->number : number;
}

// Two reads of a disk: the first holds tracks 0 to 3 of side 0, track 2
// damaged; the re-read holds tracks 2 and 1 again, and track 0 of side 1.
const std::vector<Copy> READS = {
    {0, 0, false}, {0, 1, false}, {0, 2, true},  {0, 3, false},  // the first read: 0 to 3
    {0, 2, false}, {0, 1, false}, {1, 0, false},                 // the re-read: 4 to 6
};

Choice with(void (*change)(Choice&)) {
  Choice choice;
  change(choice);
  return choice;
}

TEST(Select, KeepsOneCopyOfEachChosenTrackInTheOrderAskedFor) {
  struct Case {
    const char* name;
    Choice choice;
    std::vector<std::size_t> kept;
  };
  const std::vector<Case> cases = {
      // A re-read replaces a track where it stood; the damaged copy loses.
      {"the last copy, in read order", Choice{}, {0, 5, 4, 3, 6}},
      {"the first copy", with([](Choice& c) { c.prefer = Prefer::first; }), {0, 1, 4, 3, 6}},
      {"by track, side 0 first", with([](Choice& c) { c.order = Order::track; }), {0, 6, 5, 4, 3}},
      {"by side, then track", with([](Choice& c) { c.order = Order::side; }), {0, 5, 4, 3, 6}},
      {"side 1 only", with([](Choice& c) { c.side = 1; }), {6}},
      {"tracks 1 and 2", with([](Choice& c) { c.tracks = *parse_track_list("1-2"); }), {5, 4}},
      // Every undamaged copy, as a merge of the reads writes them.
      {"all, in read order", with([](Choice& c) { c.all = true; }), {0, 1, 3, 4, 5, 6}},
      {"all, by track",
       with([](Choice& c) {
         c.all = true;
         c.order = Order::track;
       }),
       {0, 6, 1, 5, 4, 3}},
  };
  for (const Case& c : cases) {
    const Selection selection = select(READS, c.choice);
    EXPECT_EQ(numbers_of(selection.kept), c.kept) << c.name;
    EXPECT_EQ(selection.kept_count, c.kept.size()) << c.name;
    EXPECT_TRUE(selection.lost.empty()) << c.name;
  }
}

TEST(Select, SaysWhatBecameOfEveryCopy) {
  const Selection last = select(READS, Choice{});
  std::vector<Fate> fates;
  for (std::size_t i = 0; i < READS.size(); ++i) fates.push_back(fate_of(last, READS, i));
  EXPECT_EQ(fates, (std::vector<Fate>{Fate::kept, Fate::other_copy, Fate::damaged, Fate::kept,
                                      Fate::kept, Fate::kept, Fate::kept}));
  EXPECT_EQ(kept_instead(last, READS, 1), 5u);
  EXPECT_EQ(kept_instead(last, READS, 2), 4u);
  EXPECT_EQ(last.records_read, READS.size());

  // Copies not chosen are not judged, damaged or not.
  const Selection side_1 = select(READS, with([](Choice& c) { c.side = 1; }));
  EXPECT_EQ(fate_of(side_1, READS, 2), Fate::not_chosen);
  EXPECT_EQ(fate_of(side_1, READS, 6), Fate::kept);
}

TEST(Select, NamesTracksWithNoUndamagedCopy) {
  const std::vector<Copy> copies = {{0, 5, true}, {1, 9, false}, {0, 5, true}, {0, 7, true}};
  for (const bool all : {false, true}) {
    Choice choice;
    choice.all = all;
    const Selection selection = select(copies, choice);
    EXPECT_EQ(numbers_of(selection.kept), std::vector<std::size_t>{1});
    EXPECT_EQ(selection.lost, (std::vector<Track>{{0, 5}, {0, 7}}));
    EXPECT_EQ(fate_of(selection, copies, 0), Fate::damaged);
  }
  // Nothing chosen is an empty result, not a loss.
  const Selection none = select(copies, with([](Choice& c) { c.tracks = *parse_track_list("0"); }));
  EXPECT_TRUE(none.kept.empty());
  EXPECT_TRUE(none.lost.empty());
}

// Any number of copies takes the memory of a few: with all, those past what
// an image can count are counted, not kept, as the result is refused.
TEST(Select, CountsCopiesKeptPastWhatAnImageCanCount) {
  const std::vector<Copy> copies(MAX_IMAGE_TRACKS + 45, Copy{1, 3, false});
  const Selection all = select(copies, with([](Choice& c) { c.all = true; }));
  EXPECT_EQ(all.kept_count, copies.size());
  EXPECT_EQ(all.kept.size(), MAX_IMAGE_TRACKS + 1);
  EXPECT_EQ(all.records_read, copies.size());
  const Selection last = select(copies, Choice{});
  EXPECT_EQ(numbers_of(last.kept), std::vector<std::size_t>{copies.size() - 1});
  EXPECT_TRUE(last.has_other_copies[1][3]);
  EXPECT_FALSE(last.has_other_copies[0][3]);
}

TEST(ParseTrackList, TakesNumbersAndRangesFrom0To127) {
  const std::optional<TrackSet> tracks = parse_track_list("0-39,41,127");
  ASSERT_TRUE(tracks);
  for (unsigned track = 0; track < TRACKS_PER_SIDE; ++track) {
    EXPECT_EQ((*tracks)[track], track <= 39 || track == 41 || track == 127) << track;
  }
  for (const char* bad : {"", "128", "5-3", "1-", "-4", "1,,2", "3,", "x", "1 2", "0-128"}) {
    EXPECT_FALSE(parse_track_list(bad)) << bad;
  }
}

}  // namespace
}  // namespace zdk::pick
