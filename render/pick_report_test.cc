#include "render/pick_report.h"

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/captured_stream.h"
#include "testing/damaged_record.h"
#include "testing/image_builder.h"
#include "testing/temp_folder.h"

namespace zdk::render {
namespace {

using build::Bytes;

// A run of zdkpick: its options, and what the core is given for them; the
// core keeps every record for a report that lists them all.
struct PickRun {
  std::vector<std::string> options;
  core::PickOptions pick;
  bool verbose = false;

  PickRun listing(const char* option) const {
    PickRun run = *this;
    run.options.insert(run.options.begin(), option);
    run.pick.keep_every_record = true;
    return run;
  }
};

core::PickOptions dry_run() {
  core::PickOptions options;
  options.dry_run = true;
  return options;
}

core::PickOptions side_1() {
  core::PickOptions options;
  options.choice.side = 1;
  return options;
}

// A first read with track 1 damaged, and a re-read of tracks 1 and 2, whose
// track 2 differs from the first read's.
class PickReportTest : public ::testing::Test {
 protected:
  PickReportTest() {
    const std::array<Bytes, 3> first = {build::plain(0, 0), test::damaged(1, 0).record,
                                        build::plain(2, 0)};
    const std::array<Bytes, 2> reread = {build::packed(1, 0), build::plain(2, 0, 120)};
    EXPECT_TRUE(build::write_file(path("disk.zdk"), build::image(0, first)));
    EXPECT_TRUE(build::write_file(path("reread.zdk"), build::image(0, reread)));
  }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  core::PickResult picked(const PickRun& run) const {
    const std::vector<std::string> sources = {path("disk.zdk"), path("reread.zdk")};
    core::PickResult result = core::pick_image(sources, path("clean.zdk"), run.pick);
    std::filesystem::remove(path("clean.zdk"));
    return result;
  }

 private:
  test::TempDir folder_;
};

// The report made into a string is what the stream is given, as zdkpick
// writes it: a written image, a dry run, every record listed, and a
// run refused before anything is written.
TEST_F(PickReportTest, TheStringsAreWhatTheStreamsGet) {
  const std::vector<PickRun> runs = {
      {{}, {}, false},
      {{"-n"}, dry_run(), false},
      PickRun{{}, {}, true}.listing("-v"),
      PickRun{{"--side=1"}, side_1(), true}.listing("-v"),
  };
  for (const PickRun& run : runs) {
    SCOPED_TRACE(testing::PrintToString(run.options));
    const core::PickResult result = picked(run);
    const std::string text = pick_text(result, {.verbose = run.verbose});
    const test::CapturedStream stream;
    EXPECT_EQ(write_pick_text(result, {.verbose = run.verbose}, stream.get()), 0);
    EXPECT_EQ(stream.text(), text);

    const PickRun as_json = PickRun{run.options, run.pick, false}.listing("-j");
    const core::PickResult listed = picked(as_json);
    const std::string json = pick_json(listed);
    const test::CapturedStream json_stream;
    EXPECT_EQ(write_pick_json(listed, json_stream.get()), 0);
    EXPECT_EQ(json_stream.text(), json);
  }
}

}  // namespace
}  // namespace zdk::render
