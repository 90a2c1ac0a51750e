#include "render/inspection_report.h"

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/captured_stream.h"
#include "zdkinfo/zdkinfo.h"

namespace zdk::render {
namespace {

std::string example(const char* name) {
  return (std::filesystem::path(ZDKMERGE_SOURCE_DIR) / "examples" / name).string();
}

// What zdkinfo prints on standard output for these words.
std::string printed(std::vector<std::string> words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const test::CapturedStream out;
  const test::CapturedStream err;
  info::run_info(static_cast<int>(argv.size() - 1), argv.data(), out.get(), err.get());
  return out.text();
}

struct SameRun {
  std::vector<std::string> options;  // zdkinfo's
  core::InspectionOptions inspection;
  std::vector<std::string> names;
};

// zdkinfo's own output to a file, and the strings made of the core's result
// for the same run: the same bytes, the images alone and together, counted,
// with tracks expected, sound and damaged.
TEST(InspectionReport, StringsAreWhatZdkinfoPrints) {
  const std::vector<std::string> disk = {example("side0.zdk"), example("side1-low.zdk"),
                                         example("side1-high.zdk")};
  const std::vector<std::string> reads = {example("first-read.zdk"), example("reread.zdk")};
  const std::vector<SameRun> runs = {
      {{}, {}, disk},
      {{"-e"}, {.each = true}, disk},
      {{"--expect=90"}, {.expected_tracks = 90}, reads},
      {{"-e", "--expect=40"}, {.each = true, .expected_tracks = 40}, reads},
      {{}, {}, {example("first-read.zdk")}},
  };
  for (const SameRun& run : runs) {
    for (const bool list : {false, true}) {
      std::vector<std::string> words = {"zdkinfo", "--no-progress"};
      words.insert(words.end(), run.options.begin(), run.options.end());
      if (list) words.emplace_back("-l");
      SCOPED_TRACE(::testing::PrintToString(words) + ::testing::PrintToString(run.names));
      core::InspectionOptions options = run.inspection;
      options.keep_reports = true;
      const core::InspectionResult result = core::inspect_images(run.names, options);
      const RenderOptions render{.list = list, .expected_tracks = options.expected_tracks};

      std::vector<std::string> text_words = words;
      text_words.insert(text_words.end(), run.names.begin(), run.names.end());
      const std::string text = printed(text_words);
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(inspection_text(result, render), text);
      if (list) continue;
      std::vector<std::string> json_words = words;
      json_words.emplace_back("-j");
      json_words.insert(json_words.end(), run.names.begin(), run.names.end());
      const std::string json = printed(json_words);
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
