// The library against the programs, run as the user runs them: what it
// writes, the documents it gives and the words of its reports are the
// programs' own, byte for byte.

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/image_builder.h"
#include "testing/process.h"
#include "testing/temp_folder.h"
#include "zdk/zdk.h"

namespace zdk {
namespace {

using build::Bytes;
using json = nlohmann::json;

// The records go in just as given, with no check here, so the images with an undecodable record
// are built through this too.
Bytes sound(std::uint8_t profile, std::vector<Bytes> records) {
  return build::image(profile, records);
}

// A packed record whose stored byte sum is one off.
Bytes undecodable(unsigned track, unsigned side) {
  Bytes record = build::packed(track, side);
  // Flipping the lowest bit moves the stored value by exactly one, up from an even value and down
  // from an odd one. The record keeps its length, so whatever follows it in an image stays in
  // place.
  record[TRACK_HEADER_SIZE + 4] ^= 1;
  return record;
}

// GoogleTest makes a new fixture object for each test, so each has its own folder_ and names such
// as a.zdk can be used again without clashing.
class LibraryAgainstProgramsTest : public testing::Test {
 protected:
  // A failed write is reported with EXPECT because ASSERT cannot be used in a function that
  // returns a value. The path is returned either way and the test goes on.
  std::filesystem::path write(const std::string& name, const Bytes& bytes) const {
    std::filesystem::path path = folder_ / name;
    EXPECT_TRUE(build::write_file(path.string(), bytes));
    return path;
  }
  // The string is returned by value, so text(...).c_str() lasts only to the end of the full
  // expression: use it directly in a call, or store the string first.
  std::string text(const std::string& name) const { return path(name).string(); }
  std::filesystem::path path(const std::string& name) const { return folder_ / name; }

  test::TempDir folder_;
};

// Every record of an image through the writer, as zdkmerge writes the
// image (packed ones expanded) and, with ZDK_PACK, as zdkpick --pack does.
TEST_F(LibraryAgainstProgramsTest, WritesWhatTheProgramsWrite) {
  std::vector<Bytes> records;
  for (unsigned track = 0; track < 6; ++track) {
    // Tracks 0, 2 and 4 are packed on side 0, and tracks 1, 3 and 5 plain on side 1, so each
    // setting of the flags meets both kinds of record.
    records.push_back(track % 2 == 0 ? build::packed(track, 0) : build::plain(track, 1, 700));
  }
  const std::filesystem::path source = write("source.zdk", sound(3, records));
  // The braces around ZDK_PACK give both elements the type unsigned, which a braced list in a
  // range-for needs.
  for (const unsigned flags : {0u, unsigned{ZDK_PACK}}) {
    SCOPED_TRACE(flags);
    zdk_writer* writer = nullptr;
    ASSERT_EQ(zdk_writer_create(text("written.zdk").c_str(), 3, flags, &writer), ZDK_OK);
    zdk_image* image = nullptr;
    ASSERT_EQ(zdk_open(source.string().c_str(), &image), ZDK_OK);
    // One record is reused for each step, so it is handed to the writer before the next zdk_next
    // overwrites it. The loop stops at any status but ZDK_OK; a read that ended early would show
    // as a difference in the bytes below.
    zdk_record record;
    while (zdk_next(image, &record) == ZDK_OK) ASSERT_EQ(zdk_writer_add(writer, &record), ZDK_OK);
    zdk_close(image);
    ASSERT_EQ(zdk_writer_commit(writer), ZDK_OK);

    const std::string from = source.string();
    const std::string to = text("by-program.zdk");
    if (flags == 0) {
      test::run_zdkmerge(folder_.path(), {"-b", from, to});
    } else {
      test::run_program(test::zdkpick_program(), folder_.path(), {"--pack", "-q", from, to});
    }
    EXPECT_EQ(build::read_file(text("written.zdk")), build::read_file(to));
    // Two empty results would compare equal, so the line above proves nothing unless the program
    // wrote something.
    EXPECT_FALSE(build::read_file(to).empty());
    // Both names are used again in the second round, which must not find the first round's files.
    std::filesystem::remove(path("written.zdk"));
    std::filesystem::remove(to);
  }
}

// What the program prints on standard output.
std::string run_program(const std::string& program, const std::vector<std::string>& words,
                        int& status) {
  // The program runs in the test's own working directory, not in the temporary folder, so callers
  // pass names that carry the folder, as write() and text() give them.
  const test::RunResult run = test::run_program(program, std::filesystem::current_path(), words);
  status = run.status;
  return run.out;
}

// zdk_inspect and zdk_pick give the document that the program prints, and
// its outcome, failures too; none where it prints none.
TEST_F(LibraryAgainstProgramsTest, GivesTheProgramsDocuments) {
  // Track 1 is in both a and b, so together they hold tracks 0 to 2 with one duplicate. The image
  // called other has profile 5 against their 2, which is what gets it refused beside a.
  const std::string a = write("a.zdk", sound(2, {build::plain(0, 0), build::plain(1, 0)})).string();
  const std::string b = write("b.zdk", sound(2, {build::plain(1, 0), build::plain(2, 0)})).string();
  const std::string other = write("other.zdk", sound(5, {build::plain(3, 0)})).string();
  const std::string bad = write("bad.zdk", sound(2, {undecodable(0, 0)})).string();
  struct Inspection {
    std::vector<std::string> paths;
    // The flags go to the library and the options to the program; a row is a fair comparison only
    // if both say the same.
    unsigned flags;
    std::vector<std::string> options;
    int status;
  };
  // The track counts sit on both sides of the limit: 128 is accepted and 129 is not. 256 and 296
  // would turn into 0 and 40 if the count were cut to eight bits, and 40 is a valid count, so they
  // show that nothing is lost before the check.
  const Inspection inspections[] = {
      {{a, b}, 0, {}, ZDK_OK},
      {{a, other}, 0, {}, ZDK_EREFUSED},
      {{a, other}, ZDK_EACH, {"--each"}, ZDK_OK},
      {{a}, ZDK_TRACKS(40), {"--tracks=40"}, ZDK_OK},
      {{bad, a}, 0, {}, ZDK_EDAMAGED},
      {{text("missing.zdk")}, 0, {}, ZDK_EIO},
      {{a}, ZDK_TRACKS(128), {"--tracks=128"}, ZDK_OK},
      // A count out of range is the call's fault: no document.
      {{a}, ZDK_TRACKS(129), {"--tracks=129"}, ZDK_EINVAL},
      {{a}, ZDK_TRACKS(200), {"--tracks=200"}, ZDK_EINVAL},
      {{a}, ZDK_TRACKS(256), {"--tracks=256"}, ZDK_EINVAL},
      {{a}, ZDK_TRACKS(296), {"--tracks=296"}, ZDK_EINVAL},
  };
  for (const Inspection& inspection : inspections) {
    // Options are put before the names, the order zdkinfo demands.
    std::vector<std::string> words = {"-j"};
    words.insert(words.end(), inspection.options.begin(), inspection.options.end());
    words.insert(words.end(), inspection.paths.begin(), inspection.paths.end());
    int exit_status = 0;
    const std::string expected = run_program(test::zdkinfo_program(), words, exit_status);
    std::vector<const char*> paths;
    // The pointers are borrowed from inspection.paths, which outlives the call. The loop variable
    // must stay a reference: the c_str() of a copy would dangle after its iteration.
    for (const std::string& path : inspection.paths) paths.push_back(path.c_str());
    char* document = nullptr;
    EXPECT_EQ(zdk_inspect(paths.data(), paths.size(), inspection.flags, &document),
              inspection.status);
    // A null document counts as empty output, which also avoids building a std::string from a null
    // pointer, something the language leaves undefined.
    EXPECT_EQ(document == nullptr ? std::string() : std::string(document), expected);
    zdk_free(document);
  }

  zdk_pick_options options;
  ASSERT_EQ(zdk_pick_options_init(&options), ZDK_OK);
  struct Pick {
    std::vector<std::string> sources;
    std::vector<std::string> options;
    int status;
    zdk_pick_options chosen;
  };
  // Each variant starts as a copy of the initialised options, so it differs from the defaults only
  // in the fields that its row's command-line options name.
  zdk_pick_options first = options;
  first.prefer = ZDK_PREFER_FIRST;
  first.order = ZDK_ORDER_TRACK;
  first.side = 0;
  first.tracks = "0-1";
  zdk_pick_options dry = options;
  dry.dry_run = 1;
  dry.all = 1;
  zdk_pick_options forced = options;
  forced.force = 1;
  forced.pack = 1;
  forced.drop_damaged = 1;
  forced.salvage = 1;
  // The same bad image ends in ZDK_EDAMAGED alone with the defaults, but in ZDK_OK beside a with
  // the forced set.
  const Pick picks[] = {
      {{a, b}, {}, ZDK_OK, options},
      {{a, b}, {"--prefer=first", "--order=track", "--side=0", "--tracks=0-1"}, ZDK_OK, first},
      {{a, b}, {"--dry-run", "--all"}, ZDK_OK, dry},
      {{a, other}, {}, ZDK_EREFUSED, options},
      {{bad, a}, {"--force", "--pack", "--drop-damaged", "--salvage"}, ZDK_OK, forced},
      {{bad}, {}, ZDK_EDAMAGED, options},
  };
  for (const Pick& pick : picks) {
    const std::string dest = text("picked.zdk");
    std::vector<std::string> words = {"-j"};
    words.insert(words.end(), pick.options.begin(), pick.options.end());
    words.insert(words.end(), pick.sources.begin(), pick.sources.end());
    words.push_back(dest);
    int exit_status = 0;
    const std::string expected = run_program(test::zdkpick_program(), words, exit_status);
    const Bytes by_program = build::read_file(dest);
    // The library must write to the same name, since both sides are to act on the same
    // destination. The program's result is therefore read and removed first, or it could pass for
    // the library's.
    std::filesystem::remove(dest);
    std::vector<const char*> sources;
    for (const std::string& source : pick.sources) sources.push_back(source.c_str());
    char* document = nullptr;
    EXPECT_EQ(zdk_pick(sources.data(), sources.size(), dest.c_str(), &pick.chosen, &document),
              pick.status);
    // Unlike zdk_inspect on a bad track count, every row here must give a document, the refused
    // and damaged ones included.
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(std::string(document), expected);
    EXPECT_EQ(build::read_file(dest), by_program);
    zdk_free(document);
    std::filesystem::remove(dest);
  }
  zdk_pick_options wrong = options;
  // An order of 3 is rejected as an invalid argument, and document, null beforehand, must stay
  // null.
  wrong.order = 3;
  char* document = nullptr;
  const char* sources[] = {a.c_str()};
  EXPECT_EQ(zdk_pick(sources, 1, text("x.zdk").c_str(), &wrong, &document), ZDK_EINVAL);
  EXPECT_EQ(document, nullptr);
}

// The lines of zdkinfo's text report.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    // Without a final line end, find gives npos; npos + 1 would wrap to 0 and start the text over
    // for ever, so the end is set by hand. "a\n\nb\n" gives "a", "" and "b", with no empty line
    // after the last.
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// The whole line must match, so callers include the two spaces of indent.
bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A report's document is zdkinfo -j's, and its words are those of zdkinfo's
// text: each image's verdict, the images together's, the tracks to read
// again and the next step.
TEST_F(LibraryAgainstProgramsTest, ReportsInZdkinfosWords) {
  // Image a lacks track 1, which b supplies. Image b holds track 2 twice, first undecodable and
  // then good.
  const std::string a = write("a.zdk", sound(2, {build::plain(0, 0), build::plain(2, 0)})).string();
  const std::string b =
      write("b.zdk", sound(2, {build::plain(1, 0), undecodable(2, 0), build::plain(2, 0)}))
          .string();
  const std::string other = write("other.zdk", sound(5, {build::plain(3, 0)})).string();
  const std::string bad = write("bad.zdk", sound(2, {undecodable(0, 1)})).string();
  const std::vector<std::vector<std::string>> inspections = {
      {a, b}, {a, other}, {bad, a}, {a}, {text("missing.zdk"), a}};
  for (const std::vector<std::string>& names : inspections) {
    SCOPED_TRACE(names.size());
    int status = 0;
    std::vector<std::string> words = {"-j"};
    words.insert(words.end(), names.begin(), names.end());
    const std::string document = run_program(test::zdkinfo_program(), words, status);
    const std::vector<std::string> text =
        lines_of(run_program(test::zdkinfo_program(), names, status));
    std::vector<const char*> paths;
    paths.reserve(names.size());
    for (const std::string& name : names) paths.push_back(name.c_str());
    zdk_report* report = nullptr;
    // Null options must act like zdkinfo run without options. A report is expected even when an
    // image is refused, damaged or missing.
    zdk_inspect_report(paths.data(), paths.size(), nullptr, nullptr, nullptr, &report);
    ASSERT_NE(report, nullptr);
    char* json_text = nullptr;
    ASSERT_EQ(zdk_report_json(report, &json_text), ZDK_OK);
    EXPECT_EQ(std::string(json_text), document);
    zdk_free(json_text);
    ASSERT_EQ(zdk_report_images(report), names.size());
    std::vector<std::size_t> parts;
    for (std::size_t image = 0; image < names.size(); ++image) parts.push_back(image);
    // Two names give the parts 0, 1 and ZDK_TOGETHER; a single image has no joint verdict to look
    // up.
    if (names.size() > 1) parts.push_back(ZDK_TOGETHER);
    for (const std::size_t part : parts) {
      EXPECT_TRUE(has_line(text, std::string("  ") + zdk_report_verdict(report, part)))
          << zdk_report_verdict(report, part);
      const std::string reread = zdk_report_reread(report, part);
      // The comparison works both ways: tracks to read again must appear on their line, and an
      // empty string must not leave a bare label in the text.
      EXPECT_EQ(has_line(text, "  re-read: " + reread), !reread.empty()) << reread;
    }
    // No next step is a null pointer, not an empty string as with the re-read tracks.
    if (const char* next = zdk_report_next(report)) {
      EXPECT_TRUE(has_line(text, std::string("  next: ") + next)) << next;
    }
    zdk_report_free(report);
  }
}

// zdk_inspect_report's options are zdkinfo's: --each, --expect and --jobs.
TEST_F(LibraryAgainstProgramsTest, TakesZdkinfosOptions) {
  const std::string a = write("a.zdk", sound(2, {build::plain(0, 0), build::plain(2, 1)})).string();
  const std::string bad = write("bad.zdk", sound(2, {undecodable(1, 0)})).string();
  const char* names[] = {a.c_str(), bad.c_str()};
  struct Row {
    int each;
    unsigned expected_tracks;
    unsigned jobs;
    std::vector<std::string> options;
  };
  // A zero count of tracks or jobs goes with a row that leaves out --expect or --jobs.
  const Row rows[] = {{1, 0, 0, {"--each"}},
                      {0, 40, 1, {"--expect=40", "--jobs=1"}},
                      {1, 3, 2, {"--each", "--expect=3", "--jobs=2"}}};
  for (const Row& row : rows) {
    std::vector<std::string> words = {"-j"};
    words.insert(words.end(), row.options.begin(), row.options.end());
    words.insert(words.end(), {a, bad});
    int status = 0;
    const std::string expected = run_program(test::zdkinfo_program(), words, status);
    zdk_inspect_options options;
    zdk_inspect_options_init(&options);
    options.each = row.each;
    options.expected_tracks = row.expected_tracks;
    options.jobs = row.jobs;
    zdk_report* report = nullptr;
    // The undecodable record in bad makes each row end in ZDK_EDAMAGED, with or without each, and
    // the report must still be given.
    EXPECT_EQ(zdk_inspect_report(names, 2, &options, nullptr, nullptr, &report), ZDK_EDAMAGED);
    ASSERT_NE(report, nullptr);
    char* document = nullptr;
    ASSERT_EQ(zdk_report_json(report, &document), ZDK_OK);
    EXPECT_EQ(std::string(document), expected);
    // The JSON text is the caller's to release with zdk_free, separately from the report.
    zdk_free(document);
    zdk_report_free(report);
  }
}

}  // namespace
}  // namespace zdk
