/*
 * Checks the state of a track against a table of small tallies, and the word for each state. Every
 * case is a list of copies of one track, which tally_of turns into a tally through the same add
 * calls that carry a header. Each tally is then judged twice, alone and together, since only a
 * damaged copy beside a sound one should come out differently.
 */
#include "inspect/track_state.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/image_builder.h"

namespace zdk::inspect {
namespace {

// A copy of side 1 track 7: damaged or not, its CRC-32 (none: its data are
// not known) and its sector count.
struct Copy {
  // With these defaults {} is a sound copy, and two of them are the same, so a case sets only the
  // field it is about.
  bool damaged = false;
  std::optional<std::uint32_t> crc32 = 0x1234;
  std::uint16_t sectors = 9;
};

constexpr unsigned SIDE = 1;
constexpr unsigned TRACK = 7;

// With copies_known false only the counts are passed on, so a pair of equal copies cannot be told
// to be the same.
TrackTally tally_of(const std::vector<Copy>& copies, bool copies_known) {
  TrackTally tally;
  for (const Copy& copy : copies) {
    const TrackRecordHeader header = build::track_header(TRACK, SIDE, copy.sectors);
    if (copies_known) {
      // The place stays at image 0, record 0 for every copy, which does no harm here because
      // same_as compares only CRC-32 and sector count.
      tally.add(header, copy.damaged, TrackCopy{{}, copy.crc32, copy.sectors});
    } else {
      tally.add(header, copy.damaged);
    }
  }
  return tally;
}

TEST(TrackState, OfEachTallyAloneAndTogether) {
  struct Case {
    const char* what;
    std::vector<Copy> copies;
    bool copies_known;
    TrackState alone;
    TrackState together;
  };
  const Copy damaged{.damaged = true};
  const std::vector<Case> cases = {
      {"none", {}, true, TrackState::missing, TrackState::missing},
      {"one", {{}}, true, TrackState::present, TrackState::present},
      {"one damaged", {damaged}, true, TrackState::damaged, TrackState::damaged},
      {"two damaged", {damaged, damaged}, true, TrackState::damaged, TrackState::damaged},
      {"damaged and sound", {damaged, {}}, true, TrackState::damaged, TrackState::recoverable},
      {"sound and damaged, not known",
       {{}, damaged},
       false,
       TrackState::damaged,
       TrackState::recoverable},
      {"two the same", {{}, {}}, true, TrackState::identical, TrackState::identical},
      {"two that differ", {{}, {.crc32 = 0x4321}}, true, TrackState::differ, TrackState::differ},
      {"two of other sector counts",
       {{}, {.sectors = 10}},
       true,
       TrackState::differ,
       TrackState::differ},
      {"two whose data are not known",
       {{.crc32 = std::nullopt}, {.crc32 = std::nullopt}},
       true,
       TrackState::differ,
       TrackState::differ},
      {"two, copies not kept", {{}, {}}, false, TrackState::differ, TrackState::differ},
      {"three the same", {{}, {}, {}}, true, TrackState::many, TrackState::many},
  };
  // The trace names the case in a failure, as all cases share the same three checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TrackTally tally = tally_of(c.copies, c.copies_known);
    EXPECT_EQ(track_state(tally, SIDE, TRACK, false), c.alone);
    EXPECT_EQ(track_state(tally, SIDE, TRACK, true), c.together);
    // The other side's track of the same number holds nothing.
    EXPECT_EQ(track_state(tally, 1 - SIDE, TRACK, true), TrackState::missing);
  }
}

// The words are spelled out here, so renaming one in track_state_name fails this test.
TEST(TrackState, NamesAreThePagesWords) {
  const std::vector<std::pair<TrackState, std::string>> names = {
      {TrackState::missing, "missing"},     {TrackState::present, "present"},
      {TrackState::damaged, "damaged"},     {TrackState::recoverable, "recoverable"},
      {TrackState::identical, "identical"}, {TrackState::differ, "differ"},
      {TrackState::many, "many"},
  };
  for (const auto& [state, name] : names) EXPECT_EQ(track_state_name(state), name);
}

}  // namespace
}  // namespace zdk::inspect
