// The C interface at its boundary: images of every kind of damage that the
// other tests build, read through zdk_open and zdk_open_memory, against what
// the library's inspection finds in them (zdkinfo's, as
// tests/library_programs_test.cc checks); the writer's files byte for byte;
// the reports and their documents, in threads at once too.

#include "zdk/zdk.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "image/byte_order.h"
#include "testing/captured_stream.h"
#include "testing/image_builder.h"
#include "testing/random_images.h"
#include "testing/temp_folder.h"

namespace zdk {
namespace {

using build::Bytes;
using json = nlohmann::json;

// A packed record whose stored byte sum is one off.
Bytes undecodable(unsigned track, unsigned side) {
  // The flip changes the lowest bit alone, so the stored value moves by exactly one, up or down,
  // with no carry into the next byte. The record's length and header stay as they were, so a
  // reader gets as far as decoding before it finds anything wrong.
  Bytes record = build::packed(track, side);
  record[TRACK_HEADER_SIZE + 4] ^= 1;
  return record;
}

// Overwrites the record's first four bytes, the little-endian record size, and leaves the real
// data as they are. The header then lies about a length that the bytes behind it do not have.
Bytes with_size(Bytes record, std::uint32_t size) {
  store_le32(record.data(), size);
  return record;
}

// Takes bytes off the end. `less` must not be above the size: the subtraction is unsigned and
// would wrap to a huge length for resize().
Bytes cut(Bytes bytes, std::size_t less) {
  bytes.resize(bytes.size() - less);
  return bytes;
}

// The header's count is left to the builder here, where counted() sets its own.
Bytes sound(std::uint8_t profile, std::vector<Bytes> records) {
  return build::image(profile, records);
}

// The count goes into the header as given, whatever number of records follows, so a caller can
// make the two disagree: a count of 3 with two records, or 0 with two. The profile is fixed at 2.
Bytes counted(std::uint8_t count, std::vector<Bytes> records, std::uint16_t variant = 1) {
  ImageHeader header = build::image_header(count, 2);
  header.variant = variant;
  return build::image(header, records);
}

// Takes its bytes by value, as cut() and behind() do, so one base image can be damaged in several
// ways without being changed itself. `at` must lie inside the bytes, as nothing here checks it.
Bytes with_header_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

// Appends without touching the header, so the count there does not cover what is added.
Bytes behind(Bytes bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

// Fills side 0 first and then goes on with side 1: record 127 is track 127 of side 0, record 128
// is track 0 of side 1, and a count of 170 ends at track 41 of side 1. Up to 256 records each have
// a place of their own; above that the side would become 2.
std::vector<Bytes> many(unsigned count) {
  std::vector<Bytes> records;
  for (unsigned i = 0; i < count; ++i) records.push_back(build::plain(i % 128, i / 128, 4));
  return records;
}

// The name goes into the failure trace. It is a bare pointer, so it has to be a string literal or
// something else that outlives the table.
struct Case {
  const char* name;
  Bytes bytes;
};

// Every kind of damage and note that the inspector's and the programs' tests
// build, and random images as a user might bring them.
std::vector<Case> cases() {
  // The base of the cases that damage a good image. Its first record is plain and its second
  // packed, so a cut at the end hits packed data.
  const Bytes two = sound(2, {build::plain(0, 0), build::packed(1, 0)});
  // The case "record header cut short" works out its cut from the front: it removes size - 16 -
  // 2336 - 8, so 2360 bytes stay. That sum has to end inside the second record's header, and must
  // be changed with the builder if its default record gets another length.
  std::vector<Case> table = {
      {"sound plain and packed", two},
      {"no records", sound(2, {})},
      {"empty file", {}},
      {"header cut short", cut(sound(2, {}), 6)},
      {"bad magic", with_header_byte(two, 0, 'X')},
      {"bad version", with_header_byte(two, 4, 2)},
      {"variant 2", counted(1, {build::plain(0, 0)}, 2)},
      {"more records than a source holds", sound(0, many(170))},
      {"packed data that do not decode",
       sound(1, {build::plain(0, 0), undecodable(1, 0), build::plain(2, 0)})},
      {"record header cut short", cut(two, two.size() - 16 - 2336 - 8)},
      {"record data cut short", cut(two, 10)},
      {"record size below 16", counted(2, {build::plain(0, 0), with_size(build::plain(1, 0), 8)})},
      {"record size above the buffer",
       counted(2, {build::plain(0, 0), with_size(build::plain(1, 0), 0x30000)})},
      {"more records counted than held", counted(3, {build::plain(0, 0), build::plain(1, 0)})},
      {"records behind the count", counted(1, {build::plain(0, 0), build::plain(1, 0)})},
      {"leftover of a merge that stopped", counted(0, {build::plain(0, 0), build::packed(1, 1)})},
      {"bytes behind the last record", behind(two, Bytes(21, 0xAB))},
      {"a cut record behind the count", behind(two, Bytes(20, 0x10))},
  };
  // The seed is a constant, not the clock, and the random images come behind the 18 named cases. A
  // failure traced as "random #18" is therefore the first image drawn.
  build::RandomImages random(29);
  for (int i = 0; i < 150; ++i) table.push_back({"random", random.image()});
  return table;
}

// What the library's inspection finds in the image, as zdkinfo -j lists it.
json zdkinfo_findings(const std::filesystem::path& path) {
  // The string has to live as long as the array, which holds just a pointer into it.
  const std::string name = path.string();
  const char* names[] = {name.c_str()};
  char* document = nullptr;
  // The status is not looked at, because a damaged image gives another one than ZDK_OK and still
  // has a document, which is what the callers want.
  zdk_inspect(names, 1, 0, &document);
  // Without a document the text "null" is parsed instead of a null pointer, and looking up a key
  // in that null value throws, which fails the test.
  const json findings = json::parse(document != nullptr ? document : "null");
  zdk_free(document);
  return findings["images"][0];
}

// Gives JSON null where the library has no checksum to give, so that the result can be compared
// with the document's field directly.
json crc_of(const zdk_record& record) {
  std::uint32_t crc = 0;
  if (zdk_record_crc32(&record, &crc) != ZDK_OK) return nullptr;
  // Eight digits and the terminator. The document's value is compared as text, so the padding and
  // the lower case matter: 0x1a2b must become "00001a2b".
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(crc));
  return digits;
}

// Copies what the record points to into a JSON value, so the entry stays valid after the next
// zdk_next. `packed` is turned into a real boolean, since in JSON the number 1 does not equal
// true.
json entry_of(const zdk_record& record) {
  return {{"offset", record.offset},
          {"record_size", record.record_size},
          {"track", record.track},
          {"side", record.side},
          {"sectors", record.sectors},
          {"flags", record.flags},
          {"packed", record.packed != 0},
          {"crc32", crc_of(record)},
          {"problem", record.problem != nullptr ? json(record.problem) : json(nullptr)}};
}

// zdkinfo's record, of the fields that zdk_next gives.
json listed(const json& record) {
  // The keys must be the same nine that entry_of() sets: objects are equal only if their key sets
  // are, so a field added to one has to be added to the other. The record is const, so a key that
  // it lacks is not created but breaks the lookup's precondition.
  json entry;
  for (const char* key : {"offset", "record_size", "track", "side", "sectors", "flags", "packed",
                          "crc32", "problem"}) {
    entry[key] = record[key];
  }
  return entry;
}

// The records and the end that zdk_next gives, as zdkinfo's document would
// show them: its records, and its damage's words or null.
json read_through(zdk_image* image, int opened) {
  // Drains a handle and gives its story in the form of expected_of(). `opened` is the status of
  // the open call, and the caller still has to close the handle. A status such as ZDK_EIO is not
  // meant to come here: the check behind the loop takes just an end or damage.
  json records = json::array();
  int status = opened;
  zdk_record record;
  // The loop starts from the open's status, so an image that was already damaged at its header is
  // not asked for records. Otherwise it stops at the first status that is not ZDK_OK, and that
  // status tells how the image ended.
  while (status == ZDK_OK && (status = zdk_next(image, &record)) == ZDK_OK) {
    records.push_back(entry_of(record));
    // The data as zdkmerge writes them, behind the header it writes.
    const std::uint32_t written = load_le32(record.header);
    // For a record with a problem both sides of the comparison are `written`, so it holds by
    // itself: such a record has no decoded data whose length could be checked.
    EXPECT_EQ(record.problem == nullptr ? TRACK_HEADER_SIZE + record.data_size : written, written);
  }
  EXPECT_TRUE(status == ZDK_END || status == ZDK_EDAMAGED) << status;
  // Asks once more after the end, which must give the same status again, also where the open
  // itself reported the damage. The error text is read after this second call, so it has to
  // survive it as well.
  EXPECT_EQ(status, zdk_next(image, &record)) << "the end stays";
  return {{"records", records},
          {"damage", status == ZDK_END ? json(nullptr) : json(zdk_error(image))}};
}

// The file header as zdk_header_of gives it, as zdkinfo's document shows
// it: nulls where there is none to give.
json header_through(const zdk_image* image) {
  zdk_header header;
  // When no header can be given, the four fields become explicit nulls instead of being left out,
  // because the document has the keys in that case too.
  if (zdk_header_of(image, &header) != ZDK_OK) {
    return {
        {"version", nullptr}, {"variant", nullptr}, {"profile", nullptr}, {"track_count", nullptr}};
  }
  return {{"version", header.version},
          {"variant", header.variant},
          {"profile", header.profile},
          {"track_count", header.track_count}};
}

// No case for a missing header is needed here: the document already holds nulls then, and they are
// copied like any value.
json expected_header(const json& findings) {
  json header;
  for (const char* key : {"version", "variant", "profile", "track_count"}) {
    header[key] = findings[key];
  }
  return header;
}

// The document's damage is null or an object with more in it than words. zdk_error() gives words
// alone, so the text is taken out and the rest is left to the report tests.
json expected_of(const json& findings) {
  json records = json::array();
  for (const json& record : findings["records"]) records.push_back(listed(record));
  return {{"records", records},
          {"damage", findings["damage"].is_null() ? json(nullptr) : findings["damage"]["text"]}};
}

// A fresh fixture is made for each test, and with it a folder of its own, so tests can use the
// same file names without meeting each other's files.
class LibraryTest : public testing::Test {
 protected:
  // Also used to put new contents into a name that exists. The check is an EXPECT because an
  // ASSERT needs a function that returns nothing.
  std::filesystem::path write(const std::string& name, const Bytes& bytes) const {
    std::filesystem::path path = folder_ / name;
    EXPECT_TRUE(build::write_file(path.string(), bytes));
    return path;
  }
  std::string text(const std::string& name) const { return path(name).string(); }
  std::filesystem::path path(const std::string& name) const { return folder_ / name; }
  // Lists whatever is in the folder, temporary files and links included, so that a test can show
  // that nothing was left there. A directory is read in no particular order, hence the sort before
  // any comparison.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  test::TempDir folder_;
};

// For each case the inspection's document is the yardstick, and the same bytes are then read
// twice, from a file and from memory. A handle is used up by reading it to its end, so each way
// gets a new one.
TEST_F(LibraryTest, ReadsEveryImageAsZdkinfoListsIt) {
  int index = 0;
  for (const Case& image : cases()) {
    SCOPED_TRACE(std::string(image.name) + " #" + std::to_string(index));
    // The index grows here, after the trace has used it, so the trace and the file name carry the
    // same number.
    const std::filesystem::path file =
        write("image" + std::to_string(index++) + ".zdk", image.bytes);
    const json findings = zdkinfo_findings(file);
    const json expected = expected_of(findings);

    zdk_image* opened = nullptr;
    // The status is kept and not asserted: a damaged image opens with a status of its own and
    // still gives a handle, from which the header and the words are read.
    const int from_file = zdk_open(file.string().c_str(), &opened);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(header_through(opened), expected_header(findings));
    EXPECT_EQ(read_through(opened, from_file), expected);
    zdk_close(opened);

    // The bytes belong to the case and outlive the handle, so the test does not depend on whether
    // the library keeps a copy.
    const int from_memory = zdk_open_memory(image.bytes.data(), image.bytes.size(), &opened);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(header_through(opened), expected_header(findings));
    EXPECT_EQ(read_through(opened, from_memory), expected);
    zdk_close(opened);
  }
}

// Goes through a good image, a file that is missing and calls with null arguments, and looks at
// the parts that the comparison with the document leaves out: the data themselves, the rewritten
// header and the error words.
TEST_F(LibraryTest, GivesTheHeaderTheDataAndTheWordsForAFailure) {
  const Bytes data = build::track_data(5, 1, 2, 200);
  // The profile is 7 where the other tests mostly use 2, and track, side and sectors are 5, 1 and
  // 2, so that fields that were swapped would show.
  const Bytes bytes =
      build::image(build::image_header(1, 7),
                   std::vector<Bytes>{build::packed_record(build::track_header(5, 1, 2), data)});
  zdk_image* image = nullptr;
  ASSERT_EQ(zdk_open_memory(bytes.data(), bytes.size(), &image), ZDK_OK);
  zdk_header header;
  ASSERT_EQ(zdk_header_of(image, &header), ZDK_OK);
  EXPECT_EQ(header.version, 3u);
  EXPECT_EQ(header.variant, 1u);
  EXPECT_EQ(header.track_count, 1u);
  EXPECT_EQ(header.profile, 7u);
  zdk_record record;
  ASSERT_EQ(zdk_next(image, &record), ZDK_OK);
  // The record was stored packed, yet the data must come out as they were before packing.
  EXPECT_EQ(Bytes(record.data, record.data + record.data_size), data);
  // The header that goes with those data describes a plain record: its size is the header's plus
  // the unpacked length and its packed flag is clear, although the stored record had it set.
  const TrackRecordHeader written = decode_track_header(record.header);
  EXPECT_EQ(written.record_size, TRACK_HEADER_SIZE + data.size());
  EXPECT_FALSE(written.packed());
  EXPECT_EQ(written.track_number(), 5u);
  EXPECT_EQ(written.side(), 1u);
  EXPECT_EQ(zdk_next(image, &record), ZDK_END);
  EXPECT_STREQ(zdk_error(image), "");
  zdk_close(image);

  // A failed open still gives a handle, which carries the message and has to be closed like any
  // other.
  EXPECT_EQ(zdk_open(text("missing.zdk").c_str(), &image), ZDK_EIO);
  // rfind() with position 0 matches at the start of the text alone, so this checks the prefix and
  // leaves open the reason behind it.
  EXPECT_EQ(std::string(zdk_error(image)).rfind("cannot open: ", 0), 0u) << zdk_error(image);
  EXPECT_EQ(zdk_header_of(image, &header), ZDK_EIO);
  zdk_close(image);

  // `image` still holds the handle closed just above, so the null found afterwards can come from
  // this call alone. Without a path there is no handle, unlike for a file that cannot be opened.
  EXPECT_EQ(zdk_open(nullptr, &image), ZDK_EINVAL);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(zdk_next(nullptr, &record), ZDK_EINVAL);
  EXPECT_STREQ(zdk_status_text(ZDK_EDAMAGED), "damaged image");
  EXPECT_STREQ(zdk_version(), ZDKMERGE_VERSION);
}

// Each image's handle is its own: images read in threads of their own at
// once give what each gives alone, and the programs' calls may come from
// any thread.
TEST_F(LibraryTest, ReadsImagesInThreadsOfTheirOwn) {
  // All images are drawn before any thread starts, and first read one after another; those results
  // are what the threads must reproduce.
  build::RandomImages random(7);
  std::vector<Bytes> images;
  std::vector<json> alone;
  for (int i = 0; i < 8; ++i) {
    images.push_back(random.image());
    zdk_image* image = nullptr;
    const int opened = zdk_open_memory(images.back().data(), images.back().size(), &image);
    alone.push_back(read_through(image, opened));
    zdk_close(image);
  }
  // One file that all the threads inspect at once, while each reads an image of its own from
  // memory.
  const std::string a = write("a.zdk", sound(2, {build::plain(0, 0)})).string();
  char* expected = nullptr;
  const char* paths[] = {a.c_str()};
  zdk_inspect(paths, 1, 0, &expected);
  ASSERT_NE(expected, nullptr);
  // Both vectors get their full length before the threads start. Each thread then writes to its
  // own element and none makes the vector grow, so no lock is needed.
  std::vector<json> together(images.size());
  std::vector<std::string> documents(images.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < images.size(); ++i) {
    // The index is captured by value, since the loop goes on changing it while the thread runs.
    // The rest is captured by reference and lives until the joins.
    threads.emplace_back([&, i] {
      // The rounds keep the threads overlapping; what is compared in the end is the result of the
      // last one.
      for (int round = 0; round < 20; ++round) {
        zdk_image* image = nullptr;
        const int opened = zdk_open_memory(images[i].data(), images[i].size(), &image);
        together[i] = read_through(image, opened);
        zdk_close(image);
      }
      char* document = nullptr;
      zdk_inspect(paths, 1, 0, &document);
      documents[i] = document == nullptr ? "" : document;
      zdk_free(document);
    });
  }
  // The joins must come before the comparisons, which read what the threads wrote.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(together, alone);
  EXPECT_EQ(documents, std::vector<std::string>(images.size(), expected));
  zdk_free(expected);
}

#ifndef _WIN32
// A new image gets what any new file gets, 0666 less the umask, and the umask
// is the whole process's: writers and picks in threads of their own, making
// files at once, never widen it, nor leave it changed. Most writers are
// abandoned, which makes them quicker than a commit's sync.
TEST_F(LibraryTest, MakesNewFilesInThreadsUnderTheUmaskLeavingItAsItWas) {
  const std::string source = write("source.zdk", sound(2, {build::plain(0, 0)})).string();
  constexpr int THREADS = 8;
  constexpr int FILES = 1000;
  constexpr int KEPT_EVERY = 50;
  // The thread's number is part of the name, so no two threads ever want the same file.
  const auto name_of = [&](int thread, int file) {
    return text(std::to_string(thread) + "-" + std::to_string(file) + ".zdk");
  };
  // Set before the first thread starts, since it holds for the whole process. With 077 a new file
  // must come out as 0600: 0666 without the bits for group and others.
  const mode_t caller_mask = umask(077);
  std::vector<std::thread> threads;
  threads.reserve(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      const char* sources[] = {source.c_str()};
      for (int i = 0; i < FILES; ++i) {
        const std::string name = name_of(t, i);
        // Files 0, 50, 100 and so on up to 950 are kept, 20 for each thread. The check below steps
        // through the same numbers.
        const bool kept = i % KEPT_EVERY == 0;
        // The first thread makes its kept files with zdk_pick and the others commit an empty
        // writer, so both ways of making a file run against each other.
        if (t == 0 && kept) {
          char* document = nullptr;
          zdk_pick(sources, 1, name.c_str(), nullptr, &document);
          zdk_free(document);
          continue;
        }
        zdk_writer* writer = nullptr;
        // A writer that cannot be made is passed over here. If its file was one to keep, the stat
        // below fails and tells its name.
        if (zdk_writer_create(name.c_str(), 2, 0, &writer) != ZDK_OK) continue;
        if (kept) {
          zdk_writer_commit(writer);
        } else {
          zdk_writer_abandon(writer);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // umask() gives back the mask that it replaces, so one call both restores the caller's and shows
  // that 077 was still in force after all the threads.
  EXPECT_EQ(umask(caller_mask), 077u);
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < FILES; i += KEPT_EVERY) {
      struct stat status {};
      ASSERT_EQ(stat(name_of(t, i).c_str(), &status), 0) << name_of(t, i);
      // 07777 drops the file type and keeps the permission bits with the set-id and sticky bits,
      // so an extra one of those would fail as well.
      EXPECT_EQ(status.st_mode & 07777, 0600u) << name_of(t, i);
    }
  }
}
#endif

// The name is taken only at the commit: never from a file that has it, one
// that took it after the writer began too, unless ZDK_REPLACE says so. A
// writer abandoned, or one whose commit fails, leaves nothing behind.
TEST_F(LibraryTest, CommitsWholeOrNotAtAll) {
  // The old contents are no image at all, so they cannot be mistaken for what the writer makes.
  const Bytes old_bytes = {'o', 'l', 'd'};
  const Bytes image = sound(2, {});
  // `exists_before` puts the file there before the writer is created, `appears_meanwhile` between
  // creation and commit. `status` is what the commit must give.
  struct Step {
    const char* name;
    unsigned flags;
    bool exists_before;
    bool appears_meanwhile;
    int status;
  };
  const Step steps[] = {
      {"new", 0, false, false, ZDK_OK},
      {"existing", 0, true, false, ZDK_EEXIST},
      {"taken meanwhile", 0, false, true, ZDK_EEXIST},
      {"existing, replaced", ZDK_REPLACE, true, false, ZDK_OK},
      {"taken meanwhile, replaced", ZDK_REPLACE, false, true, ZDK_OK},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string name = text("out.zdk");
    if (step.exists_before) write("out.zdk", old_bytes);
    zdk_writer* writer = nullptr;
    // Creation succeeds in all five steps, also where the name is taken and may not be replaced:
    // that refusal comes from the commit.
    ASSERT_EQ(zdk_writer_create(name.c_str(), 2, step.flags, &writer), ZDK_OK);
    if (step.appears_meanwhile) write("out.zdk", old_bytes);
    // The commit is the last call on this writer, also where it is refused: no abandon follows it.
    EXPECT_EQ(zdk_writer_commit(writer), step.status);
    EXPECT_EQ(build::read_file(name), step.status == ZDK_OK ? image : old_bytes);
    // The name itself must be the one entry in the folder, whichever way the commit went, so a
    // temporary file left beside it would show.
    EXPECT_EQ(names(), std::vector<std::string>{"out.zdk"});
    // The next step must start with the name free, or its `exists_before` would not be true.
    std::filesystem::remove(name);
  }
  zdk_writer* writer = nullptr;
  ASSERT_EQ(zdk_writer_create(text("out.zdk").c_str(), 2, 0, &writer), ZDK_OK);
  zdk_record record{};
  // One above the highest track, 127. The refused record does not end the writer, which is
  // abandoned as usual afterwards.
  record.track = 128;
  EXPECT_EQ(zdk_writer_add(writer, &record), ZDK_EINVAL);
  EXPECT_EQ(zdk_writer_abandon(writer), ZDK_OK);
  EXPECT_TRUE(names().empty());
  // A profile has to fit into one byte, so 256 is the first value that does not.
  EXPECT_EQ(zdk_writer_create(text("out.zdk").c_str(), 256, 0, &writer), ZDK_EINVAL);
  EXPECT_EQ(zdk_writer_create("", 2, 0, &writer), ZDK_EINVAL);
  EXPECT_EQ(writer, nullptr);
  // `writer` is null by now, so this calls abandon with no writer at all, as a caller's clean-up
  // after a failed creation would.
  zdk_writer_abandon(writer);
  // A folder that does not exist is found out at creation, not at the commit as a name already
  // taken is.
  EXPECT_EQ(zdk_writer_create(text("no/such/folder.zdk").c_str(), 2, 0, &writer), ZDK_EIO);
  EXPECT_EQ(writer, nullptr);
  // A record without data may come without a pointer to them.
  ASSERT_EQ(zdk_writer_create(text("empty.zdk").c_str(), 2, 0, &writer), ZDK_OK);
  record = zdk_record{};
  record.data = nullptr;
  EXPECT_EQ(zdk_writer_add(writer, &record), ZDK_OK);
  EXPECT_EQ(zdk_writer_commit(writer), ZDK_OK);
  // The result is an image with one record that is a header and nothing more.
  EXPECT_EQ(
      build::read_file(text("empty.zdk")),
      build::image(2, std::vector<Bytes>{build::plain_record(build::track_header(0, 0, 0), {})}));
}

// A copy of an image with a damaged record: the record is refused and told,
// the copy goes on, and the image holds the sound records alone.
TEST_F(LibraryTest, RefusesADamagedRecordAndAddsNothing) {
  const std::filesystem::path source =
      write("source.zdk", sound(1, {build::plain(0, 0), undecodable(1, 0), build::plain(2, 0)}));
  zdk_image* image = nullptr;
  ASSERT_EQ(zdk_open(source.string().c_str(), &image), ZDK_OK);
  zdk_writer* writer = nullptr;
  ASSERT_EQ(zdk_writer_create(text("copy.zdk").c_str(), 1, 0, &writer), ZDK_OK);
  EXPECT_STREQ(zdk_writer_error(writer), "");
  std::vector<int> added;
  std::string told;
  zdk_record record;
  // A record that does not decode does not end the image: zdk_next gives ZDK_OK for it and sets
  // its `problem`, so the loop also reaches the sound record behind it.
  while (zdk_next(image, &record) == ZDK_OK) {
    added.push_back(zdk_writer_add(writer, &record));
    if (record.problem != nullptr) {
      // Kept as a string of the test's own, because it is looked at again after further calls on
      // the writer.
      told = zdk_writer_error(writer);
      // The writer puts the place in front of the reader's own words, so a message starts with
      // "side 0 track 1: " here.
      EXPECT_EQ(told, std::string("side 0 track 1: ") + record.problem);
    }
  }
  zdk_close(image);
  EXPECT_EQ(added, (std::vector<int>{ZDK_OK, ZDK_EDAMAGED, ZDK_OK}));
  EXPECT_NE(told.find("packed data do not decode"), std::string::npos) << told;
  // The refusal in the middle does not spoil the writer: the commit succeeds, and the count in the
  // copy's header is 2.
  ASSERT_EQ(zdk_writer_commit(writer), ZDK_OK);
  EXPECT_EQ(build::read_file(text("copy.zdk")), sound(1, {build::plain(0, 0), build::plain(2, 0)}));
  EXPECT_STREQ(zdk_writer_error(nullptr), "");
}

// An image holds at most 255 records, each of at most 131056 bytes of data:
// the largest record and the 255th are taken, the 256th is refused and the
// commit counts 255.
TEST_F(LibraryTest, TakesWhatAnImageCanHoldAndNoMore) {
  zdk_writer* writer = nullptr;
  ASSERT_EQ(zdk_writer_create(text("full.zdk").c_str(), 2, 0, &writer), ZDK_OK);
  // One buffer serves both lengths: with all of its bytes it is one too long and must be refused,
  // and without the last it is the largest that is allowed.
  Bytes largest(MAX_DATA_SIZE + 1);
  // The product is cut to a byte, which gives 0, 7, 14 and so on to 252, then 3, so the
  // neighbouring bytes differ and a shifted or shortened copy would show in the comparison.
  for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<std::uint8_t>(i * 7);
  zdk_record record{};
  record.data = largest.data();
  record.data_size = largest.size();
  EXPECT_EQ(zdk_writer_add(writer, &record), ZDK_EINVAL);
  record.data_size = MAX_DATA_SIZE;
  ASSERT_EQ(zdk_writer_add(writer, &record), ZDK_OK);
  std::vector<Bytes> records = {
      build::plain_record(build::track_header(0, 0, 0), {largest.data(), MAX_DATA_SIZE})};
  record.data_size = 0;
  // Starts at 1, since the largest record is already number 0 and the refused one before it did
  // not count. The places go on from there: 127 is track 127 of side 0, 128 is track 0 of side 1,
  // and the last, 254, is track 126 of side 1.
  for (unsigned i = 1; i < MAX_IMAGE_TRACKS; ++i) {
    record.track = i % TRACKS_PER_SIDE;
    record.side = i / TRACKS_PER_SIDE;
    ASSERT_EQ(zdk_writer_add(writer, &record), ZDK_OK) << i;
    records.push_back(build::plain_record(build::track_header(record.track, record.side, 0), {}));
  }
  // The side is still 1, and track 127 there is the one place not used yet. The refusal can thus
  // come from the number of records alone, not from a place taken twice.
  record.track = 127;
  EXPECT_EQ(zdk_writer_add(writer, &record), ZDK_EINVAL) << "a 256th record";
  ASSERT_EQ(zdk_writer_commit(writer), ZDK_OK);
  EXPECT_EQ(build::read_file(text("full.zdk")), sound(2, records));
}

// With ZDK_PACK a record is stored packed only where that is smaller: data
// whose packed form is as long, or longer, stay plain.
TEST_F(LibraryTest, PacksOnlyWhereThatIsSmaller) {
  // The zeros make one run and the values 1 to 100 have no repeats, so one more zero lengthens the
  // plain form by a byte and leaves the packed form as long as it was.
  const auto zeros_then_counting = [](std::size_t zeros) {
    Bytes data(zeros, 0);
    for (unsigned i = 1; i <= 100; ++i) data.push_back(static_cast<std::uint8_t>(i));
    return data;
  };
  Bytes varied;
  // 37 is odd, so the 200 values, taken modulo 256, are all different and there is no run to pack.
  for (unsigned i = 0; i < 200; ++i) varied.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  struct Row {
    const char* name;
    Bytes data;
    bool packed;
  };
  // A fill run of 11 bytes and 100 literals pack into 8 + 2 + 1 + 100 bytes.
  const Row rows[] = {
      {"packed as long", zeros_then_counting(11), false},
      {"packed one byte shorter", zeros_then_counting(12), true},
      {"packed longer", varied, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    zdk_writer* writer = nullptr;
    ASSERT_EQ(zdk_writer_create(text("packed.zdk").c_str(), 2, ZDK_PACK, &writer), ZDK_OK);
    zdk_record record{};
    record.sectors = 9;
    record.data = row.data.data();
    record.data_size = row.data.size();
    ASSERT_EQ(zdk_writer_add(writer, &record), ZDK_OK);
    ASSERT_EQ(zdk_writer_commit(writer), ZDK_OK);
    // The sectors must be the 9 that the record was given above, as whole files are compared.
    const TrackRecordHeader header = build::track_header(0, 0, 9);
    EXPECT_EQ(build::read_file(text("packed.zdk")),
              sound(2, {row.packed ? build::packed_record(header, row.data)
                                   : build::plain_record(header, row.data)}));
    // Each row writes to the same name without ZDK_REPLACE, so the next commit would be refused if
    // the file stayed.
    std::filesystem::remove(path("packed.zdk"));
  }
}

// zdkmerge prints no document: zdk_merge's tells the sources' and the
// result's record counts, whether it merged, zdkmerge's message and the file
// that a failure stopped at, as the caller named it.
TEST_F(LibraryTest, MergesAsZdkmergeDoes) {
  // The test goes on with the same two sources and one destination: a first merge, one refused
  // because the file is there, one that stops at a damaged source, and one that replaces the file.
  const std::string a = write("a.zdk", sound(2, {build::plain(0, 0), build::plain(1, 0)})).string();
  const std::string b = write("b.zdk", sound(2, {build::packed(2, 0)})).string();
  const std::string dest = text("merged.zdk");
  const char* sources[] = {a.c_str(), b.c_str()};
  char* document = nullptr;
  ASSERT_EQ(zdk_merge(sources, 2, dest.c_str(), 0, &document), ZDK_OK);
  ASSERT_NE(document, nullptr);
  const auto image = [](const std::string& path, int records) {
    return json::object({{"path", path}, {"records", records}});
  };
  const json merged_report = json::object({{"sources", json::array({image(a, 2), image(b, 1)})},
                                           {"destination", image(dest, 3)},
                                           {"merged", true},
                                           {"error", nullptr},
                                           {"file", nullptr}});
  EXPECT_EQ(json::parse(document), merged_report);
  zdk_free(document);
  // Kept to show later that replacing the file gives the same bytes again.
  const Bytes merged = build::read_file(dest);

  // The same call a second time, without ZDK_REPLACE. A refused merge still has a document, with
  // no destination in it and the reason in `error`.
  ASSERT_EQ(zdk_merge(sources, 2, dest.c_str(), 0, &document), ZDK_EEXIST);
  ASSERT_NE(document, nullptr);
  const json refused = json::parse(document);
  EXPECT_FALSE(refused["merged"]);
  EXPECT_TRUE(refused["destination"].is_null());
  EXPECT_NE(refused["error"].get<std::string>().find("merged.zdk"), std::string::npos)
      << refused["error"];
  EXPECT_EQ(refused["file"], dest);
  zdk_free(document);
  // The name starts with a dash and is passed without a folder in front, so it would look like an
  // option on a command line. The report must give it back exactly so.
  write("-damaged.zdk", sound(2, {undecodable(3, 0)}));
  const char* with_damaged[] = {a.c_str(), "-damaged.zdk"};
  const std::filesystem::path before = std::filesystem::current_path();
  // The bare names resolve against the current folder, which belongs to the whole process. It is
  // put back right after the call, before an ASSERT that could leave the test early.
  std::filesystem::current_path(folder_.path());
  EXPECT_EQ(zdk_merge(with_damaged, 2, "other.zdk", 0, &document), ZDK_EDAMAGED);
  std::filesystem::current_path(before);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(json::parse(document)["file"], "-damaged.zdk") << document;
  zdk_free(document);
  EXPECT_EQ(zdk_merge(sources, 2, dest.c_str(), ZDK_REPLACE, &document), ZDK_OK);
  zdk_free(document);
  EXPECT_EQ(build::read_file(dest), merged);
  // A flag value that the call does not know is refused, not ignored.
  EXPECT_EQ(zdk_merge(sources, 2, dest.c_str(), 4, &document), ZDK_EINVAL);

  // A name's C1 controls are escapes in the document, as in zdkinfo's and zdkpick's.
  const std::string odd = text("m\xC2\x9B.zdk");
  ASSERT_EQ(zdk_merge(sources, 2, odd.c_str(), 0, &document), ZDK_OK);
  zdk_free(document);
  ASSERT_EQ(zdk_merge(sources, 2, odd.c_str(), 0, &document), ZDK_EEXIST);
  ASSERT_NE(document, nullptr);
  // The raw bytes must not be in the document's text, but once it is parsed the message holds the
  // name unchanged: the escape loses nothing.
  EXPECT_EQ(std::string(document).find("\xC2\x9B"), std::string::npos) << document;
  const json again = json::parse(document);
  EXPECT_EQ(again["destination"], nullptr);
  EXPECT_NE(again["error"].get<std::string>().find(odd), std::string::npos) << again["error"];
  zdk_free(document);
}

#ifndef _WIN32
// Every name is a file's, "-" too, as zdk_open and zdk_merge take it: no call
// reads the caller's standard input, which may be a terminal that never ends.
TEST_F(LibraryTest, TakesTheNameDashForAFileAndReadsNoStandardInput) {
  const Bytes image = sound(2, {build::plain(0, 0), build::plain(1, 0)});
  write("-", image);
  const std::filesystem::path before = std::filesystem::current_path();
  // A bare "-" names the file just written only while its folder is the current one.
  std::filesystem::current_path(folder_.path());
  // Standard input is /dev/null during the calls. Should one of them read it, it gets an end at
  // once and a wrong result, where a terminal would let the test hang.
  const int saved_in = dup(0);
  const int nothing = open("/dev/null", O_RDONLY);
  dup2(nothing, 0);
  const char* names[] = {"-"};
  char* inspected = nullptr;
  const int inspect_status = zdk_inspect(names, 1, 0, &inspected);
  char* picked = nullptr;
  const int pick_status = zdk_pick(names, 1, "picked.zdk", nullptr, &picked);
  // Standard input and the current folder are restored before the first check, so that a failing
  // ASSERT cannot leave them changed for the tests that follow.
  dup2(saved_in, 0);
  close(saved_in);
  close(nothing);
  std::filesystem::current_path(before);
  EXPECT_EQ(inspect_status, ZDK_OK) << inspected;
  EXPECT_EQ(pick_status, ZDK_OK) << picked;
  ASSERT_NE(inspected, nullptr);
  // Two tracks can come from the file alone, as the replaced standard input holds nothing.
  EXPECT_EQ(json::parse(inspected)["images"][0]["track_count"], 2);
  EXPECT_EQ(build::read_file(text("picked.zdk")), image);
  zdk_free(inspected);
  zdk_free(picked);
}

// What the programs print goes into the documents, nothing to the process's
// streams; and the calls leave every signal's handling as they found it.
TEST_F(LibraryTest, PrintsNothingAndLeavesTheSignalsAlone) {
  const std::string a = write("a.zdk", sound(2, {build::plain(0, 0)})).string();
  const test::CapturedStream out;
  const test::CapturedStream err;
  // Flushed before the streams are switched: text that was still buffered would otherwise land in
  // the captured files and look like the library's.
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved_out = dup(1);
  const int saved_err = dup(2);
  dup2(fileno(out.get()), 1);
  dup2(fileno(err.get()), 2);
  // Indexed by the signal's number, so entry 0 stays unused. A null action makes sigaction()
  // report the handling without changing it. Where it refuses a number the entry stays zero, as
  // `now` does in the later loop, and the two compare equal.
  std::vector<struct sigaction> before(NSIG);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    sigaction(signal_number, nullptr, &before[signal_number]);
  }
  const char* sources[] = {a.c_str(), a.c_str()};
  char* document = nullptr;
  zdk_merge(sources, 2, text("m.zdk").c_str(), 0, &document);
  zdk_free(document);
  zdk_merge(sources, 2, text("m.zdk").c_str(), 0, &document);  // refused: a message
  zdk_free(document);
  zdk_pick(sources, 2, text("p.zdk").c_str(), nullptr, &document);
  zdk_free(document);
  zdk_inspect(sources, 2, 0, &document);
  zdk_free(document);
  // Flushed again before the real streams come back: output that the library left in the buffers
  // would otherwise go to those and escape the check.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "");
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction now {};
    sigaction(signal_number, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before[signal_number].sa_handler) << signal_number;
  }
}

// ZDK_REPLACE replaces a regular file alone: a pipe, a device or a folder,
// also where a link leads to it, is refused before anything is made, and
// left as it is. The device is a link to /dev/null in the test's folder.
TEST_F(LibraryTest, NeverReplacesAnythingButARegularFile) {
  // The pipe has no reader, so simply opening it for writing would block; the refusal has to come
  // without that.
  ASSERT_EQ(mkfifo(text("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(path("fifo"), path("to-fifo"));
  std::filesystem::create_symlink("/dev/null", path("to-device"));
  std::filesystem::create_directory(path("folder"));
  std::filesystem::create_symlink(path("folder"), path("to-folder"));
  // Compared after each attempt, so that a temporary file shows even though no writer was given
  // back.
  const std::vector<std::string> before = names();
  for (const char* name : {"fifo", "to-fifo", "to-device", "folder", "to-folder"}) {
    SCOPED_TRACE(name);
    zdk_writer* writer = nullptr;
    // Refused at creation, unlike a name that is merely taken, which is refused at the commit.
    // ZDK_REPLACE is set, so it is the kind of file that decides.
    EXPECT_EQ(zdk_writer_create(text(name).c_str(), 2, ZDK_REPLACE, &writer), ZDK_EINVAL);
    EXPECT_EQ(writer, nullptr);
    zdk_writer_abandon(writer);  // never committed, whatever was made
    EXPECT_EQ(names(), before);
  }
  EXPECT_TRUE(std::filesystem::is_fifo(path("fifo")));
  // The link must still be a link that leads to the device: a file renamed over it would have
  // taken the link's own place and left the device alone.
  EXPECT_EQ(std::filesystem::read_symlink(path("to-device")), "/dev/null");
  EXPECT_TRUE(std::filesystem::is_character_file(path("to-device")));
}

// The rest behind the counted records is judged from the file that is open,
// whatever the name leads to by the last zdk_next: another file renamed over
// it, none, or a pipe, which nothing writes into.
TEST_F(LibraryTest, JudgesTheRestFromTheOpenFile) {
  // The leftover of a merge that stopped: a whole record behind the one counted.
  const Bytes image = counted(1, {build::plain(0, 0), build::packed(1, 0)});
  // The expectation is read from memory, where there is no name that could lead elsewhere.
  zdk_image* alone = nullptr;
  ASSERT_EQ(zdk_open_memory(image.data(), image.size(), &alone), ZDK_OK);
  const json expected = read_through(alone, ZDK_OK);
  zdk_close(alone);
  // Without damage in the expectation the comparisons below could not tell the old file from the
  // new one, so the test stops here.
  ASSERT_FALSE(expected["damage"].is_null());
  const std::string name = text("image.zdk");
  // Each change takes effect between the first and the second zdk_next. The image put in the place
  // of the old one has the same count but nothing behind it, so a reader that went back to the
  // name would find no damage. The pipe would make such a reader wait, as nothing opens it for
  // writing.
  const std::function<void()> changes[] = {
      [&] {
        write("other.zdk", counted(1, {build::plain(0, 0)}));
        std::filesystem::rename(path("other.zdk"), name);
      },
      [&] { std::filesystem::remove(name); },
      [&] {
        std::filesystem::remove(name);
        ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
      },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    write("image.zdk", image);
    zdk_image* opened = nullptr;
    ASSERT_EQ(zdk_open(name.c_str(), &opened), ZDK_OK);
    json records = json::array();
    zdk_record record;
    // Reads the one counted record, so that the next call has to look at what lies behind the
    // count.
    ASSERT_EQ(zdk_next(opened, &record), ZDK_OK);
    records.push_back(entry_of(record));
    changes[i]();
    EXPECT_EQ(zdk_next(opened, &record), ZDK_EDAMAGED);
    EXPECT_EQ((json{{"records", records}, {"damage", zdk_error(opened)}}), expected);
    zdk_close(opened);
    // Clears the name for the next round, whatever it leads to now; where it is gone already,
    // remove() just returns false.
    std::filesystem::remove(name);
  }
}

#endif

// The report of one image, through its accessors, as its document shows it.
json image_through(const zdk_report* report, std::size_t image) {
  zdk_header header;
  // One flag decides for all four header fields, so they are all values or all null, as in the
  // document.
  const bool has_header = zdk_report_header(report, image, &header) == ZDK_OK;
  const auto header_field = [&](unsigned value) {
    return has_header ? json(value) : json(nullptr);
  };
  std::uint64_t records = 0;
  // The number of records must be there for an image without a header too, where the header is
  // allowed to fail.
  EXPECT_EQ(zdk_report_records(report, image, &records), ZDK_OK);
  zdk_finding found;
  json damage = nullptr;
  // A status other than ZDK_OK means here that there is no damage, so it leaves null and is not a
  // failure. A negative record number likewise stands for damage that belongs to no record.
  if (zdk_report_damage(report, image, &found) == ZDK_OK) {
    damage = {{"offset", found.offset},
              {"record", found.record < 0 ? json(nullptr) : json(found.record)},
              {"text", found.text}};
  }
  json notes = json::array();
  for (std::size_t note = 0; note < zdk_report_notes(report, image); ++note) {
    EXPECT_EQ(zdk_report_note(report, image, note, &found), ZDK_OK);
    notes.push_back(found.text);
  }
  json sides = json::array();
  for (unsigned side = 0; side < 2; ++side) {
    zdk_side facts;
    EXPECT_EQ(zdk_report_side(report, image, side, &facts), ZDK_OK);
    // A side without records has no lowest or highest track; the C structure tells that with a
    // negative number and the document with null.
    const auto track = [](int value) { return value < 0 ? json(nullptr) : json(value); };
    sides.push_back({{"records", facts.records},
                     {"lowest", track(facts.lowest)},
                     {"highest", track(facts.highest)}});
  }
  // The yes-or-no answers are compared with 1, because the same calls can also return an error
  // status, which must not count as yes.
  return {{"path", zdk_report_path(report, image)},
          {"readable", zdk_report_readable(report, image) == 1},
          {"version", header_field(header.version)},
          {"variant", header_field(header.variant)},
          {"profile", header_field(header.profile)},
          {"track_count", header_field(header.track_count)},
          {"records", records},
          {"damage", damage},
          {"damaged", zdk_report_damaged(report, image) == 1},
          {"mergeable", zdk_report_mergeable(report, image) == 1},
          {"notes", notes},
          {"sides", sides}};
}

// The same fields of the image in the document.
json image_in(const json& document) {
  // The sides are rebuilt from the three fields that a zdk_side has, so that further ones in the
  // document do not disturb the comparison.
  json sides = json::array();
  for (const json& side : document["sides"]) {
    sides.push_back(
        {{"records", side["records"]}, {"lowest", side["lowest"]}, {"highest", side["highest"]}});
  }
  json image;
  for (const char* key : {"path", "readable", "version", "variant", "profile", "track_count",
                          "damage", "damaged", "mergeable", "notes"}) {
    image[key] = document[key];
  }
  // The document lists the records themselves where the report gives their number.
  image["records"] = document["records"].size();
  image["sides"] = sides;
  return image;
}

// Each image's report tells what its document tells, whatever it holds.
TEST_F(LibraryTest, ReportsEveryImageAsItsDocumentTellsIt) {
  int index = 0;
  for (const Case& image : cases()) {
    SCOPED_TRACE(std::string(image.name) + " #" + std::to_string(index));
    const std::string file =
        write("image" + std::to_string(index++) + ".zdk", image.bytes).string();
    const char* names[] = {file.c_str()};
    zdk_report* report = nullptr;
    const int status = zdk_inspect_report(names, 1, nullptr, nullptr, nullptr, &report);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(zdk_report_status(report), status);
    char* document = nullptr;
    // The document is made from the same report that the accessors read, so the two views are of
    // one run.
    ASSERT_EQ(zdk_report_json(report, &document), ZDK_OK);
    const json findings = json::parse(document)["images"][0];
    zdk_free(document);
    EXPECT_EQ(image_through(report, 0), image_in(findings));
    // The order decides: a file that cannot be read comes before damage, and damage before the
    // question of merging. An image that is undamaged but cannot be merged gives ZDK_EREFUSED.
    EXPECT_EQ(status, !findings["readable"]   ? ZDK_EIO
                      : findings["damaged"]   ? ZDK_EDAMAGED
                      : findings["mergeable"] ? ZDK_OK
                                              : ZDK_EREFUSED);
    EXPECT_EQ(zdk_report_images(report), 1u);
    // One image was given, so index 1 is already past the end. The images together have no path,
    // and an inspection writes no file, so the two special indexes have nothing to give either.
    EXPECT_EQ(zdk_report_path(report, 1), nullptr);
    EXPECT_EQ(zdk_report_path(report, ZDK_TOGETHER), nullptr);
    EXPECT_EQ(zdk_report_readable(report, ZDK_WRITTEN), ZDK_EINVAL);
    zdk_report_free(report);
  }
}

// The position in the result is the track's number, so an expected list reads from track 0 on.
std::vector<int> states_of(const zdk_report* report, std::size_t image, unsigned side,
                           unsigned tracks) {
  std::vector<int> states;
  for (unsigned track = 0; track < tracks; ++track) {
    states.push_back(zdk_report_track(report, image, side, track));
  }
  return states;
}

// Gives pairs of image and record, both counted from 0, in the report's own order; a comparison
// therefore checks that order too.
std::vector<std::pair<unsigned, unsigned>> copies_of(const zdk_report* report, std::size_t image,
                                                     unsigned side, unsigned track) {
  std::vector<std::pair<unsigned, unsigned>> copies;
  for (std::size_t copy = 0; copy < zdk_report_copies(report, image, side, track); ++copy) {
    zdk_copy place;
    EXPECT_EQ(zdk_report_copy(report, image, side, track, copy, &place), ZDK_OK);
    copies.emplace_back(place.image, place.record);
  }
  return copies;
}

// Each track's state, in each image and in the images together, as the map
// shows it, and where its copies are; with the verdicts and what to do next.
TEST_F(LibraryTest, TellsEachTracksStateAndWhereItsCopiesAre) {
  // The three files give each track of side 0 a different story: 0 is in a alone, 1 is the same in
  // a and b, 2 has other data in c than in b, 3 is damaged in b and sound in c, 4 is nowhere, and
  // 5 is in c alone.
  const std::string a = write("a.zdk", sound(2, {build::plain(0, 0), build::plain(1, 0)})).string();
  const std::string b =
      write("b.zdk", sound(2, {build::plain(1, 0), build::plain(2, 0), undecodable(3, 0)}))
          .string();
  const std::string c =
      write("c.zdk", sound(2, {build::plain(2, 0, 700), build::plain(3, 0), build::plain(5, 0)}))
          .string();
  const char* names[] = {a.c_str(), b.c_str(), c.c_str()};
  zdk_report* report = nullptr;
  // The status is ZDK_EDAMAGED although the one damaged track has a sound copy in c: an inspection
  // reports damage wherever it is.
  ASSERT_EQ(zdk_inspect_report(names, 3, nullptr, nullptr, nullptr, &report), ZDK_EDAMAGED);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(states_of(report, ZDK_TOGETHER, 0, 7),
            (std::vector<int>{ZDK_TRACK_PRESENT, ZDK_TRACK_IDENTICAL, ZDK_TRACK_DIFFER,
                              ZDK_TRACK_RECOVERABLE, ZDK_TRACK_MISSING, ZDK_TRACK_PRESENT,
                              ZDK_TRACK_MISSING}));
  // Seen alone, the second file has track 3 merely damaged; it becomes recoverable only together
  // with the third file.
  EXPECT_EQ(states_of(report, 1, 0, 4), (std::vector<int>{ZDK_TRACK_MISSING, ZDK_TRACK_PRESENT,
                                                          ZDK_TRACK_PRESENT, ZDK_TRACK_DAMAGED}));
  EXPECT_EQ(states_of(report, ZDK_TOGETHER, 1, 2),
            (std::vector<int>{ZDK_TRACK_MISSING, ZDK_TRACK_MISSING}));
  EXPECT_EQ(copies_of(report, ZDK_TOGETHER, 0, 1),
            (std::vector<std::pair<unsigned, unsigned>>{{0, 1}, {1, 0}}));
  // The damaged copy is listed as well, as record 2 of image 1, in front of the sound one, record
  // 1 of image 2.
  EXPECT_EQ(copies_of(report, ZDK_TOGETHER, 0, 3),
            (std::vector<std::pair<unsigned, unsigned>>{{1, 2}, {2, 1}}));
  // Sides are 0 and 1 and tracks 0 to 127, so both calls are one past the end. The third asks an
  // inspection for a written file, which it does not have.
  EXPECT_EQ(zdk_report_track(report, ZDK_TOGETHER, 2, 0), ZDK_EINVAL);
  EXPECT_EQ(zdk_report_track(report, ZDK_TOGETHER, 0, 128), ZDK_EINVAL);
  EXPECT_EQ(zdk_report_track(report, ZDK_WRITTEN, 0, 0), ZDK_EINVAL);
  EXPECT_STREQ(zdk_report_verdict(report, 0),
               "sound: zdkmerge can merge it; 2 plain records carry no checksum");
  EXPECT_STREQ(zdk_report_verdict(report, 1), "damaged: zdkmerge cannot merge it");
  EXPECT_EQ(zdk_report_refusal(report, 0), nullptr);
  // Image 1 lacks track 0 and has track 3 damaged, so both are named. Together the images need
  // just track 4: c has a sound 3, and track 6 lies above the highest track found, 5, so it is not
  // asked for.
  EXPECT_STREQ(zdk_report_reread(report, 0), "");
  EXPECT_STREQ(zdk_report_reread(report, 1), "side 0 tracks 0, 3");
  EXPECT_STREQ(zdk_report_reread(report, ZDK_TOGETHER), "side 0 track 4");
  zdk_side side;
  ASSERT_EQ(zdk_report_side(report, ZDK_TOGETHER, 0, &side), ZDK_OK);
  // All records count, the copies and the damaged one too: 2 + 3 + 3 is 8, although there are just
  // five different tracks.
  EXPECT_EQ(side.records, 8u);
  EXPECT_EQ(side.lowest, 0);
  EXPECT_EQ(side.highest, 5);
  zdk_report_free(report);
}

// The status of every outcome, from the one table of the core's faults.
TEST_F(LibraryTest, GivesTheExactStatus) {
  const std::string a = write("a.zdk", sound(2, {build::plain(0, 0)})).string();
  const std::string b = write("b.zdk", sound(2, {build::plain(1, 0)})).string();
  const std::string other = write("other.zdk", sound(5, {build::plain(3, 0)})).string();
  const std::string bad = write("bad.zdk", sound(2, {undecodable(0, 0)})).string();
  const std::string missing = text("missing.zdk");
  const std::string dest = text("dest.zdk");
  // One set of names goes through all three calls, and each has a status of its own, because the
  // same fault need not stop them all.
  struct Row {
    const char* what;
    std::vector<std::string> names;
    int inspected;
    int picked;
    int merged;
  };
  // The third row shows where they part: a pick takes the sound copy from the other file and
  // succeeds, while a merge needs its sources undamaged and an inspection reports what it saw.
  const Row rows[] = {
      {"sound", {a, b}, ZDK_OK, ZDK_OK, ZDK_OK},
      {"a file that cannot be opened", {a, missing}, ZDK_EIO, ZDK_EIO, ZDK_EIO},
      {"damaged, a sound copy beside", {bad, a}, ZDK_EDAMAGED, ZDK_OK, ZDK_EDAMAGED},
      {"every copy damaged", {bad}, ZDK_EDAMAGED, ZDK_EDAMAGED, ZDK_EDAMAGED},
      {"of another profile", {a, other}, ZDK_EREFUSED, ZDK_EREFUSED, ZDK_EREFUSED},
      {"the destination exists", {a, b, dest}, ZDK_OK, ZDK_EEXIST, ZDK_EEXIST},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<const char*> names;
    for (const std::string& name : row.names) names.push_back(name.c_str());
    // In the last row the destination is among the names for the inspection alone. The pick and
    // the merge leave it out of their sources, so what they meet is a taken name and not their own
    // output as input.
    std::size_t sources = names.size();
    if (row.picked == ZDK_EEXIST) {
      // It has to be a sound image, though one without records, since the inspection reads it and
      // must give ZDK_OK.
      write("dest.zdk", sound(2, {}));
      sources -= 1;
    }
    char* document = nullptr;
    EXPECT_EQ(zdk_inspect(names.data(), names.size(), 0, &document), row.inspected);
    zdk_free(document);
    EXPECT_EQ(zdk_pick(names.data(), sources, dest.c_str(), nullptr, &document), row.picked);
    zdk_free(document);
    // A pick that succeeded has made the destination, and the merge must not find it. The row that
    // needs it there gets it back on the next line.
    std::filesystem::remove(dest);
    if (row.merged == ZDK_EEXIST) write("dest.zdk", sound(2, {}));
    EXPECT_EQ(zdk_merge(names.data(), sources, dest.c_str(), 0, &document), row.merged);
    zdk_free(document);
    std::filesystem::remove(dest);
  }
}

// A callback that counts what it is told and stops the run at its `stop`th
// call (0: never).
struct Told {
  explicit Told(int at = 0) : stop(at) {}
  int calls = 0;
  int stop = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> steps;
  std::vector<std::string> files;
};

int tell(void* user, uint64_t done, uint64_t total, const char* file) {
  Told& told = *static_cast<Told*>(user);
  told.steps.emplace_back(done, total);
  told.files.emplace_back(file);
  // The count grows before it is compared, so the first call is number 1 and a `stop` of 0 never
  // matches.
  return ++told.calls == told.stop ? 1 : 0;
}

// Progress is told to the callback on the caller's thread, and a nonzero
// answer stops the run with ZDK_ECANCELLED: no file is left behind.
TEST_F(LibraryTest, StopsWhereTheProgressCallbackSaysSoLeavingNoFile) {
  const std::string a = write("a.zdk", sound(2, {build::plain(0, 0), build::plain(1, 0)})).string();
  const std::string b = write("b.zdk", sound(2, {build::plain(2, 0)})).string();
  const char* sources[] = {a.c_str(), b.c_str()};
  const std::string dest = text("dest.zdk");
  Told inspected;
  zdk_report* report = nullptr;
  ASSERT_EQ(zdk_inspect_report(sources, 2, nullptr, tell, &inspected, &report), ZDK_OK);
  zdk_report_free(report);
  // A step is told for each file once it is done, so the first already says 1 of 2, and the names
  // come in the caller's order.
  EXPECT_EQ(inspected.steps,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}, {2, 2}}));
  EXPECT_EQ(inspected.files, (std::vector<std::string>{a, b}));
  Told merged;
  zdk_merge_options merge_options;
  zdk_merge_options_init(&merge_options);
  ASSERT_EQ(zdk_merge_report(sources, 2, dest.c_str(), &merge_options, tell, &merged, &report),
            ZDK_OK);
  zdk_report_free(report);
  // The merge tells three steps for its two sources, one more than the inspection.
  EXPECT_EQ(merged.calls, 3);
  // Removed so that the stopped runs below start with the sources alone, and a file found
  // afterwards must be theirs.
  std::filesystem::remove(dest);
  for (int stop = 1; stop <= 2; ++stop) {
    SCOPED_TRACE(stop);
    Told told(stop);
    EXPECT_EQ(zdk_inspect_report(sources, 2, nullptr, tell, &told, &report), ZDK_ECANCELLED);
    // A run that was stopped still gives a report, which knows the status and has to be freed.
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(zdk_report_status(report), ZDK_ECANCELLED);
    zdk_report_free(report);
    // The count starts again for each run; carried over, it would already be past `stop` and the
    // next run would not be stopped.
    told = Told(stop);
    EXPECT_EQ(zdk_pick_report(sources, 2, dest.c_str(), nullptr, tell, &told, &report),
              ZDK_ECANCELLED);
    zdk_report_free(report);
    told = Told(stop);
    EXPECT_EQ(zdk_merge_report(sources, 2, dest.c_str(), nullptr, tell, &told, &report),
              ZDK_ECANCELLED);
    zdk_report_free(report);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.zdk", "b.zdk"}));
  }
}

// What a pick and a merge wrote, from the run's own tallies.
TEST_F(LibraryTest, TellsWhatWasWritten) {
  // Track 1 of side 1 is in both sources with the same data, which is where the pick and the merge
  // differ.
  const std::string a = write("a.zdk", sound(2, {build::plain(0, 0), build::plain(1, 1)})).string();
  const std::string b = write("b.zdk", sound(2, {build::plain(1, 1), build::plain(4, 1)})).string();
  const char* names[] = {a.c_str(), b.c_str()};
  const std::string picked = text("picked.zdk");
  const std::string merged = text("merged.zdk");
  zdk_report* pick = nullptr;
  ASSERT_EQ(zdk_pick_report(names, 2, picked.c_str(), nullptr, nullptr, nullptr, &pick), ZDK_OK);
  zdk_report* merge = nullptr;
  ASSERT_EQ(zdk_merge_report(names, 2, merged.c_str(), nullptr, nullptr, nullptr, &merge), ZDK_OK);
  const auto written = [](const zdk_report* report) {
    std::uint64_t records = 0;
    EXPECT_EQ(zdk_report_records(report, ZDK_WRITTEN, &records), ZDK_OK);
    json sides = json::array();
    for (unsigned number = 0; number < 2; ++number) {
      zdk_side side;
      EXPECT_EQ(zdk_report_side(report, ZDK_WRITTEN, number, &side), ZDK_OK);
      // Each side becomes a plain list of its number of records, lowest and highest track, so {2,
      // 1, 4} below means two records from track 1 to track 4.
      sides.push_back({side.records, side.lowest, side.highest});
    }
    return json{
        {"path", zdk_report_path(report, ZDK_WRITTEN)}, {"records", records}, {"sides", sides}};
  };
  // The pick keeps one of the two copies, so it writes 3 records, 2 of them on side 1. The merge
  // writes both, which gives 4 and 3, with the same lowest and highest tracks.
  EXPECT_EQ(written(pick),
            (json{{"path", picked}, {"records", 3}, {"sides", {{1, 0, 0}, {2, 1, 4}}}}));
  EXPECT_EQ(written(merge),
            (json{{"path", merged}, {"records", 4}, {"sides", {{1, 0, 0}, {3, 1, 4}}}}));
  EXPECT_EQ(zdk_report_track(merge, ZDK_WRITTEN, 1, 1), ZDK_TRACK_DIFFER);  // not compared
  EXPECT_EQ(zdk_report_track(pick, ZDK_WRITTEN, 1, 1), ZDK_TRACK_PRESENT);
  // The pair fits the numbering of the sources: image 1 is b, and record 0 is its first. The copy
  // in a would be {0, 1}.
  EXPECT_EQ(copies_of(pick, ZDK_WRITTEN, 1, 1),
            (std::vector<std::pair<unsigned, unsigned>>{{1, 0}}));
  char* document = nullptr;
  ASSERT_EQ(zdk_report_json(merge, &document), ZDK_OK);
  EXPECT_EQ(json::parse(document)["destination"]["records"], 4);
  zdk_free(document);
  zdk_report_free(pick);
  zdk_report_free(merge);
  // A null report has a status and may be freed, so a caller needs no check of its own before
  // either call.
  EXPECT_EQ(zdk_report_status(nullptr), ZDK_EINVAL);
  zdk_report_free(nullptr);
}

// The three reports' documents for a thread's own files.
std::vector<std::string> runs_of(const std::vector<std::string>& files, const std::string& dest) {
  std::vector<const char*> names;
  names.reserve(files.size());
  for (const std::string& file : files) names.push_back(file.c_str());
  std::vector<std::string> documents;
  // Takes the report over: it is freed here, and `report` is then filled anew by the next run. The
  // status is added to the text, so that two runs with equal documents but different statuses
  // still differ.
  const auto keep = [&](zdk_report* report) {
    char* document = nullptr;
    zdk_report_json(report, &document);
    documents.emplace_back(document != nullptr ? document : "");
    documents.back() += " " + std::to_string(zdk_report_status(report));
    zdk_free(document);
    zdk_report_free(report);
  };
  zdk_inspect_options options;
  zdk_inspect_options_init(&options);
  // Set after the init call, which fills in the defaults.
  options.jobs = 1;
  zdk_report* report = nullptr;
  zdk_inspect_report(names.data(), names.size(), &options, nullptr, nullptr, &report);
  keep(report);
  // The joined name is a temporary and lives until the call has returned, which is long enough for
  // its pointer.
  zdk_pick_report(names.data(), names.size(), (dest + ".picked").c_str(), nullptr, nullptr, nullptr,
                  &report);
  keep(report);
  zdk_merge_report(names.data(), names.size(), (dest + ".merged").c_str(), nullptr, nullptr,
                   nullptr, &report);
  keep(report);
  // Removed so that the next round finds both names free; otherwise it would be refused and its
  // documents would differ. A run that failed has left no file, and remove() accepts that.
  std::filesystem::remove(dest + ".picked");
  std::filesystem::remove(dest + ".merged");
  return documents;
}

// Eight threads, each with names of its own, make the reports that one
// thread alone makes of them.
TEST_F(LibraryTest, RunsReportsInEightThreadsAsInOne) {
  constexpr int THREADS = 8;
  build::RandomImages random(11);
  std::vector<std::vector<std::string>> files(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    // Each thread's first file is sound, with tracks 0 to 39 of side 0, and the other three are
    // random. All are written before the threads start, as they share one generator.
    for (int i = 0; i < 4; ++i) {
      const std::string name = std::to_string(t) + "-" + std::to_string(i) + ".zdk";
      files[t].push_back(write(name, i == 0 ? sound(2, many(40)) : random.image()).string());
    }
  }
  std::vector<std::vector<std::string>> alone;
  alone.reserve(THREADS);
  // The destination is the same here and in the threads, because the documents contain its path
  // and are compared as text. That works since this pass has removed its files before any thread
  // begins.
  for (int t = 0; t < THREADS; ++t) alone.push_back(runs_of(files[t], text(std::to_string(t))));
  // Has its full length from the start, so that each thread assigns to its own element and the
  // vector never moves.
  std::vector<std::vector<std::string>> at_once(THREADS);
  std::vector<std::thread> threads;
  threads.reserve(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round)
        at_once[t] = runs_of(files[t], text(std::to_string(t)));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(at_once, alone);
}

}  // namespace
}  // namespace zdk
