/*
 * Runs merge on two small images built afresh in a folder for each test, and checks what it tells,
 * returns and leaves on disk. A recorder passed as the events turns each callback into a line of
 * text and can answer one chosen cancel question with yes. The fixture supplies the sources and a
 * destination name, and its helper passes them to merge with or without overwriting. Expected
 * files are built by the same image builder from the records in source order, so outputs are
 * compared byte for byte. The last test calls merge directly from several threads.
 */
#include "core/merge.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "testing/image_builder.h"
#include "testing/test_folder.h"

namespace zdk::core {
namespace {

using build::Bytes;
using build::plain;

// Every event as a line, and a cancel at the given ask (none: never).
class Recorder final : public MergeEvents {
 public:
  explicit Recorder(std::optional<int> cancel_at = std::nullopt) : cancel_at_(cancel_at) {}

  void destination_made(std::string_view destination) override { add("made ", destination); }
  void source_started(std::string_view source) override { add("source ", source); }
  void record_read(const TrackRecordHeader& stored) override {
    lines.push_back("record " + std::to_string(stored.track_number()) + "/" +
                    std::to_string(stored.side()));
  }
  void progress(const Progress& so_far) override {
    // The file is kept as the full path here, unlike the other events, which are cut to the base
    // name. A total of 0 stands for one not known, hence lines such as "copied 1 of 0 from" and
    // the path.
    lines.push_back("copied " + std::to_string(so_far.done) + " of " +
                    std::to_string(so_far.total) + " from " + std::string(so_far.file));
  }
  void source_done(std::string_view source, const TrackStats& copied) override {
    add("done ", source, copied);
  }
  void destination_done(std::string_view destination, const TrackStats& written) override {
    add("written ", destination, written);
  }
  bool cancelled() override {
    // Asks are numbered from 0 and counted even when no cancel is set, which lets an uncancelled
    // run measure how many there are. Only the one matching ask gets true; a later ask would get
    // false again, so the run has to stop at the first yes.
    const int ask = asks++;
    return cancel_at_ && ask == *cancel_at_;
  }

  std::vector<std::string> lines;
  int asks = 0;

 private:
  void add(const char* what, std::string_view name) {
    lines.push_back(std::string(what).append(base_name(name)));
  }
  void add(const char* what, std::string_view name, const TrackStats& stats) {
    add(what, name);
    lines.back().append(": " + std::to_string(stats.total_tracks));
  }
  static std::string_view base_name(std::string_view name) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
    // kept.
    return name.substr(name.find_last_of("/\\") + 1);
  }

  std::optional<int> cancel_at_;
};

class CoreMergeTest : public platform::test::FolderTest {
 protected:
  void SetUp() override {
    // Both images take the same first argument, 3, which lets them merge; the fault test builds
    // one with 4 to be refused.
    ASSERT_TRUE(build::write_file(a_, build::image(3, a_records_)));
    ASSERT_TRUE(build::write_file(b_, build::image(3, b_records_)));
  }

  // The sources are borrowed pointers, so the strings behind them must outlive the call.
  static MergeResult merge_into(const std::string& destination, std::vector<const char*> sources,
                                MergeEvents& events, bool overwrite = false) {
    MergeOptions options;
    options.overwrite = overwrite;
    return merge(sources, destination.c_str(), options, events);
  }

  // The arguments are track and side: plain(5, 0) is told as "record 5/0". No two of the three
  // records share a track and side.
  const std::vector<Bytes> a_records_ = {plain(0, 0), plain(5, 0)};
  const std::vector<Bytes> b_records_ = {plain(2, 1)};
  const std::string a_ = name("a.zdk");
  const std::string b_ = name("b.zdk");
  const std::string out_ = name("out.zdk");
};

TEST_F(CoreMergeTest, TellsEveryStepInOrderAndGivesWhatItFound) {
  Recorder events;

  const MergeResult result = merge_into(out_, {a_.c_str(), b_.c_str()}, events);

  // The progress count runs on across sources, reaching 3 in b.zdk, while each "done" line counts
  // that source's own tracks: 2, then 1.
  EXPECT_EQ(events.lines,
            (std::vector<std::string>{
                "made out.zdk", "source a.zdk", "record 0/0", "copied 1 of 0 from " + a_,
                "record 5/0", "copied 2 of 0 from " + a_, "done a.zdk: 2", "source b.zdk",
                "record 2/1", "copied 3 of 0 from " + b_, "done b.zdk: 1", "written out.zdk: 3"}));
  EXPECT_TRUE(result.merged);
  EXPECT_FALSE(result.fault);
  ASSERT_EQ(result.sources.size(), 2u);
  EXPECT_EQ(result.sources[0].name, a_);
  EXPECT_EQ(result.sources[0].records, 2u);
  ASSERT_TRUE(result.sources[0].copied);
  // Indexed by side: a.zdk holds tracks 0 and 5 on side 0, so these are its lowest and highest.
  EXPECT_EQ(result.sources[0].copied->lowest_track[0], 0u);
  EXPECT_EQ(result.sources[0].copied->highest_track[0], 5u);
  EXPECT_EQ(result.sources[1].records, 1u);
  ASSERT_TRUE(result.sources[1].copied);
  EXPECT_EQ(result.sources[1].copied->side_tracks[1], 1u);
  EXPECT_EQ(result.destination.total_tracks, 3u);
  EXPECT_EQ(result.destination.side_tracks[0], 2u);
  std::vector<Bytes> all = a_records_;
  all.insert(all.end(), b_records_.begin(), b_records_.end());
  EXPECT_EQ(build::read_file(out_), build::image(3, all));
}

// Each fault as a value: its code, file, cause, step and message, and how
// far the run got with each source.
TEST_F(CoreMergeTest, GivesEachFaultAsAValue) {
  const std::string missing = name("missing.zdk");
  const std::string bad = name("bad.zdk");
  ASSERT_TRUE(write(bad, "not an image at all"));
  const std::string other_kind = name("other.zdk");
  ASSERT_TRUE(build::write_file(other_kind, build::image(4, b_records_)));
  const std::string existing = name("existing.zdk");
  ASSERT_TRUE(write(existing, "old"));
  struct Case {
    const char* what;
    std::vector<const char*> sources;
    const std::string& destination;
    FaultCode code;
    std::string file;
    int system_error;
    std::string step;
    std::string message;
    // One entry for each source, none where the run got no record count from it. A count without a
    // copy is possible: the refused image gives 1 record but is not copied.
    std::vector<std::optional<std::uint32_t>> records;
    std::vector<bool> copied;
  };
  // Where a later source is at fault, a good one comes first, to show that its result survives. An
  // existing destination stops the run before even a good source is counted.
  const std::vector<Case> cases = {
      {"exists",
       {a_.c_str()},
       existing,
       FaultCode::exists,
       existing,
       0,
       "destination_exists",
       "File " + existing + " already exists",
       {std::nullopt},
       {false}},
      {"cannot open",
       {a_.c_str(), missing.c_str(), b_.c_str()},
       out_,
       FaultCode::cannot_open,
       missing,
       ENOENT,
       "open_source",
       platform::system_error_text("Open error", ENOENT),
       {2u, std::nullopt, std::nullopt},
       {true, false, false}},
      {"damaged",
       {a_.c_str(), bad.c_str()},
       out_,
       FaultCode::damaged,
       bad,
       0,
       "load_source",
       "Zdk Load error: not an image (bad magic)",
       {2u, std::nullopt},
       {true, false}},
      {"refused",
       {a_.c_str(), other_kind.c_str()},
       out_,
       FaultCode::refused,
       other_kind,
       0,
       "incompatible",
       "Incompatible image",
       {2u, 1u},
       {true, false}},
      {"no source", {}, out_, FaultCode::usage, "", 0, "", "No source", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The runs do not overwrite, so an output left by an earlier case would turn the expected
    // fault into "exists".
    std::remove(out_.c_str());
    Recorder events;
    const MergeResult result = merge_into(c.destination, c.sources, events);
    ASSERT_TRUE(result.fault);
    EXPECT_FALSE(result.merged);
    EXPECT_EQ(result.fault->code, c.code);
    EXPECT_EQ(result.fault->file, c.file);
    EXPECT_EQ(result.fault->system_error, c.system_error);
    EXPECT_EQ(result.fault->step, c.step);
    EXPECT_EQ(result.fault->message, c.message);
    ASSERT_EQ(result.sources.size(), c.records.size());
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      EXPECT_EQ(result.sources[i].name, c.sources[i]);
      EXPECT_EQ(result.sources[i].records, c.records[i]) << i;
      EXPECT_EQ(result.sources[i].copied.has_value(), c.copied[i]) << i;
    }
  }
  EXPECT_EQ(read(existing), "old");
}

TEST_F(CoreMergeTest, ShowsTheNameInAMessageAsTheFaceAsks) {
  ASSERT_TRUE(write(out_, "old"));
  Recorder events;
  const MergeResult result = merge_into(out_, {a_.c_str()}, events);
  ASSERT_TRUE(result.fault);
  EXPECT_EQ(merge_fault_message(*result.fault, "shown"), "File shown already exists");
  // A fault with only its message set comes back word for word, the shown name unused.
  Fault other;
  other.message = "words";
  EXPECT_EQ(merge_fault_message(other, "shown"), "words");
}

// Cancelled at any ask, a run leaves no new destination behind and a
// replaced one as it was; the records before are told, none after.
TEST_F(CoreMergeTest, ACancelledRunLeavesNothingOfItsOwn) {
  Recorder counting;
  ASSERT_TRUE(merge_into(out_, {a_.c_str(), b_.c_str()}, counting).merged);
  const int asks = counting.asks;
  // Two sources, three records and one header: 2 + 3 + 1 = 6.
  EXPECT_EQ(asks, 6);  // before each source, each record and the final header
  for (const bool overwrite : {false, true}) {
    for (int cancel_at = 0; cancel_at < asks; ++cancel_at) {
      SCOPED_TRACE((overwrite ? "replacing, ask " : "new, ask ") + std::to_string(cancel_at));
      // The counting run above left a finished out.zdk, which would make the first new run fail as
      // existing instead of cancelled.
      std::remove(out_.c_str());
      if (overwrite) {
        ASSERT_TRUE(write(out_, "old image"));
      }
      Recorder events(cancel_at);

      const MergeResult result = merge_into(out_, {a_.c_str(), b_.c_str()}, events, overwrite);

      ASSERT_TRUE(result.fault);
      EXPECT_EQ(result.fault->code, FaultCode::cancelled);
      EXPECT_EQ(result.fault->step, "cancelled");
      EXPECT_FALSE(result.merged);
      // rfind from position 0 gives 0 only for a line that starts with "written". Taking the last
      // line needs at least one event told before ask 0.
      EXPECT_NE(events.lines.back().rfind("written", 0), 0u) << events.lines.back();
      EXPECT_EQ(read(out_), overwrite ? "old image" : "(cannot open)");
      // The folder may hold just the two sources, plus the old destination when replacing; a
      // leftover temporary file would raise the count.
      EXPECT_EQ(std::distance(platform::test::fs::directory_iterator(folder_),
                              platform::test::fs::directory_iterator()),
                overwrite ? 3 : 2);
    }
  }
}

// Runs in several threads at once, each with its own names, end as the same
// runs one after another do.
TEST_F(CoreMergeTest, RunsInSeveralThreadsAtOnce) {
  constexpr int THREADS = 8;
  std::vector<std::string> destinations;
  destinations.reserve(THREADS);
  for (int i = 0; i < THREADS; ++i) destinations.push_back(name("out" + std::to_string(i)));
  // Sized before the threads start, so each writes its own element and the vector never
  // reallocates under them.
  std::vector<MergeResult> results(THREADS);
  std::vector<std::thread> threads;
  threads.reserve(THREADS);
  for (int i = 0; i < THREADS; ++i) {
    // The index is captured by value because the loop changes it while threads run; what is
    // captured by reference outlives the joins below.
    threads.emplace_back([&, i] {
      MergeEvents quiet;
      // a.zdk is given twice, and its records are written twice: 2 + 1 + 2 = 5 tracks.
      const std::vector<const char*> sources = {a_.c_str(), b_.c_str(), a_.c_str()};
      results[i] = merge(sources, destinations[i].c_str(), {}, quiet);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<Bytes> all = a_records_;
  all.insert(all.end(), b_records_.begin(), b_records_.end());
  all.insert(all.end(), a_records_.begin(), a_records_.end());
  for (int i = 0; i < THREADS; ++i) {
    EXPECT_TRUE(results[i].merged) << i;
    EXPECT_EQ(results[i].destination.total_tracks, 5u);
    EXPECT_EQ(build::read_file(destinations[i]), build::image(3, all)) << i;
  }
}

}  // namespace
}  // namespace zdk::core
