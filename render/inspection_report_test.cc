#include "render/inspection_report.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/captured_stream.h"

namespace zdk::render {
namespace {

std::string example(const char* name) {
  return (std::filesystem::path(ZDKMERGE_SOURCE_DIR) / "examples" / name).string();
}

// The result written to a file by the writers that zdkinfo writes its
// report with, the images' reports one by one and then the ending.
std::string written(const core::InspectionResult& result, const RenderOptions& options, bool json) {
  const test::CapturedStream out;
  const std::unique_ptr<ReportWriter> writer =
      json ? json_writer(out.get(), options) : text_writer(out.get(), options);
  for (const inspect::ImageReport& report : result.reports) writer->image(report);
  write_ending(*writer, result);
  EXPECT_EQ(writer->finish(), 0);
  return out.text();
}

struct SameRun {
  core::InspectionOptions inspection;
  std::vector<std::string> names;
};

// The strings made of the core's result, and the same result written to a
// file as zdkinfo writes it: the same bytes, the images alone and together,
// counted, with tracks expected, sound and damaged.
TEST(InspectionReport, StringsAreWhatTheWritersWrite) {
  const std::vector<std::string> disk = {example("side0.zdk"), example("side1-low.zdk"),
                                         example("side1-high.zdk")};
  const std::vector<std::string> reads = {example("first-read.zdk"), example("reread.zdk")};
  const std::vector<SameRun> runs = {
      {{}, disk},
      {{.each = true}, disk},
      {{.expected_tracks = 90}, reads},
      {{.each = true, .expected_tracks = 40}, reads},
      {{}, {example("first-read.zdk")}},
  };
  for (const SameRun& run : runs) {
    for (const bool list : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(run.names) + (run.inspection.each ? " each" : "") +
                   (list ? " list" : ""));
      core::InspectionOptions options = run.inspection;
      options.keep_reports = true;
      const core::InspectionResult result = core::inspect_images(run.names, options);
      const RenderOptions render{.list = list, .expected_tracks = options.expected_tracks};
      const std::string text = written(result, render, false);
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(inspection_text(result, render), text);
      if (list) continue;
      const std::string json = written(result, render, true);
      ASSERT_TRUE(json.starts_with("{\"images\": [{"));
      EXPECT_EQ(inspection_json(result, render), json);
    }
  }
}

// The text is each image's, a blank line between them, then the images
// together's or the counts.
TEST(InspectionReport, TextIsMadeOfEachImagesAndTheImagesTogether) {
  const std::vector<std::string> names = {example("first-read.zdk"), example("reread.zdk")};
  const core::InspectionResult result = core::inspect_images(names, {.keep_reports = true});
  ASSERT_EQ(result.reports.size(), 2U);
  ASSERT_TRUE(result.together);
  const RenderOptions render;
  std::string pieces = image_text(result.reports[0], render);
  pieces += "\n";
  pieces += image_text(result.reports[1], render);
  pieces += "\n";
  pieces += together_text(*result.together, render);
  EXPECT_EQ(pieces, inspection_text(result, render));
  EXPECT_TRUE(together_text(*result.together, render).starts_with("all 2 images together"));
}

}  // namespace
}  // namespace zdk::render
