#include "core/inspection.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/image_builder.h"
#include "testing/temp_folder.h"

namespace zdk::core {
namespace {

using build::plain;

// Images in a folder of the test's: a sound one of tracks 0-1, another of
// track 2 of the same profile, one of another profile (which zdkmerge
// refuses beside the first) and one cut short.
class InspectionTest : public ::testing::Test {
 protected:
  InspectionTest() {
    put("a.zdk", build::image(0, std::vector<build::Bytes>{plain(0, 0), plain(1, 0)}));
    put("b.zdk", build::image(0, std::vector<build::Bytes>{plain(2, 0)}));
    put("other.zdk", build::image(5, std::vector<build::Bytes>{plain(3, 0)}));
    build::Bytes cut = build::image(0, std::vector<build::Bytes>{plain(4, 0)});
    cut.resize(cut.size() - 10);
    put("cut.zdk", cut);
  }

  std::string path(const char* name) const { return (folder_ / name).string(); }

  std::vector<std::string> paths(std::initializer_list<const char*> names) const {
    std::vector<std::string> all;
    for (const char* name : names) all.push_back(path(name));
    return all;
  }

 private:
  void put(const char* name, const build::Bytes& bytes) {
    ASSERT_TRUE(build::write_file(path(name), bytes));
  }

  test::TempDir folder_;
};

// Tells each image in the order of the names, and whether two calls ever
// overlapped; may cancel after some.
class Told : public InspectionEvents {
 public:
  explicit Told(std::size_t cancel_after = 0) : cancel_after_(cancel_after) {}

  void image_done(const std::string& path, const inspect::ImageReport& /*report*/,
                  const inspect::CollectionSummary& so_far) override {
    if (inside_.exchange(true)) overlapped = true;
    paths.push_back(path);
    counted.push_back(so_far.images);
    inside_ = false;
  }
  void progress(const Progress& so_far) override { progress_done.push_back(so_far.done); }
  bool cancelled() override { return cancel_after_ != 0 && paths.size() >= cancel_after_; }

  std::vector<std::string> paths;
  std::vector<unsigned> counted;
  std::vector<std::uint64_t> progress_done;
  bool overlapped = false;

 private:
  std::size_t cancel_after_;
  std::atomic<bool> inside_{false};
};

TEST_F(InspectionTest, VerdictIsTheWorstOfTheImagesAndOfThemTogether) {
  struct Case {
    std::vector<std::string> names;
    bool each;
    Verdict verdict;
    bool together;
  };
  const std::vector<Case> cases = {
      {paths({"a.zdk", "b.zdk"}), false, Verdict::sound, true},
      {paths({"a.zdk", "other.zdk"}), false, Verdict::refused, true},
      {paths({"a.zdk", "other.zdk"}), true, Verdict::sound, false},
      {paths({"a.zdk", "cut.zdk", "other.zdk"}), false, Verdict::damaged, true},
      {paths({"a.zdk", "missing.zdk"}), true, Verdict::damaged, false},
      {paths({"other.zdk"}), false, Verdict::sound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names) + (c.each ? " each" : ""));
    const InspectionResult result = inspect_images(c.names, {.each = c.each, .jobs = 2});
    EXPECT_FALSE(result.fault);
    EXPECT_EQ(result.verdict, c.verdict);
    EXPECT_EQ(result.together.has_value(), c.together);
    EXPECT_EQ(result.each, c.each);
    EXPECT_EQ(result.summary.images, c.names.size());
    EXPECT_TRUE(result.reports.empty());  // none kept unless asked
  }
}

// However many threads, the events come in the order of the names, one at a
// time, each with the images so far; the reports kept are in that order too.
TEST_F(InspectionTest, TellsEachImageInOrderOneAtATime) {
  std::vector<std::string> names;
  for (int round = 0; round < 8; ++round) {
    for (const char* name : {"a.zdk", "cut.zdk", "b.zdk", "other.zdk"}) {
      names.push_back(path(name));
    }
  }
  for (const unsigned jobs : {1U, 3U, 8U}) {
    SCOPED_TRACE(jobs);
    Told told;
    const InspectionResult result =
        inspect_images(names, {.each = true, .jobs = jobs, .keep_reports = true}, told);
    EXPECT_EQ(told.paths, names);
    EXPECT_FALSE(told.overlapped);
    ASSERT_EQ(result.reports.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(result.reports[i].path, names[i]);
      EXPECT_EQ(told.counted[i], i + 1);
      EXPECT_EQ(told.progress_done[i], i + 1);
    }
    EXPECT_EQ(result.summary.damaged, 8U);
  }
}

TEST_F(InspectionTest, StopsBetweenImagesWhenCancelled) {
  Told told(2);
  const InspectionResult result = inspect_images(paths({"a.zdk", "b.zdk", "other.zdk", "cut.zdk"}),
                                                 {.jobs = 1, .keep_reports = true}, told);
  ASSERT_TRUE(result.fault);
  EXPECT_EQ(result.fault->code, FaultCode::cancelled);
  EXPECT_EQ(told.paths, paths({"a.zdk", "b.zdk"}));
  EXPECT_EQ(result.reports.size(), 2U);
  EXPECT_FALSE(result.together);
}

// "-" reads the stream given for it; without one it is a file of that name.
TEST_F(InspectionTest, DashIsTheStandardInputGivenElseAName) {
  std::FILE* input = std::fopen(path("a.zdk").c_str(), "rb");
  ASSERT_NE(input, nullptr);
  const std::vector<std::string> dash = {"-"};
  const InspectionResult given =
      inspect_images(dash, {.keep_reports = true, .standard_input = input});
  std::fclose(input);
  ASSERT_EQ(given.reports.size(), 1U);
  EXPECT_EQ(given.reports[0].records.size(), 2U);
  EXPECT_EQ(given.verdict, Verdict::sound);

  const InspectionResult named = inspect_images(dash, {.keep_reports = true});
  ASSERT_EQ(named.reports.size(), 1U);
  EXPECT_FALSE(named.reports[0].readable);
  EXPECT_EQ(named.verdict, Verdict::damaged);
}

// Runs at once on threads of their own, each with threads of its own, come
// out as one run alone does.
TEST_F(InspectionTest, RunsAtOnceAreAsARunAlone) {
  const std::vector<std::string> names = paths({"a.zdk", "b.zdk", "cut.zdk", "other.zdk"});
  const InspectionResult alone = inspect_images(names, {.jobs = 2});
  std::vector<InspectionResult> results(6);
  std::vector<std::thread> runs;
  runs.reserve(results.size());
  for (InspectionResult& result : results) {
    runs.emplace_back([&] { result = inspect_images(names, {.jobs = 2}); });
  }
  for (std::thread& run : runs) run.join();
  for (const InspectionResult& result : results) {
    EXPECT_EQ(result.verdict, alone.verdict);
    EXPECT_EQ(result.summary.damaged, alone.summary.damaged);
    ASSERT_TRUE(result.together);
    EXPECT_EQ(result.together->refusal, alone.together->refusal);
    EXPECT_EQ(result.together->records, alone.together->records);
  }
}

}  // namespace
}  // namespace zdk::core
