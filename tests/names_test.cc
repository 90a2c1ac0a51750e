// Runs the three built tools on files whose names hold control characters:
// zdkinfo and zdkpick write them as escapes where a person reads them and as
// they are in JSON; zdkmerge writes its lines byte for byte, but on a
// terminal shows each control character as '?', and each byte 0x80 to 0x9F
// outside UTF-8, which a terminal that takes a byte for a character obeys.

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
using test::BANNER;
using test::READING;
using test::RunResult;

// A line end, a tab, an escape sequence, a backslash and U+009B (the C1 CSI),
// all of which a Linux file name may hold.
const std::string ODD = "odd\n\t\033[1m\\\xC2\x9B.zdk";
// The same as zdkinfo and zdkpick show it.
const std::string ODD_ESCAPED = "odd\\n\\t\\033[1m\\\\\\302\\233.zdk";
// The same as zdkmerge shows it on a terminal.
const std::string ODD_ON_TERMINAL = "odd???[1m\\?.zdk";

// The control characters of ODD other than its line end, none of which may
// reach a report.
const std::string CONTROLS = "\t\033\xC2\x9B";

class NamesTest : public test::ZdkmergeTest {
 protected:
  void SetUp() override {
    if (test::windows_tools()) GTEST_SKIP() << "a Windows name cannot hold control characters";
  }
};

TEST_F(NamesTest, ZdkinfoEscapesThemInTextAndKeepsThemInJson) {
  put("first.zdk", build::image(1, std::vector<Bytes>{plain(0, 0, 10)}));
  put(ODD, build::image(2, std::vector<Bytes>{plain(1, 0, 10)}));

  const RunResult text = info({"first.zdk", ODD});
  EXPECT_EQ(text.status, 3);
  EXPECT_EQ(text.err, "");
  EXPECT_NE(text.out.find("\n" + ODD_ESCAPED +
                          ": version 3, variant 1, profile 2, 1 record (1 plain, 0 packed), "
                          "42 bytes\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("\n  zdkmerge would refuse them: " + ODD_ESCAPED +
                          ": profile 2 differs from the first image's (1)\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find_first_of(CONTROLS), std::string::npos) << text.out;

  // JSON escapes the C0 controls itself; the C1 ones are written as escapes
  // too, so that the document holds no control that a terminal obeys: the
  // first of them and the last as well.
  put("c1\xC2\x80\xC2\x9F.zdk", build::image(1, std::vector<Bytes>{plain(2, 0, 10)}));
  for (const char* form : {"--json", "--json-lines"}) {
    const RunResult json_report = info({form, "-r", "."});
    for (const char* control : {"\xC2\x9B", "\xC2\x80", "\xC2\x9F"}) {
      EXPECT_EQ(json_report.out.find(control), std::string::npos) << json_report.out;
    }
    for (const char* escape : {"\\u009b", "c1\\u0080\\u009f.zdk"}) {
      EXPECT_NE(json_report.out.find(escape), std::string::npos) << json_report.out;
    }
  }
  const RunResult json_report = info({"--json", "first.zdk", ODD});
  EXPECT_EQ(json_report.out.find("\xC2\x9B"), std::string::npos) << json_report.out;
  const json document = json::parse(json_report.out);
  EXPECT_EQ(document["images"][1]["path"], ODD);
  EXPECT_EQ(document["together"]["reason"], ODD + ": profile 2 differs from the first image's (1)");

  // So in the command that makes one whole image of them, quoted for a shell.
  put("again.zdk", build::image(2, std::vector<Bytes>{plain(0, 0, 10), plain(1, 0, 10)}));
  const RunResult next = info({ODD, "again.zdk"});
  EXPECT_TRUE(next.out.ends_with("\n  next: zdkpick '" + ODD_ESCAPED +
                                 "' again.zdk DEST makes one whole image\n"))
      << next.out;
  EXPECT_EQ(json::parse(info({"-j", ODD, "again.zdk"}).out)["together"]["next"],
            json::array({"zdkpick", ODD, "again.zdk", "DEST"}));
}

TEST_F(NamesTest, ZdkpickEscapesThemInItsReportAndItsMessages) {
  put(ODD, build::image(2, std::vector<Bytes>{plain(0, 0, 10), plain(1, 0, 10)}));

  const RunResult verbose = pick({"-v", ODD, "new\n.zdk"});
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_TRUE(verbose.out.starts_with("read " + ODD_ESCAPED + ": 2 records\n" +
                                      "side 0 track 0: kept " + ODD_ESCAPED + " record 0\n" +
                                      "side 0 track 1: kept " + ODD_ESCAPED + " record 1\n" +
                                      "result new\\n.zdk: 2 records, profile 2\n"))
      << verbose.out;
  EXPECT_EQ(verbose.out.find_first_of(CONTROLS), std::string::npos) << verbose.out;
  EXPECT_EQ(read("new\n.zdk"), read(ODD));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // as the JSON holds it
    std::string err;
  };
  const std::vector<Case> cases = {
      {{ODD, "gone\033.zdk", "out.zdk"},
       2,
       "gone\033.zdk: cannot open: No such file or directory",
       "zdkpick: gone\\033.zdk: cannot open: No such file or directory\n"},
      {{"-f", ODD, ODD},
       3,
       ODD + ": is also a source (" + ODD + ")",
       "zdkpick: " + ODD_ESCAPED + ": is also a source (" + ODD_ESCAPED + ")\n"},
  };
  for (const Case& c : cases) {
    RunResult result = pick(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out.find_first_of(CONTROLS), std::string::npos) << result.out;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    result = pick(args);
    EXPECT_EQ(result.out.find("\xC2\x9B"), std::string::npos) << result.out;
    EXPECT_EQ(json::parse(result.out)["error"], c.message);
  }
  const RunResult json_report = pick({"--json", "-n", ODD, "unwritten.zdk"});
  EXPECT_EQ(json_report.out.find("\xC2\x9B"), std::string::npos) << json_report.out;
  EXPECT_EQ(json::parse(json_report.out)["sources"][0]["path"], ODD);
}

// Every word of the command line that a message echoes, a name given where
// an option was looked for or an option's value, is shown as names are.
TEST_F(NamesTest, MessagesEscapeTheWordsTheyEcho) {
  put("a.zdk", build::image(1, std::vector<Bytes>{plain(0, 0, 10)}));
  const std::string info_usage = "Try 'zdkinfo --help' for more information.\n";
  const std::string pick_usage = "Try 'zdkpick --help' for more information.\n";
  struct Case {
    bool zdkpick;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {false,
       {"-s", "--\033]2;owned\a.zdk", "a.zdk"},
       "zdkinfo: unrecognized option '--\\033]2;owned\\a.zdk'\n"},
      {false, {"--tracks=\033[2J", "a.zdk"}, "zdkinfo: invalid track count '\\033[2J' (1-128)\n"},
      {false, {"--li\x9B=1", "a.zdk"}, "zdkinfo: unrecognized option '--li\xEF\xBF\xBD=1'\n"},
      {false, {"-\033", "a.zdk"}, "zdkinfo: invalid option -- '\\033'\n"},
      {true,
       {"--side=\033[31m", "a.zdk", "b.zdk"},
       "zdkpick: invalid value '\\033[31m' for --side\n"},
      {true,
       {"--tracks=\033[2J\xC2\x9B", "a.zdk", "b.zdk"},
       "zdkpick: invalid value '\\033[2J\\302\\233' for --tracks\n"},
      {true, {"--\r.zdk", "a.zdk", "b.zdk"}, "zdkpick: unrecognized option '--\\r.zdk'\n"},
      {false,
       {"a.zdk", "--short=\033[2J"},
       "zdkinfo: '--short=\\033[2J' after the names: options come before the names "
       "(./--short=\\033[2J names a file)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult result = c.zdkpick ? pick(c.args) : info(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(c.message)) << result.err;
    EXPECT_TRUE(result.err.ends_with(c.zdkpick ? pick_usage : info_usage)) << result.err;
  }
  EXPECT_FALSE(exists("b.zdk"));
}

TEST_F(NamesTest, ZdkmergeWritesThemAsTheyAreExceptOnATerminal) {
  put(ODD, build::image(2, std::vector<Bytes>{plain(0, 0, 10), plain(1, 0, 10)}));
  const std::string destination = "new\n\033[2J\x9B.zdk";
  const std::string lines =
      "Track  0, side: 0, sectors:  9, size: 26\n"
      "Track  1, side: 0, sectors:  9, size: 26\n";
  const std::string tally = "Side 0: 0 - 1  Total tracks: 2\n";

  RunResult result = merge({"-v", "-b", ODD, destination});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, BANNER + READING + "Reading file:'" + ODD + "'\n" + lines + "Source: '" +
                            ODD + "' " + tally + "Destination: '" + destination + "' " + tally);
  result = merge({"-b", ODD, destination});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "File " + destination + " already exists\n");

  test::Launch terminal;
  terminal.output_to_terminal = true;
  result = merge({"-v", "-b", "-o", ODD, destination}, "", terminal);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, BANNER + READING + "Reading file:'" + ODD_ON_TERMINAL + "'\n" + lines +
                            "Source: '" + ODD_ON_TERMINAL + "' " + tally +
                            "Destination: 'new??[2J?.zdk' " + tally);
  result = merge({"-b", ODD, destination}, "", terminal);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, BANNER + "File new??[2J?.zdk already exists\n");
}

}  // namespace
}  // namespace zdk
