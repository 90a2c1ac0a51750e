// Runs the programs on command lines that hold wildcards and "/?". The tests
// start them without a shell, so a wildcard reaches them as it was written:
// the Windows programs expand it themselves, as programs there do, and show
// their help for "/?"; elsewhere the shell expands wildcards, and whatever
// reaches the programs is a name.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/program_fixture.h"

namespace zdk {
namespace {

using build::Bytes;
using build::plain;
using nlohmann::json;
using test::RunResult;

const std::string WIDE_NAME = "Ωmega-диск.zdk";

class CommandLineTest : public test::ZdkmergeTest {
 protected:
  // Images that go together, named so that their order without regard to
  // case (a, B, c) is not the order of their bytes (B, a, c); beside them a
  // file that is no image, a hidden image and a folder with two more images,
  // one of them with a name outside any one code page. Wine shows a name
  // that begins with a dot as a hidden file.
  void put_collection() {
    put("a.zdk", build::image(1, std::vector<Bytes>{plain(0, 0)}));
    put("B.zdk", build::image(1, std::vector<Bytes>{plain(1, 0)}));
    put("c.zdk", build::image(1, std::vector<Bytes>{plain(2, 0)}));
    put(".hidden.zdk", build::image(1, std::vector<Bytes>{plain(3, 0)}));
    put("notes.txt", Bytes{'n', 'o', 't', 'e', 's', '\n'});
    ASSERT_TRUE(std::filesystem::create_directory(dir_ / "sub"));
    put("sub/d.zdk", build::image(1, std::vector<Bytes>{plain(4, 0)}));
    put("sub/" + WIDE_NAME, build::image(1, std::vector<Bytes>{plain(5, 0)}));
  }

  // Wine reads the names in the arguments and in the folder as UTF-8.
  CommandLineTest() { environment_ = {"LC_ALL=C.UTF-8"}; }

  // The images of zdkinfo's JSON report, in its order.
  json reported_images(const std::vector<std::string>& args) {
    std::vector<std::string> args_with_json = {"--json"};
    args_with_json.insert(args_with_json.end(), args.begin(), args.end());
    return json::parse(info(args_with_json).out)["images"];
  }

  std::vector<std::string> reported_paths(const std::vector<std::string>& args) {
    std::vector<std::string> paths;
    for (const json& image : reported_images(args)) paths.push_back(image["path"]);
    return paths;
  }
};

void expect_same_run(const RunResult& actual, const RunResult& expected) {
  EXPECT_EQ(actual.status, expected.status);
  EXPECT_EQ(actual.out, expected.out);
  EXPECT_EQ(actual.err, expected.err);
}

TEST_F(CommandLineTest, WindowsProgramsExpandWildcardsAsAShellWould) {
  if (!test::windows_tools()) GTEST_SKIP() << "elsewhere the shell expands wildcards";
  put_collection();
  EXPECT_EQ(reported_paths({"*.zdk"}), (std::vector<std::string>{"a.zdk", "B.zdk", "c.zdk"}));

  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> names;  // what the patterns stand for
  };
  const std::vector<Case> cases = {
      {{"-q", "*.zdk"}, {"-q", "a.zdk", "B.zdk", "c.zdk"}},
      {{"?.zdk", "sub\\*"}, {"a.zdk", "B.zdk", "c.zdk", "sub\\d.zdk", "sub\\" + WIDE_NAME}},
      {{"sub/?.zdk", "b.*", "a.zdk"}, {"sub/d.zdk", "B.zdk", "a.zdk"}},
      {{"--list", "--", "*.zdk"}, {"--list", "--", "a.zdk", "B.zdk", "c.zdk"}},
      {{"-q", "*"}, {"-q", "a.zdk", "B.zdk", "c.zdk", "notes.txt", "sub"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patterns[1]);
    expect_same_run(info(c.patterns), info(c.names));
  }
  EXPECT_EQ(info({"-q", "*.zdk"}).status, 0);
  EXPECT_EQ(info({"-q", "*"}).status, 2);

  expect_same_run(pick({"-n", "-j", "*.zdk", "clean.zdk"}),
                  pick({"-n", "-j", "a.zdk", "B.zdk", "c.zdk", "clean.zdk"}));
  ASSERT_EQ(merge({"-b", "?.zdk", "sub\\*.zdk", "by-pattern.zdk"}).status, 0);
  ASSERT_EQ(
      merge({"-b", "a.zdk", "B.zdk", "c.zdk", "sub\\d.zdk", "sub\\" + WIDE_NAME, "by-name.zdk"})
          .status,
      0);
  EXPECT_EQ(read("by-pattern.zdk"), read("by-name.zdk"));
}

TEST_F(CommandLineTest, PatternThatMatchesNothingStaysAsItIs) {
  put_collection();
  const std::vector<std::string> patterns = {"none*.zdk", "sub\\none?.zdk", "missing\\*.zdk"};
  EXPECT_EQ(info(patterns).status, 2);
  EXPECT_EQ(reported_paths(patterns), patterns);
  for (const json& image : reported_images(patterns)) {
    EXPECT_TRUE(image["damage"]["text"].get<std::string>().starts_with("cannot open: "))
        << image["damage"];
  }
}

TEST_F(CommandLineTest, WildcardsReachThePosixProgramsAsNames) {
  if (test::windows_tools()) GTEST_SKIP() << "the Windows programs expand wildcards themselves";
  put_collection();
  put("*.zdk", build::image(1, std::vector<Bytes>{plain(5, 0)}));
  EXPECT_EQ(reported_paths({"*.zdk", "?.zdk"}), (std::vector<std::string>{"*.zdk", "?.zdk"}));
  EXPECT_EQ(info({"-q", "*.zdk"}).status, 0);
  EXPECT_EQ(info({"-q", "?.zdk"}).status, 2);
}

// On Windows a backslash parts a path's folders and is shown as it is;
// elsewhere it is a name's own character, doubled in the text. The JSON keeps
// the name as given either way.
TEST_F(CommandLineTest, ShowsABackslashAsItIsOnWindowsOnly) {
  put_collection();
  const std::string name = "sub\\d.zdk";
  std::string shown = "sub\\d.zdk";
  if (!test::windows_tools()) {
    put(name, build::image(1, std::vector<Bytes>{plain(4, 0)}));
    shown = "sub\\\\d.zdk";
  }
  RunResult result = info({"-s", name});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            shown + ": sound, 1 record, side 0 4; 1 plain record carries no checksum\n");
  EXPECT_EQ(reported_paths({name}), std::vector<std::string>{name});
  result = pick({"-n", name, "clean.zdk"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(result.out.starts_with("read " + shown + ": 1 record\n")) << result.out;
}

// Asked of zdkinfo alone, which writes nothing: a program that wrote to a
// name "/?" would write into the root folder.
TEST_F(CommandLineTest, SlashQuestionMarkShowsTheHelpOnWindowsOnly) {
  put_collection();
  const std::string first_line = "Usage: zdkinfo [OPTION]... IMAGE...\n";
  const RunResult help = info({"--help"});
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"/?"}, {"/?", "a.zdk"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult slash = info(args);
    if (test::windows_tools()) {
      expect_same_run(slash, help);
      EXPECT_TRUE(slash.out.starts_with(first_line)) << slash.out;
    } else {
      EXPECT_NE(slash.status, 0);
      EXPECT_FALSE(slash.out.starts_with(first_line)) << slash.out;
    }
  }
  // Behind an option it is a name everywhere.
  EXPECT_EQ(reported_paths({"/?"}), std::vector<std::string>{"/?"});
}

}  // namespace
}  // namespace zdk
