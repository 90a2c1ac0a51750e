/*
 * Runs the tool on temporary files in place of its three streams, then checks the exit status,
 * what was printed and how much input the prompt read.
 */
#include "cli/run_tool.h"

#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zdk {
namespace {

// Runs the tool in this process on temporary streams.
class RunToolTest : public ::testing::Test {
 protected:
  RunToolTest() : in_(std::tmpfile()), out_(std::tmpfile()), err_(std::tmpfile()) {}
  ~RunToolTest() override {
    std::fclose(in_);
    std::fclose(out_);
    std::fclose(err_);
  }
  RunToolTest(const RunToolTest&) = delete;
  RunToolTest& operator=(const RunToolTest&) = delete;

  int run(std::vector<const char*> args, const std::string& input) {
    // The rewind lets the stream turn from writing to reading and puts it at 0, so that ftell
    // afterwards counts what the tool read.
    std::fputs(input.c_str(), in_);
    std::rewind(in_);
    args.insert(args.begin(), "zdkmerge");
    return run_tool(static_cast<int>(args.size()), args.data(), Console{in_, out_, err_});
  }

  static std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
      text.push_back(static_cast<char>(c));
    return text;
  }

  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
};

const std::string BANNER = "Varno ZDK merger " ZDKMERGE_VERSION "\n\n";

TEST_F(RunToolTest, PromptConsumesExactlyOneCharacter) {
  // Without -b a successful run prompts, and its single fgetc takes the 'a' of the input, which
  // leaves the position at 1.
  EXPECT_EQ(run({"-D"}, "ab\n"), STATUS_OK);
  EXPECT_EQ(std::ftell(in_), 1);
  EXPECT_EQ(contents(out_), BANNER);
  EXPECT_EQ(contents(err_), "Press <RETURN>");
}

TEST_F(RunToolTest, UsageErrorsSkipThePrompt) {
  EXPECT_EQ(run({"-x", "a", "b"}, "ab\n"), STATUS_USAGE);
  EXPECT_EQ(std::ftell(in_), 0);
  EXPECT_EQ(contents(out_), BANNER);
  EXPECT_EQ(contents(err_), "usage: program [-o] [-b] [-v] source1 source2 ... destination\n");
}

TEST_F(RunToolTest, AnEmptyArgumentListIsAUsageError) {
  Console console{in_, out_, err_};
  // With argc 0 the parser reads no argument and succeeds with first_file 0, so the usage status
  // comes from merge_images, given an empty list of names.
  EXPECT_EQ(run_tool(0, nullptr, console), STATUS_USAGE);
  EXPECT_EQ(contents(out_), BANNER);
}

}  // namespace
}  // namespace zdk
