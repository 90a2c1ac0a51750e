// zdkinfo over a whole archive: folders walked in a fixed order, images
// inspected on several threads with the same output, the summary, one JSON
// line an image, and the progress line on a terminal.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/program_fixture.h"
#include "testing/random_images.h"

namespace zdk {
namespace {

namespace fs = std::filesystem;
using build::Bytes;
using build::plain;
using nlohmann::json;
using test::RunResult;

class ArchiveTest : public test::ZdkmergeTest {
 protected:
  // Writes an image, making the folders it lies in.
  void put_in(const std::string& name, const Bytes& bytes) {
    fs::create_directories((dir_ / name).parent_path());
    put(name, bytes);
  }

  static Bytes sound(unsigned track) {
    return build::image(2, std::vector<Bytes>{plain(track, 0), plain(track + 1, 0)});
  }

  // The lines of zdkinfo -e -s on the names given one by one.
  std::string each_short(const std::vector<std::string>& names) const {
    std::vector<std::string> args = {"-e", "-s"};
    args.insert(args.end(), names.begin(), names.end());
    return info(args).out;
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// What the tool wrote to the terminal: the lines drawn in place, each
// between two carriage returns, and the rest.
struct Terminal {
  std::vector<std::string> drawn;
  std::string rest;
};

Terminal split_drawn(const std::string& text) {
  Terminal terminal;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = text[i] == '\r' ? text.find_first_of("\r\n", i + 1) : std::string::npos;
    if (end != std::string::npos && text[end] == '\r') {
      terminal.drawn.push_back(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      terminal.rest += text[i++];
    }
  }
  return terminal;
}

bool blank(const std::string& line) { return line.find_first_not_of(' ') == std::string::npos; }

// Folders and the names in them sorted byte by byte, a folder's files before
// its subfolders; links to files followed, to folders not, so that a loop is
// never entered; names of any case ending in .zdk, and no other file.
TEST_F(ArchiveTest, WalksFoldersInAFixedOrder) {
  if (test::windows_tools()) GTEST_SKIP() << "symbolic links and FIFOs need POSIX";
  put_in("tree/b.zdk", sound(0));
  put_in("tree/A.ZDK", sound(2));
  put_in("tree/e\033[31mx.zdk", sound(4));
  put_in("tree/notes.txt", sound(6));
  put_in("tree/zdk", sound(6));
  ASSERT_EQ(mkfifo((dir_ / "tree/waits.zdk").c_str(), 0600), 0);
  put_in("tree/sub/c.zdk", build::image(2, std::vector<Bytes>{test::damaged(3, 0).record}));
  put_in("tree/sub/deeper/d.zdk", sound(8));
  fs::create_symlink("../b.zdk", dir_ / "tree/sub/link.zdk");
  fs::create_symlink("nowhere.zdk", dir_ / "tree/sub/gone.zdk");
  fs::create_symlink("..", dir_ / "tree/sub/up");
  put_in("outside/o.zdk", sound(10));
  Bytes cut = sound(12);
  cut.resize(cut.size() - 5);
  put_in("tree/Sub2/cut.zdk", cut);
  fs::create_symlink("../../outside", dir_ / "tree/Sub2/out");

  const std::vector<std::string> walked = {
      "tree/A.ZDK",     "tree/b.zdk",        "tree/e\033[31mx.zdk", "tree/Sub2/cut.zdk",
      "tree/sub/c.zdk", "tree/sub/gone.zdk", "tree/sub/link.zdk",   "tree/sub/deeper/d.zdk"};
  const RunResult result = info({"-r", "-s", "tree"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, each_short(walked));
  EXPECT_EQ(result.err, "zdkinfo: tree/sub/gone.zdk: cannot open: No such file or directory\n");
  EXPECT_NE(result.out.find("tree/e\\033[31mx.zdk: sound"), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with(
      "8 images: 5 sound, 2 damaged, 1 cannot be read, 0 zdkmerge would refuse; 31 tracks to read "
      "again\n"))
      << result.out;
  // Names given are taken as they are, folders walked only with -r, and a
  // folder given through a link is walked.
  fs::create_symlink("tree/sub/deeper", dir_ / "deep");
  const RunResult given = info({"-r", "-s", "deep", "tree/notes.txt", "outside"});
  EXPECT_EQ(given.out, each_short({"deep/d.zdk", "tree/notes.txt", "outside/o.zdk"}));
  // A folder without images gives the counts alone.
  fs::create_directory(dir_ / "empty");
  const std::string none =
      "0 images: 0 sound, 0 damaged, 0 cannot be read, 0 zdkmerge would refuse; 0 tracks to read "
      "again\n";
  EXPECT_EQ(info({"-r", "empty"}).out, none);
  EXPECT_EQ(info({"-r", "-s", "empty"}).out, none);
  const json document = json::parse(info({"-r", "-j", "empty"}).out);
  EXPECT_EQ(document["images"], json::array());
  EXPECT_EQ(document["summary"]["images"], 0);
  EXPECT_EQ(info({"-e", "-s", "outside"}).out,
            "outside: is a folder: -r checks the images in it\n"
            "1 image: 0 sound, 0 damaged, 1 cannot be read, 0 zdkmerge would refuse; 0 tracks to "
            "read again\n");
  // "-" is standard input with -r too, even where a folder has that name.
  put_in("-/in-folder.zdk", sound(14));
  put("given.bin", sound(16));
  test::Launch from_stream;
  from_stream.stdin_file = "given.bin";
  EXPECT_EQ(info({"-r", "-s", "-"}, "", from_stream).out,
            "-: sound, 2 records, side 0 16-17; 2 plain records carry no checksum\n"
            "1 image: 1 sound, 0 damaged, 0 cannot be read, 0 zdkmerge would refuse; 16 tracks to "
            "read again\n");
}

// A file that the walk listed and that is a FIFO by the time it is opened is
// told and not read, nor waited on. With two threads, the first waits for
// the writer of the FIFO given first, once the walk of the folder behind it
// has listed both of its files for the second; that one waits, with a.zdk
// done, until the FIFO's image is handed on, and b.zdk is made a FIFO
// meanwhile. (A zdkinfo that waited on it would keep the test waiting, until
// ctest's timeout ends it.)
TEST_F(ArchiveTest, TellsAWalkedFileThatIsNoRegularFileAnyMore) {
  if (test::windows_tools()) GTEST_SKIP() << "FIFOs need POSIX";
  put_in("tree/a.zdk", sound(0));
  put_in("tree/b.zdk", sound(2));
  const fs::path given = dir_ / "given.zdk";
  ASSERT_EQ(mkfifo(given.c_str(), 0600), 0);
  test::Running running(test::zdkinfo_program(), dir_.path(),
                        {"-r", "-s", "-J", "2", "given.zdk", "tree"}, "", {});
  const int writer = open(given.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  fs::remove(dir_ / "tree/b.zdk");
  ASSERT_EQ(mkfifo((dir_ / "tree/b.zdk").c_str(), 0600), 0);
  const Bytes fed = sound(4);
  EXPECT_EQ(write(writer, fed.data(), fed.size()), static_cast<ssize_t>(fed.size()));
  close(writer);
  const RunResult result = running.finish();
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out,
            "given.zdk: sound, 2 records, side 0 4-5; 2 plain records carry no checksum\n"
            "tree/a.zdk: sound, 2 records, side 0 0-1; 2 plain records carry no checksum\n"
            "tree/b.zdk: not a regular file any more\n"
            "3 images: 2 sound, 0 damaged, 1 cannot be read, 0 zdkmerge would refuse; 4 tracks to "
            "read again\n");
  EXPECT_EQ(result.err, "zdkinfo: tree/b.zdk: not a regular file any more\n");
  // The file back, which the fixture checks is unchanged.
  fs::remove(dir_ / "tree/b.zdk");
  put_in("tree/b.zdk", sound(2));
}

// A folder or an image that cannot be read is told, and the walk goes on
// past it.
TEST_F(ArchiveTest, TellsAFolderThatCannotBeReadAndGoesOn) {
  if (test::windows_tools()) GTEST_SKIP() << "permissions need POSIX";
  test::Unprivileged unprivileged;
  if (!unprivileged.unavailable().empty()) GTEST_SKIP() << unprivileged.unavailable();
  unprivileged.open_to_user(dir_.path());
  put_in("tree/a.zdk", sound(0));
  put_in("tree/locked/hidden.zdk", sound(2));
  put_in("tree/open/y.zdk", sound(2));
  put_in("tree/open/z.zdk", sound(4));
  // Listed but not entered: what is in it cannot be looked at.
  put_in("tree/listed/sub/w.zdk", sound(6));
  ASSERT_EQ(chmod((dir_ / "tree/listed").c_str(), 0644), 0);
  ASSERT_EQ(chmod((dir_ / "tree/locked").c_str(), 0), 0);
  ASSERT_EQ(chmod((dir_ / "tree/open/y.zdk").c_str(), 0), 0);
  for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
    SCOPED_TRACE(jobs);
    const RunResult result =
        test::run_program(unprivileged.program(test::zdkinfo_program()), dir_.path(),
                          {"-r", "-s", jobs, "tree"}, "", unprivileged.launch);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out,
              "tree/a.zdk: sound, 2 records, side 0 0-1; 2 plain records carry no checksum\n"
              "tree/open/y.zdk: cannot open: Permission denied\n"
              "tree/open/z.zdk: sound, 2 records, side 0 4-5; 2 plain records carry no "
              "checksum\n"
              "3 images: 2 sound, 0 damaged, 1 cannot be read, 0 zdkmerge would refuse; 4 tracks "
              "to read again\n");
    EXPECT_EQ(result.err,
              "zdkinfo: tree/listed/sub: cannot open: Permission denied\n"
              "zdkinfo: tree/locked: cannot open: Permission denied\n"
              "zdkinfo: tree/open/y.zdk: cannot open: Permission denied\n");
  }
  // A folder that cannot be read, the only fault, fails the run.
  const RunResult locked =
      test::run_program(unprivileged.program(test::zdkinfo_program()), dir_.path(),
                        {"-r", "-s", "tree/locked", "tree/a.zdk"}, "", unprivileged.launch);
  EXPECT_EQ(locked.status, 2);
  EXPECT_EQ(locked.err, "zdkinfo: tree/locked: cannot open: Permission denied\n");

  // The progress line counts the images of the walk, four with the FIFO
  // behind it, which is fed late so that the count is known when its image
  // is done; a folder that cannot be read, or a name in one, is no image.
  const fs::path late = dir_ / "late.zdk";
  ASSERT_EQ(mkfifo(late.c_str(), 0600), 0);
  ASSERT_EQ(chmod(late.c_str(), 0644), 0);
  const Bytes fed = sound(8);
  std::thread feeder([&] {
    const int fd = open(late.c_str(), O_WRONLY);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(write(fd, fed.data(), fed.size()), static_cast<ssize_t>(fed.size()));
    close(fd);
  });
  test::Launch on_terminal = unprivileged.launch;
  on_terminal.output_to_terminal = true;
  const RunResult shown =
      test::run_program(unprivileged.program(test::zdkinfo_program()), dir_.path(),
                        {"-r", "-s", "--jobs=1", "tree", "late.zdk"}, "", on_terminal);
  const int reader = open(late.c_str(), O_RDONLY | O_NONBLOCK);
  feeder.join();
  close(reader);
  EXPECT_EQ(shown.status, 2);
  std::vector<std::string> progress;
  for (const std::string& line : split_drawn(shown.out).drawn) {
    if (!blank(line)) progress.push_back(line);
  }
  EXPECT_FALSE(progress.empty()) << shown.out;
  for (const std::string& line : progress) {
    EXPECT_NE(line.find("/4 images, "), std::string::npos) << line;
  }
  ASSERT_EQ(chmod((dir_ / "tree/listed").c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir_ / "tree/locked").c_str(), 0755), 0);
  ASSERT_EQ(chmod((dir_ / "tree/open/y.zdk").c_str(), 0644), 0);
}

// Random trees of random images, some cut short and some missing: whatever
// the number of threads, the same bytes, messages and status; and each
// image's line is the one it has on its own.
TEST_F(ArchiveTest, GivesTheSameOutputWhateverTheJobs) {
  for (unsigned seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string top = "random" + std::to_string(seed);
    build::RandomImages images(seed);
    std::mt19937 random(seed);
    std::vector<std::string> names;
    for (unsigned i = 0; i < 40; ++i) {
      std::string folder = top;
      for (unsigned depth = random() % 4; depth > 0; --depth) {
        folder += "/f" + std::to_string(random() % 3);
      }
      const std::string name = folder + "/i" + std::to_string(i) + ".zdk";
      Bytes image = images.image();
      if (random() % 8 == 0) image.resize(image.size() / 2);
      put_in(name, image);
      names.push_back(name);
    }
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"-s"}, {"--json-lines"}, {"-j", "-l"}, {}}) {
      std::vector<std::string> args = form;
      args.insert(args.end(), {"-r", top, "missing.zdk"});
      std::vector<std::string> one = {"--jobs=1"};
      one.insert(one.end(), args.begin(), args.end());
      std::vector<std::string> eight = {"-J", "8"};
      eight.insert(eight.end(), args.begin(), args.end());
      const RunResult first = info(one);
      const RunResult second = info(eight);
      EXPECT_EQ(first.status, second.status);
      EXPECT_EQ(first.out, second.out);
      EXPECT_EQ(first.err, second.err);
      EXPECT_NE(first.err.find("zdkinfo: missing.zdk: cannot open"), std::string::npos);
    }
    const std::vector<std::string> lines = lines_of(info({"-r", "-s", top}).out);
    ASSERT_EQ(lines.size(), names.size() + 1);
    std::vector<std::string> alone;
    alone.reserve(names.size());
    for (const std::string& name : names) alone.push_back(lines_of(info({"-s", name}).out).at(0));
    std::sort(alone.begin(), alone.end());
    std::vector<std::string> in_walk(lines.begin(), lines.end() - 1);
    // Windows' walk joins a folder and a name with a backslash.
    if (test::windows_tools()) {
      for (std::string& line : in_walk) std::ranges::replace(line, '\\', '/');
    }
    std::sort(in_walk.begin(), in_walk.end());
    EXPECT_EQ(in_walk, alone);
  }
}

// The threads of the one child process of this one, as /proc tells them.
unsigned threads_of_child() {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    char state = 0;
    long parent = 0;
    if (!(fields >> state >> parent) || parent != getpid()) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string field; std::getline(status, field);) {
      if (field.starts_with("Threads:")) return static_cast<unsigned>(std::stoul(field.substr(8)));
    }
  }
  return 0;
}

// A thread is started for an image only where one waits while the others
// are busy: -J 64, with a FIFO given first that keeps one thread waiting for
// its writer and two images in a folder behind it, starts three at most.
TEST_F(ArchiveTest, StartsNoMoreThreadsThanThereAreImages) {
  if (test::windows_tools() || test::under_emulator()) {
    GTEST_SKIP() << "the threads are counted in Linux's /proc";
  }
  put_in("tree/a.zdk", sound(0));
  put_in("tree/b.zdk", sound(2));
  ASSERT_EQ(mkfifo((dir_ / "late.zdk").c_str(), 0600), 0);
  const std::vector<std::string> args = {"-r", "-s", "-J", "64", "late.zdk", "tree"};
  test::Running running(test::zdkinfo_program(), dir_.path(), args, "", {});
  // Open once zdkinfo has taken the FIFO, and with it the images behind.
  const int writer = open((dir_ / "late.zdk").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const unsigned threads = threads_of_child();
  const Bytes late = sound(4);
  EXPECT_EQ(write(writer, late.data(), late.size()), static_cast<ssize_t>(late.size()));
  close(writer);
  const RunResult result = running.finish();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "late.zdk: sound, 2 records, side 0 4-5; 2 plain records carry no checksum\n"
            "tree/a.zdk: sound, 2 records, side 0 0-1; 2 plain records carry no checksum\n"
            "tree/b.zdk: sound, 2 records, side 0 2-3; 2 plain records carry no checksum\n"
            "3 images: 3 sound, 0 damaged, 0 cannot be read, 0 zdkmerge would refuse; 6 tracks to "
            "read again\n");
  EXPECT_GE(threads, 1u);
  EXPECT_LE(threads, 3u);
}

TEST_F(ArchiveTest, CountsEveryImageInTheSummary) {
  put("sound.zdk", sound(0));
  put("gap.zdk", build::image(2, std::vector<Bytes>{plain(0, 0), plain(1, 0), plain(3, 0)}));
  put("damaged.zdk", build::image(2, std::vector<Bytes>{test::damaged(1, 0).record}));
  ImageHeader variant2 = build::image_header(1, 2);
  variant2.variant = 2;
  put("v2.zdk", build::image(variant2, std::vector<Bytes>{plain(0, 0)}));
  // Damaged, and refused as a source too: it counts as damaged.
  put("v2-damaged.zdk", build::image(variant2, std::vector<Bytes>{test::damaged(0, 0).record}));
  const std::vector<std::string> names = {"sound.zdk", "gap.zdk",        "damaged.zdk",
                                          "v2.zdk",    "v2-damaged.zdk", "nosuch.zdk"};
  const std::string line =
      "6 images: 2 sound, 2 damaged, 1 cannot be read, 1 zdkmerge would refuse; 4 tracks to read "
      "again\n";
  struct Case {
    std::vector<std::string> options;
    std::string ending;
  };
  for (const Case& c : std::vector<Case>{{{"-e", "-s"}, "\n" + line}, {{"-e"}, "\n\n" + line}}) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), names.begin(), names.end());
    const RunResult result = info(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.out.ends_with(c.ending)) << result.out;
  }
  std::vector<std::string> args = {"-e", "-j"};
  args.insert(args.end(), names.begin(), names.end());
  const json document = json::parse(info(args).out);
  EXPECT_EQ(document["summary"], json::parse(R"({"images": 6, "sound": 2, "damaged": 2,
      "unreadable": 1, "refused": 1, "tracks_to_reread": 4})"));
  EXPECT_EQ(document["images"].size(), 6u);
  // Four tracks a side: side 1 of every readable image misses them all, and
  // side 0 of each misses those it does not hold.
  args.insert(args.begin(), "--tracks=4");
  EXPECT_EQ(json::parse(info(args).out)["summary"]["tracks_to_reread"], 4 * 5 + 2 + 1 + 4 + 3 + 4);
  // Without --each, the images together instead.
  EXPECT_EQ(info({"-s", "sound.zdk", "gap.zdk"}).out.find(" images: "), std::string::npos);
}

// Each line is the object that --each --json lists, and the last the summary.
TEST_F(ArchiveTest, JsonLinesGivesEachImagesObjectOnALineOfItsOwn) {
  put_in("tree/a.zdk", sound(0));
  put_in("tree/sub/b.zdk", build::image(2, std::vector<Bytes>{test::damaged(1, 0).record}));
  put_in("tree/sub/c.zdk", build::image(2, std::vector<Bytes>{plain(5, 1), plain(5, 1)}));
  const RunResult lines = info({"--json-lines", "-r", "tree", "nosuch.zdk"});
  const RunResult whole = info({"-j", "-r", "tree", "nosuch.zdk"});
  EXPECT_EQ(lines.status, 2);
  EXPECT_EQ(lines.err, whole.err);
  const json document = json::parse(whole.out);
  const std::vector<std::string> parts = lines_of(lines.out);
  ASSERT_EQ(parts.size(), 5u) << lines.out;
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(json::parse(parts[i]), document["images"][i]);
  EXPECT_EQ(json::parse(parts[4]), json({{"summary", document["summary"]}}));
  EXPECT_EQ(document["images"][3]["path"], "nosuch.zdk");
}

TEST_F(ArchiveTest, RefusesWhatCannotGoTogether) {
  const std::string usage =
      "Usage: zdkinfo [OPTION]... IMAGE...\n"
      "Try 'zdkinfo --help' for more information.\n";
  expect_usage_errors(
      test::zdkinfo_program(),
      {{{"--json-lines", "-s", "a.zdk"}, "zdkinfo: --json-lines and --short cannot go together\n"},
       {{"-j", "--json-lines", "a.zdk"}, "zdkinfo: --json-lines and --json cannot go together\n"},
       {{"--jobs=0", "a.zdk"}, "zdkinfo: invalid number of jobs '0' (1-1024)\n"},
       {{"-J", "x", "a.zdk"}, "zdkinfo: invalid number of jobs 'x' (1-1024)\n"},
       {{"-J", "2000", "a.zdk"}, "zdkinfo: invalid number of jobs '2000' (1-1024)\n"}},
      usage);
}

// On a terminal, a line tells how far the run has come: drawn once more than
// a few images are known, drawn again as images are done, and gone before
// each report line and at the end. The image behind a FIFO that is fed
// late keeps the run going long enough for the line to be drawn again.
TEST_F(ArchiveTest, ShowsProgressOnATerminalOnly) {
  if (test::windows_tools()) GTEST_SKIP() << "no pseudo-terminals under Wine";
  std::vector<std::string> names;
  for (unsigned i = 0; i < 10; ++i) {
    names.push_back("i" + std::to_string(i) + ".zdk");
    put(names.back(), sound(i));
  }
  names.insert(names.begin() + 5, "late.zdk");
  const Bytes late = sound(20);
  ASSERT_EQ(mkfifo((dir_ / "late.zdk").c_str(), 0600), 0);
  std::thread feeder([&] {
    const int fd = open((dir_ / "late.zdk").c_str(), O_WRONLY);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(write(fd, late.data(), late.size()), static_cast<ssize_t>(late.size()));
    close(fd);
  });
  std::vector<std::string> args = {"-e", "-s", "--jobs=2"};
  args.insert(args.end(), names.begin(), names.end());
  test::Launch terminal;
  terminal.output_to_terminal = true;
  const RunResult shown = info(args, "", terminal);
  // Should the tool never have opened the FIFO, the feeder's open is let go.
  const int reader = open((dir_ / "late.zdk").c_str(), O_RDONLY | O_NONBLOCK);
  feeder.join();
  close(reader);
  fs::remove(dir_ / "late.zdk");
  put("late.zdk", late);

  const RunResult plain_run = info(args);
  EXPECT_EQ(plain_run.err, "");
  EXPECT_EQ(shown.status, 0);
  const Terminal written = split_drawn(shown.out);
  EXPECT_EQ(written.rest, plain_run.out);
  std::vector<std::string> progress;
  for (const std::string& line : written.drawn) {
    if (blank(line)) continue;
    progress.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    EXPECT_TRUE(progress.back().starts_with("zdkinfo: ") &&
                progress.back().find("/11 images, ") != std::string::npos &&
                progress.back().find(" MB, ") != std::string::npos &&
                progress.back().find(" sound, 0 damaged, 0 unreadable, ") != std::string::npos &&
                progress.back().ends_with(" MB/s"))
        << line;
  }
  ASSERT_GE(progress.size(), 2u) << shown.out;
  EXPECT_TRUE(progress.front().starts_with("zdkinfo: 1/11 images, ")) << progress.front();
  // The last line drawn was taken away again.
  EXPECT_TRUE(blank(written.drawn.back())) << shown.out;

  for (const std::vector<std::string>& quiet : {std::vector<std::string>{"--no-progress"},
                                                {"-q"},
                                                {"-e", "-s", "i0.zdk", "i1.zdk"},
                                                {"-e", "-s", "i0.zdk", "i1.zdk", "i2.zdk"}}) {
    SCOPED_TRACE(::testing::PrintToString(quiet));
    std::vector<std::string> other = quiet;
    if (other.size() == 1) other.insert(other.end(), names.begin(), names.end());
    EXPECT_EQ(info(other, "", terminal).out.find('\r'), std::string::npos);
  }

  // With four images, more than a few, the line is drawn as the first is
  // done. It is cut to the width but for the last column, which a line that
  // fills wraps on some terminals; and taken away whole.
  terminal.terminal_columns = 40;
  const RunResult four = info({"-e", "-s", "i0.zdk", "i1.zdk", "i2.zdk", "i3.zdk"}, "", terminal);
  const Terminal narrow = split_drawn(four.out);
  ASSERT_FALSE(narrow.drawn.empty()) << four.out;
  EXPECT_EQ(narrow.drawn.front(),
            std::string("zdkinfo: 1/4 images, 0.0 MB, 1 sound, 0 ").substr(0, 39));
  for (const std::string& line : narrow.drawn) EXPECT_LE(line.size(), 39u) << line;
  EXPECT_TRUE(blank(narrow.drawn.back()));
  EXPECT_EQ(narrow.drawn.back().size(), 39u);
}

}  // namespace
}  // namespace zdk
