/*
 * Checks the exit status of run_tool together with the exact text on each stream. The fixture runs
 * the tool in this process on three captured streams, so a test can read back what was written and
 * see from the input's position whether the closing prompt read anything. The last test builds its
 * own streams, because it passes the path of one of them as the destination.
 */
#include "zdkmerge/run_tool.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "core/version.h"
#include "gtest/gtest.h"
#include "testing/captured_stream.h"
#include "testing/image_builder.h"

namespace zdk {
namespace {

// Runs the tool in this process on temporary streams.
class RunToolTest : public ::testing::Test {
 protected:
  int run(std::vector<const char*> args, const std::string& input) {
    // The input is written and rewound before the run, so the tool reads from its start and ftell
    // afterwards counts the characters taken.
    std::fputs(input.c_str(), in_.get());
    std::rewind(in_.get());
    args.insert(args.begin(), "zdkmerge");
    return run_tool(static_cast<int>(args.size()), args.data(), console());
  }

  // Both terminal flags stay false, so names are shown byte for byte.
  Console console() const { return Console{in_.get(), out_.get(), err_.get()}; }

  test::CapturedStream in_;
  test::CapturedStream out_;
  test::CapturedStream err_;
};

const std::string BANNER = "Varno ZDK merger " ZDKMERGE_VERSION "\n\n";

TEST_F(RunToolTest, PromptConsumesExactlyOneCharacter) {
  // -D needs no names and, without -b, the run ends in the prompt, which takes the 'a' of three
  // characters.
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
  // No argument is read: the option loop starts at 1, the names come out empty, and fewer than two
  // are a usage error.
  EXPECT_EQ(run_tool(0, nullptr, console()), STATUS_USAGE);
  EXPECT_EQ(out_.text(), BANNER);
}

TEST_F(RunToolTest, OneNameIsAUsageErrorThatTouchesNothing) {
  const std::string name = (out_.path().parent_path() / "only-one").string();
  EXPECT_EQ(run({"-b", name.c_str()}, ""), STATUS_USAGE);
  EXPECT_EQ(out_.text(), BANNER);
  EXPECT_EQ(err_.text(), "usage: program [-o] [-b] [-v] source1 source2 ... destination\n");
  EXPECT_FALSE(std::filesystem::exists(name));
}

// The message goes to the very file named as the destination when that is
// standard error, and nothing of an image goes to either stream's file.
TEST(RunTool, RefusesADestinationThatIsItsOwnStandardOutputOrError) {
  const test::CapturedStream source;
  const build::Bytes image = build::image(0, std::vector<build::Bytes>{});
  ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), source.get()), image.size());
  // The merge opens the source by its path, so the bytes must have left this stream's buffer.
  ASSERT_EQ(std::fflush(source.get()), 0);
  for (const bool output : {true, false}) {
    const test::CapturedStream named;
    const test::CapturedStream other;
    // The input may be null because -b leaves out the prompt, its only reader.
    const Console console{nullptr, output ? named.get() : other.get(),
                          output ? other.get() : named.get()};
    const std::string source_name = source.path().string();
    const std::string destination = named.path().string();
    // The destination exists already; -o rules that out as the reason for the refusal.
    const char* argv[] = {"zdkmerge", "-o", "-b", source_name.c_str(), destination.c_str()};

    EXPECT_EQ(run_tool(5, argv, console), STATUS_FAILED);

    std::string message = "File " + destination + " is also standard ";
    message += output ? "output\n" : "error\n";
    // As standard output the named file holds just the banner, as standard error just the message.
    EXPECT_EQ(named.text(), output ? BANNER : message);
    EXPECT_EQ(other.text(), output ? message : BANNER);
  }
}

}  // namespace
}  // namespace zdk
