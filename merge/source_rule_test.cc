/*
 * Checks judge_source by calling it with made-up faults, headers and merge states, without reading
 * a file. One table fixes the order of the rules under a merge's limits, and a second test repeats
 * the judging with those limits lifted. Both use the state of a merge that already holds 100
 * records of profile 4.
 */
#include "merge/source_rule.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/image_builder.h"

namespace zdk {
namespace {

// Takes the fields in the order in which the tables below vary them; build::image_header wants the
// count first.
ImageHeader header(std::uint8_t profile, std::uint16_t variant, std::uint8_t track_count) {
  ImageHeader h = build::image_header(track_count, profile);
  h.variant = variant;
  return h;
}

// Each row breaks the rules from its own on, so that it shows which rule
// the merge applies first.
TEST(JudgeSource, AppliesEveryRuleInTheMergesOrder) {
  // No profile is set yet, so a first source may carry any: 9 is accepted below.
  const MergeSoFar first{};
  // 100 records leave room for 155 more: 100 + 155 = 255 still fits the one-byte count, 100 + 156
  // = 256 does not.
  const MergeSoFar second{std::uint8_t{4}, 100};
  struct Case {
    const char* name;
    // Handed in directly, so it need not match the header beside it: the row for a truncated
    // header carries sound fields and is refused all the same.
    HeaderFault fault;
    ImageHeader header;
    MergeSoFar so_far;
    SourceVerdict verdict;
  };
  // A later rule's breach must not show through. In the variant row, for instance, 100 + 160 = 260
  // records would also be too many in all, yet the variant is what gets reported.
  const std::vector<Case> cases = {
      {"a sound first source", HeaderFault::none, header(9, 1, 168), first,
       SourceVerdict::accepted},
      {"a sound later source", HeaderFault::none, header(4, 1, 155), second,
       SourceVerdict::accepted},
      {"no header", HeaderFault::truncated, header(4, 1, 1), second, SourceVerdict::header_refused},
      {"a header that cannot be read", HeaderFault::read_failed, header(4, 1, 1), first,
       SourceVerdict::header_refused},
      {"bad magic", HeaderFault::bad_magic, header(5, 2, 200), second,
       SourceVerdict::header_refused},
      {"another version", HeaderFault::bad_version, header(5, 2, 200), second,
       SourceVerdict::header_refused},
      {"over 168 records, before the profile and variant", HeaderFault::too_many_tracks,
       header(5, 2, 200), second, SourceVerdict::too_many_records},
      {"over 168 in the first source, before its variant", HeaderFault::too_many_tracks,
       header(5, 2, 200), first, SourceVerdict::too_many_records},
      {"the profile, before the variant and the total", HeaderFault::none, header(5, 2, 160),
       second, SourceVerdict::profile_differs},
      {"the variant, before the total", HeaderFault::none, header(4, 0, 160), second,
       SourceVerdict::variant_refused},
      {"the first source's variant", HeaderFault::none, header(7, 2, 1), first,
       SourceVerdict::variant_refused},
      {"256 records in all", HeaderFault::none, header(4, 1, 156), second,
       SourceVerdict::total_too_large},
  };
  for (const Case& c : cases) {
    // Leaves out the last argument, so the merge's limits apply.
    EXPECT_EQ(judge_source(c.fault, c.header, c.so_far), c.verdict) << c.name;
  }
}

// Without the merge's limits on the records, only the header, the profile
// and the variant are judged: 200 records in a source and 300 in all pass.
TEST(JudgeSource, WithoutRecordLimitsJudgesTheRest) {
  const MergeSoFar second{std::uint8_t{4}, 100};
  const auto judge = [&](HeaderFault fault, const ImageHeader& h) {
    return judge_source(fault, h, second, RecordLimits::none);
  };
  // Both limits would refuse this one: the fault says that the source holds too many records, and
  // 100 + 200 = 300 exceeds the total.
  EXPECT_EQ(judge(HeaderFault::too_many_tracks, header(4, 1, 200)), SourceVerdict::accepted);
  // The same fault no longer ends the judging, so the profile is still compared.
  EXPECT_EQ(judge(HeaderFault::too_many_tracks, header(5, 1, 200)), SourceVerdict::profile_differs);
  EXPECT_EQ(judge(HeaderFault::none, header(4, 2, 10)), SourceVerdict::variant_refused);
  // Lifting the limits excuses too_many_tracks alone; other header faults still refuse the source.
  EXPECT_EQ(judge(HeaderFault::bad_magic, header(4, 1, 10)), SourceVerdict::header_refused);
}

}  // namespace
}  // namespace zdk
