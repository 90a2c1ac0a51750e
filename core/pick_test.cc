#include "core/pick.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/damaged_record.h"
#include "testing/image_builder.h"
#include "testing/temp_folder.h"

namespace zdk::core {
namespace {

namespace fs = std::filesystem;
using build::Bytes;

// Tells what the run told, and cancels at the question numbered `cancel_at`.
class Recorder : public PickEvents {
 public:
  explicit Recorder(std::size_t cancel_at = SIZE_MAX) : cancel_at_(cancel_at) {}

  void source_done(const pick::Source& source) override {
    sources.push_back(source.name);
    records.push_back(source.records);
  }
  void progress(const Progress& so_far) override {
    EXPECT_GT(so_far.done, last_done);
    last_done = so_far.done;
  }
  bool cancelled() override { return questions++ == cancel_at_; }

  std::vector<std::string> sources;
  std::vector<unsigned> records;
  std::uint64_t last_done = 0;
  std::size_t questions = 0;

 private:
  std::size_t cancel_at_;
};

// A first read with track 1 damaged, and a re-read of tracks 1 and 2.
class PickTest : public ::testing::Test {
 protected:
  PickTest() {
    const std::array<Bytes, 3> first = {build::plain(0, 0), test::damaged(1, 0).record,
                                        build::packed(2, 0)};
    const std::array<Bytes, 2> reread = {build::packed(1, 0), build::plain(2, 0, 120)};
    const std::array<Bytes, 1> damaged = {test::damaged(1, 0).record};
    write("disk.zdk", build::image(7, first));
    write("reread.zdk", build::image(7, reread));
    write("damaged.zdk", build::image(7, damaged));
    const std::string not_an_image = "this is no image, only a line of text\n";
    write("text.txt", Bytes(not_an_image.begin(), not_an_image.end()));
  }

  void write(const std::string& name, const Bytes& bytes) const {
    ASSERT_TRUE(build::write_file(path(name), bytes));
  }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  std::vector<std::string> paths(const std::vector<std::string>& names) const {
    std::vector<std::string> all;
    all.reserve(names.size());
    for (const std::string& name : names) all.push_back(path(name));
    return all;
  }

  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_.path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::vector<std::string> both() const { return paths({"disk.zdk", "reread.zdk"}); }

 private:
  test::TempDir folder_;
};

// What stopped a run, its kind, the file it names, its system error and
// its words, for each kind of fault that zdkpick tells.
TEST_F(PickTest, EachFaultIsOfItsKind) {
  write("old.zdk", build::image(7, std::array<Bytes, 1>{build::plain(5, 0)}));
  PickOptions side_1;
  side_1.choice.side = 1;
  struct Case {
    std::vector<std::string> sources;
    std::string destination;
    PickOptions options;
    FaultCode code;
    std::string file;
    int system_error;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "clean.zdk", {}, FaultCode::usage, "", 0, "no source given"},
      {{"missing.zdk"},
       "clean.zdk",
       {},
       FaultCode::cannot_open,
       "missing.zdk",
       ENOENT,
       path("missing.zdk") + ": cannot open: No such file or directory"},
      {{"text.txt"},
       "clean.zdk",
       {},
       FaultCode::damaged,
       "text.txt",
       0,
       path("text.txt") + ": not an image (bad magic)"},
      {{"damaged.zdk"},
       "clean.zdk",
       {},
       FaultCode::damaged,
       "",
       0,
       "side 0 track 1: every copy is damaged; --drop-damaged leaves such tracks out"},
      {{"disk.zdk"},
       "clean.zdk",
       side_1,
       FaultCode::refused,
       "",
       0,
       "no record is chosen: --side=1 matches none of the 3 records read"},
      {{"disk.zdk"},
       "disk.zdk",
       {},
       FaultCode::refused,
       "disk.zdk",
       0,
       path("disk.zdk") + ": is also a source (" + path("disk.zdk") + ")"},
      {{"disk.zdk"},
       "old.zdk",
       {},
       FaultCode::exists,
       "old.zdk",
       0,
       path("old.zdk") + ": already exists and holds an image: give the result a new name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const PickResult result = pick_image(paths(c.sources), path(c.destination), c.options);
    ASSERT_TRUE(result.fault);
    EXPECT_EQ(result.fault->code, c.code);
    EXPECT_EQ(result.fault->file, c.file.empty() ? "" : path(c.file));
    EXPECT_EQ(result.fault->system_error, c.system_error);
    EXPECT_EQ(result.fault->message, c.message);
    EXPECT_FALSE(result.fault->step.empty());
    EXPECT_FALSE(result.result);
    EXPECT_EQ(result.bytes_written, 0u);
  }
  EXPECT_FALSE(fs::exists(path("clean.zdk")));
}

// The events tell each source as it is read, the records read so far, and
// the result tells what was written, as the file holds it, whichever way
// the records were copied.
TEST_F(PickTest, TheEventsAndTheResultTellWhatWasReadAndWritten) {
  for (const bool pack : {false, true}) {
    PickOptions options;
    options.pack = pack;
    Recorder events;
    const PickResult result = pick_image(both(), path("clean.zdk"), options, events);
    ASSERT_FALSE(result.fault) << result.fault->message;
    EXPECT_EQ(events.sources, both());
    EXPECT_EQ(events.records, (std::vector<unsigned>{3, 2}));
    EXPECT_EQ(events.last_done, 5u);
    ASSERT_TRUE(result.selection);
    EXPECT_EQ(result.selection->kept.size(), 3u);
    EXPECT_EQ(result.records_written, 3u);
    EXPECT_EQ(result.bytes_written, fs::file_size(path("clean.zdk")));
    EXPECT_EQ(result.sources.sources[0].tally.side_records(0), 3u);
    EXPECT_TRUE(result.sources.sources[0].tally.damaged[0][1]);
    ASSERT_EQ(result.differing.size(), 1u);  // track 2, read again
    EXPECT_EQ(result.differing[0].number, 2u);
    fs::remove(path("clean.zdk"));
  }
  // Large plain records, which the kernel may copy, are counted as written.
  std::vector<Bytes> large;
  large.reserve(8);
  for (unsigned track = 0; track < 8; ++track) large.push_back(build::plain(track, 1, 40000));
  write("large.zdk", build::image(7, large));
  const PickResult result = pick_image(paths({"large.zdk"}), path("clean.zdk"), {});
  ASSERT_FALSE(result.fault) << result.fault->message;
  EXPECT_EQ(result.records_written, 8u);
  EXPECT_EQ(result.bytes_written, fs::file_size(path("clean.zdk")));
  EXPECT_EQ(build::read_file(path("clean.zdk")), build::read_file(path("large.zdk")));
}

// Cancelled at any question, a run leaves no file behind, a new DEST
// unmade and one to be replaced as it was, and the records only of the
// sources read whole; never cancelled, it writes.
TEST_F(PickTest, ACancelledRunLeavesEverythingAsItWas) {
  const Bytes old = build::image(7, std::array<Bytes, 1>{build::plain(5, 0)});
  for (const bool replace : {false, true}) {
    PickOptions options;
    options.force = replace;
    options.keep_every_record = true;
    if (replace) write("clean.zdk", old);
    const std::set<std::string> before = files();
    Recorder counting;
    ASSERT_FALSE(pick_image(both(), path("clean.zdk"), options, counting).fault);
    ASSERT_GT(counting.questions, 5u);  // each source, each record and each step
    for (std::size_t at = 0; at < counting.questions; ++at) {
      SCOPED_TRACE(at);
      if (replace) write("clean.zdk", old);
      if (!replace) fs::remove(path("clean.zdk"));
      Recorder cancelling(at);
      const PickResult result = pick_image(both(), path("clean.zdk"), options, cancelling);
      ASSERT_TRUE(result.fault);
      EXPECT_EQ(result.fault->code, FaultCode::cancelled);
      EXPECT_FALSE(result.fault->step.empty());
      EXPECT_EQ(files(), before);
      // Only the sources read whole give records.
      unsigned records = 0;
      for (const unsigned done : cancelling.records) records += done;
      EXPECT_EQ(result.sources.records.size(), records);
      EXPECT_EQ(result.sources.records_read, records);
      if (replace) {
        EXPECT_EQ(build::read_file(path("clean.zdk")), old);
      }
    }
  }
}

// Standard input is a source only where the face hands it over: "-" then
// reads that stream.
TEST_F(PickTest, StandardInputIsWhatTheFaceGives) {
  std::FILE* input = std::fopen(path("disk.zdk").c_str(), "rb");
  ASSERT_NE(input, nullptr);
  PickOptions options;
  options.standard_input = input;
  const std::vector<std::string> sources = {"-", path("reread.zdk")};
  const PickResult result = pick_image(sources, path("clean.zdk"), options);
  std::fclose(input);
  ASSERT_FALSE(result.fault) << result.fault->message;
  EXPECT_EQ(result.sources.sources[0].records, 3u);
  const PickResult from_file = pick_image(both(), path("again.zdk"), {});
  EXPECT_EQ(build::read_file(path("clean.zdk")), build::read_file(path("again.zdk")));
}

// Runs on several threads at once each write what one run alone writes.
TEST_F(PickTest, RunsOnSeveralThreadsAtOnceGiveWhatEachGivesAlone) {
  ASSERT_FALSE(pick_image(both(), path("alone.zdk"), {}).fault);
  const Bytes alone = build::read_file(path("alone.zdk"));
  constexpr int THREADS = 8;
  std::vector<PickResult> results(THREADS);
  std::vector<std::thread> threads;
  threads.reserve(THREADS);
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      results[i] = pick_image(both(), path("clean" + std::to_string(i) + ".zdk"), {});
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < THREADS; ++i) {
    EXPECT_FALSE(results[i].fault);
    EXPECT_EQ(build::read_file(path("clean" + std::to_string(i) + ".zdk")), alone);
  }
}

}  // namespace
}  // namespace zdk::core
