#include "zdkmerge/run_tool.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "core/version.h"
#include "gtest/gtest.h"
#include "testing/captured_stream.h"

namespace zdk {
namespace {

// Runs the tool in this process on temporary streams.
class RunToolTest : public ::testing::Test {
 protected:
  int run(std::vector<const char*> args, const std::string& input) {
    std::fputs(input.c_str(), in_.get());
    std::rewind(in_.get());
    args.insert(args.begin(), "zdkmerge");
    return run_tool(static_cast<int>(args.size()), args.data(), console());
  }

  Console console() const { return Console{in_.get(), out_.get(), err_.get()}; }

  test::CapturedStream in_;
  test::CapturedStream out_;
  test::CapturedStream err_;
};

const std::string BANNER = "Varno ZDK merger " ZDKMERGE_VERSION "\n\n";

TEST_F(RunToolTest, PromptConsumesExactlyOneCharacter) {
  EXPECT_EQ(run({"-D"}, "ab\n"), STATUS_OK);
  EXPECT_EQ(std::ftell(in_.get()), 1);
  EXPECT_EQ(out_.text(), BANNER);
  EXPECT_EQ(err_.text(), "Press <RETURN>");
}

TEST_F(RunToolTest, UsageErrorsSkipThePrompt) {
  EXPECT_EQ(run({"-x", "a", "b"}, "ab\n"), STATUS_USAGE);
  EXPECT_EQ(std::ftell(in_.get()), 0);
  EXPECT_EQ(out_.text(), BANNER);
  EXPECT_EQ(err_.text(), "usage: program [-o] [-b] [-v] source1 source2 ... destination\n");
}

TEST_F(RunToolTest, AnEmptyArgumentListIsAUsageError) {
  EXPECT_EQ(run_tool(0, nullptr, console()), STATUS_USAGE);
  EXPECT_EQ(out_.text(), BANNER);
}

}  // namespace
}  // namespace zdk
