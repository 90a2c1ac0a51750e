// zdkpick in this process, on one to three source files whose bytes come from
// the input, with options drawn from the input, into a destination in a
// temporary folder.
//
// Input: a byte n that gives 1 + n % 3 sources; a byte of flags and a byte of
// choices (see read_options); with a track list, a byte k that gives 1 + k % 3
// ranges and two bytes for each, its first and last track; then the sources,
// cut from the rest as the merge fuzzer cuts them.
//
// The sources are read here as well, on their own, by decoding their headers
// and expanding their packed records, and what zdkpick must do is worked out
// from that alone: its exit status and, when it writes, every record of the
// image in its order. Besides, a written image must be sound by the
// inspector, hold no track twice without --all, and hold of every chosen
// track that has an undamaged copy that copy (the last, or with
// --prefer=first the first). A failed run leaves DEST as it was; a dry run
// gives the status and the report of the real run and writes nothing. The
// sources never change, and no temporary file is left beside DEST.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/exit_status.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/merge_workspace.h"
#include "image/byte_order.h"
#include "image/image_format.h"
#include "image/packed_track.h"
#include "image/track_packer.h"
#include "inspect/inspector.h"
#include "testing/image_builder.h"
#include "zdkpick/zdkpick.h"

namespace {

namespace fs = std::filesystem;
using zdk::build::Bytes;
using Input = std::span<const std::uint8_t>;

constexpr std::size_t MAX_SOURCES = 3;
constexpr std::size_t DESTINATION = MAX_SOURCES;
constexpr std::size_t SOURCE_LINK = MAX_SOURCES + 1;  // another name of the first source
constexpr unsigned TRACKS = 128;

std::vector<std::string> file_names() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < MAX_SOURCES; ++i) {
    names.push_back("source" + std::to_string(i) + ".zdk");
  }
  names.emplace_back("destination.zdk");
  names.emplace_back("also-source0.zdk");
  return names;
}

enum class Order { unset, read, track, side };
enum class Before { nothing, other_file, source_link };  // what DEST is before the run

struct Options {
  bool all = false;
  bool drop_damaged = false;
  bool salvage = false;
  bool pack = false;
  bool dry_run = false;
  bool force = false;
  bool json = false;
  bool prefer_first = false;
  bool verbose = false;
  Order order = Order::unset;
  std::optional<unsigned> side;
  std::vector<std::pair<unsigned, unsigned>> ranges;  // none: every track
  Before before = Before::nothing;

  bool chosen(unsigned record_side, unsigned track) const {
    if (side && record_side != *side) return false;
    if (ranges.empty()) return true;
    return std::any_of(ranges.begin(), ranges.end(), [track](const auto& range) {
      return track >= range.first && track <= range.second;
    });
  }
};

std::optional<std::uint8_t> take_byte(Input& input) {
  if (input.empty()) return std::nullopt;
  const std::uint8_t byte = input[0];
  input = input.subspan(1);
  return byte;
}

// Flags: bit 0 --all, 1 --drop-damaged, 2 --salvage, 3 --pack, 4 -n, 5 -f,
// 6 -j, 7 --prefer=first. Choices: bits 0-1 --order (none, read, track,
// side), 2-3 --side (none, 0, 1, none), 4 a track list follows, 5 -v, 6-7
// what DEST is beforehand (nothing, nothing, another file, the first source).
std::optional<Options> read_options(Input& input) {
  const std::optional<std::uint8_t> flags = take_byte(input);
  const std::optional<std::uint8_t> choices = take_byte(input);
  if (!flags || !choices) return std::nullopt;
  Options options;
  options.all = (*flags & 0x01) != 0;
  options.drop_damaged = (*flags & 0x02) != 0;
  options.salvage = (*flags & 0x04) != 0;
  options.pack = (*flags & 0x08) != 0;
  options.dry_run = (*flags & 0x10) != 0;
  options.force = (*flags & 0x20) != 0;
  options.json = (*flags & 0x40) != 0;
  options.prefer_first = (*flags & 0x80) != 0;
  options.order = static_cast<Order>(*choices & 0x03);
  const unsigned side = (*choices >> 2) & 0x03;
  if (side == 1 || side == 2) options.side = side - 1;
  options.verbose = (*choices & 0x20) != 0;
  constexpr std::array<Before, 4> BEFORE = {Before::nothing, Before::nothing, Before::other_file,
                                            Before::source_link};
  options.before = BEFORE[*choices >> 6];
  if ((*choices & 0x10) != 0) {
    const std::optional<std::uint8_t> count = take_byte(input);
    if (!count) return std::nullopt;
    for (unsigned i = 0; i < 1u + *count % 3; ++i) {
      const std::optional<std::uint8_t> first = take_byte(input);
      const std::optional<std::uint8_t> last = take_byte(input);
      if (!first || !last) return std::nullopt;
      options.ranges.emplace_back(std::min(*first % TRACKS, *last % TRACKS),
                                  std::max(*first % TRACKS, *last % TRACKS));
    }
  }
  return options;
}

// As the merge fuzzer cuts its sources: a little-endian 32-bit length for
// each but the last, each clamped to what is left; the last takes the rest.
std::optional<std::vector<Bytes>> cut_sources(std::size_t count, Input input) {
  std::array<std::size_t, MAX_SOURCES> lengths{};
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (input.size() < 4) return std::nullopt;
    lengths[i] = zdk::load_le32(input.data());
    input = input.subspan(4);
  }
  std::vector<Bytes> sources;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t length = i + 1 < count ? std::min(lengths[i], input.size()) : input.size();
    sources.emplace_back(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
    input = input.subspan(length);
  }
  return sources;
}

std::string track_list(const Options& options) {
  std::string list;
  for (const auto& [first, last] : options.ranges) {
    if (!list.empty()) list += ',';
    list += std::to_string(first);
    if (last != first) list += '-' + std::to_string(last);
  }
  return list;
}

std::vector<std::string> arguments(const Options& options, bool dry_run,
                                   const std::vector<std::string>& names) {
  std::vector<std::string> arguments = {"zdkpick"};
  const std::pair<bool, const char*> flags[] = {{options.all, "--all"},
                                                {options.drop_damaged, "--drop-damaged"},
                                                {options.salvage, "--salvage"},
                                                {options.pack, "--pack"},
                                                {dry_run, "-n"},
                                                {options.force, "-f"},
                                                {options.json, "-j"},
                                                {options.verbose, "-v"},
                                                {options.prefer_first, "--prefer=first"}};
  for (const auto& [set, flag] : flags) {
    if (set) arguments.emplace_back(flag);
  }
  constexpr std::array<const char*, 4> ORDER = {"", "read", "track", "side"};
  if (options.order != Order::unset) {
    arguments.push_back(std::string("--order=") + ORDER[static_cast<unsigned>(options.order)]);
  }
  if (options.side) arguments.push_back("--side=" + std::to_string(*options.side));
  if (!options.ranges.empty()) arguments.push_back("--tracks=" + track_list(options));
  arguments.insert(arguments.end(), names.begin(), names.end());
  return arguments;
}

// A record as read here, and as the merge writes it: plain, its packed data
// expanded. No bytes when its packed data do not decode.
struct Record {
  unsigned side = 0;
  unsigned track = 0;
  std::optional<Bytes> plain;
};

// The record at offset; none when it is not whole (its header or its data
// cut short, or its size out of range), which ends the reading of the image.
std::optional<Record> read_record(Input image, std::size_t& offset, zdk::TrackBuffer buffer) {
  if (image.size() - offset < zdk::TRACK_HEADER_SIZE) return std::nullopt;
  const zdk::TrackRecordHeader header = zdk::decode_track_header(image.data() + offset);
  if (header.record_size < zdk::TRACK_HEADER_SIZE || header.record_size > zdk::TRACK_BUFFER_SIZE ||
      image.size() - offset < header.record_size) {
    return std::nullopt;
  }
  const Input bytes = image.subspan(offset, header.record_size);
  offset += header.record_size;
  Record record{header.side(), header.track_number(), std::nullopt};
  if (!header.packed()) {
    record.plain = Bytes(bytes.begin(), bytes.end());
    return record;
  }
  std::copy_n(bytes.begin(), zdk::TRACK_HEADER_SIZE, buffer.begin());
  if (zdk::expand_packed_data(buffer, bytes.subspan(zdk::TRACK_HEADER_SIZE))) {
    const std::uint32_t size = zdk::decode_track_header(buffer.data()).record_size;
    record.plain = Bytes(buffer.begin(), buffer.begin() + size);
  }
  return record;
}

struct Source {
  int status = zdk::STATUS_OK;  // what refuses it, or STATUS_OK
  std::vector<Record> records;
};

Source refused(int status) { return Source{status, {}}; }

// The one rule for a source, without its limits on the records: a sound
// header of variant 1 and the first source's profile, and every record
// counted whole. With salvage, the whole records before one that is not, and
// those behind the counted ones up to one that is not whole or does not
// decode; and a source whose header counts none sets no profile and is held
// to none.
Source read_source(Input image, bool salvage, std::optional<std::uint8_t>& profile,
                   zdk::TrackBuffer buffer) {
  using zdk::STATUS_FAILED;
  using zdk::pick::STATUS_INCOMPATIBLE;
  if (image.size() < zdk::IMAGE_HEADER_SIZE) return refused(STATUS_FAILED);
  const zdk::ImageHeader header = zdk::decode_image_header(image.data());
  if (header.magic != zdk::IMAGE_MAGIC || header.version != zdk::IMAGE_VERSION) {
    return refused(STATUS_FAILED);
  }
  const bool leftover = salvage && header.track_count == 0;
  if (profile && !leftover && header.profile != *profile) return refused(STATUS_INCOMPATIBLE);
  if (header.variant != zdk::IMAGE_VARIANT) return refused(STATUS_INCOMPATIBLE);
  Source source;
  std::size_t offset = zdk::IMAGE_HEADER_SIZE;
  bool whole = true;
  for (unsigned i = 0; i < header.track_count && whole; ++i) {
    std::optional<Record> record = read_record(image, offset, buffer);
    whole = record.has_value();
    if (whole) source.records.push_back(std::move(*record));
  }
  if (!whole && !salvage) return refused(STATUS_FAILED);
  while (whole && salvage) {
    std::optional<Record> record = read_record(image, offset, buffer);
    whole = record && record->plain;
    if (whole) source.records.push_back(std::move(*record));
  }
  if (!leftover && !profile) profile = header.profile;
  return source;
}

// The chosen copies of one track: a side and track number.
struct Track {
  unsigned side = 0;
  unsigned track = 0;
  std::vector<const Record*> undamaged;  // in read order

  const Record* preferred(const Options& options) const {
    return options.prefer_first ? undamaged.front() : undamaged.back();
  }
};

// The chosen tracks, in the order in which their first copy was read.
std::vector<Track> chosen_tracks(const std::vector<const Record*>& records,
                                 const Options& options) {
  std::vector<Track> tracks;
  for (const Record* record : records) {
    if (!options.chosen(record->side, record->track)) continue;
    auto track = std::find_if(tracks.begin(), tracks.end(), [record](const Track& t) {
      return t.side == record->side && t.track == record->track;
    });
    if (track == tracks.end()) {
      track = tracks.insert(tracks.end(), {record->side, record->track, {}});
    }
    if (record->plain) track->undamaged.push_back(record);
  }
  return tracks;
}

// What zdkpick must write: the records in their order.
std::vector<const Record*> kept_records(const std::vector<const Record*>& records,
                                        std::vector<Track> tracks, const Options& options) {
  std::vector<const Record*> kept;
  if (options.all && (options.order == Order::unset || options.order == Order::read)) {
    for (const Record* record : records) {
      if (record->plain && options.chosen(record->side, record->track)) kept.push_back(record);
    }
    return kept;
  }
  if (options.order == Order::track || options.order == Order::side) {
    const bool by_track = options.order == Order::track;
    std::sort(tracks.begin(), tracks.end(), [by_track](const Track& a, const Track& b) {
      return by_track ? std::pair(a.track, a.side) < std::pair(b.track, b.side)
                      : std::pair(a.side, a.track) < std::pair(b.side, b.track);
    });
  }
  for (const Track& track : tracks) {
    if (track.undamaged.empty()) continue;
    if (options.all) {
      kept.insert(kept.end(), track.undamaged.begin(), track.undamaged.end());
    } else {
      kept.push_back(track.preferred(options));
    }
  }
  return kept;
}

// What zdkpick must do with the sources and the options.
struct Expected {
  int status = zdk::STATUS_OK;
  std::vector<Source> sources;
  std::vector<Track> tracks;
  std::vector<const Record*> kept;
  std::uint8_t profile = 0;
};

Expected expect(const std::vector<Bytes>& images, const Options& options, zdk::TrackBuffer buffer) {
  using zdk::STATUS_FAILED;
  using zdk::pick::STATUS_INCOMPATIBLE;
  Expected expected;
  // A DEST that is a source, or without force one that exists, is refused
  // before anything is read.
  if (options.before == Before::source_link ||
      (options.before != Before::nothing && !options.force)) {
    expected.status = STATUS_INCOMPATIBLE;
    return expected;
  }
  std::optional<std::uint8_t> profile;
  for (const Bytes& image : images) {
    expected.sources.push_back(read_source(image, options.salvage, profile, buffer));
    expected.status = expected.sources.back().status;
    if (expected.status != zdk::STATUS_OK) return expected;
  }
  expected.profile = profile.value_or(0);
  std::vector<const Record*> records;
  for (const Source& source : expected.sources) {
    for (const Record& record : source.records) records.push_back(&record);
  }
  expected.tracks = chosen_tracks(records, options);
  const bool lost = std::any_of(expected.tracks.begin(), expected.tracks.end(),
                                [](const Track& track) { return track.undamaged.empty(); });
  expected.kept = kept_records(records, expected.tracks, options);
  if (lost && !options.drop_damaged) {
    expected.status = STATUS_FAILED;
  } else if (expected.kept.empty() || expected.kept.size() > zdk::MAX_IMAGE_TRACKS) {
    // An image of no record, or of more than an image can count, is refused.
    expected.status = STATUS_INCOMPATIBLE;
  }
  return expected;
}

// A stream whose text is kept in memory.
class Capture {
 public:
  Capture() : stream_(open_memstream(&text_, &size_)) { FUZZ_CHECK(stream_ != nullptr); }
  ~Capture() {
    std::fclose(stream_);
    std::free(text_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::FILE* stream() const { return stream_; }
  std::string text() {
    FUZZ_CHECK(std::fflush(stream_) == 0);
    return {text_, size_};
  }

 private:
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

struct Outcome {
  int status = 0;
  std::string report;
  std::string errors;
};

Outcome run(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Capture out;
  Capture err;
  const int status = zdk::pick::run_pick(static_cast<int>(arguments.size()), argv.data(),
                                         out.stream(), err.stream());
  return {status, out.text(), err.text()};
}

// A file's bytes; none when there is no file.
std::optional<Bytes> contents(const std::string& path) {
  std::error_code error;
  if (!fs::exists(path, error)) return std::nullopt;
  return zdk::build::read_file(path);
}

void check_no_temporary_file(const fs::path& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    FUZZ_CHECK(!entry.path().filename().string().starts_with(".zdkpick-"));
  }
}

// The JSON report parses, and has a result exactly when the run succeeds.
// A dry run's report as the run that writes prints it: the one line or
// field that says whether DEST is written told the other way.
std::string report_as_written(const std::string& preview, bool json) {
  if (json) {
    if (!nlohmann::json::accept(preview)) return preview;
    nlohmann::json document = nlohmann::json::parse(preview);
    FUZZ_CHECK(document.value("dry_run", false));
    document["dry_run"] = false;
    return document.dump();
  }
  const std::string would = "\nwould write ";
  std::string report = "\n" + preview;
  for (std::size_t at = report.find(would); at != std::string::npos; at = report.find(would, at)) {
    report.replace(at, would.size(), "\nresult ");
  }
  return report.substr(1);
}

std::string report_as_parsed(const std::string& report, bool json) {
  return json && nlohmann::json::accept(report) ? nlohmann::json::parse(report).dump() : report;
}

void check_json(const Outcome& outcome, std::size_t records) {
  FUZZ_CHECK(nlohmann::json::accept(outcome.report));
  const nlohmann::json document = nlohmann::json::parse(outcome.report);
  const bool written = outcome.status == zdk::STATUS_OK;
  FUZZ_CHECK(document["result"].is_null() != written);
  FUZZ_CHECK(document["error"].is_null() == written);
  if (written) FUZZ_CHECK(document["result"]["records"] == records);
}

// The records of a written image, each as the merge writes it. Without pack
// every one is plain; with it, one is packed only where that is smaller.
std::vector<Bytes> written_records(const Bytes& image, std::size_t records, std::uint8_t profile,
                                   bool pack, zdk::TrackBuffer buffer) {
  zdk::ImageHeader header = zdk::build::image_header(static_cast<std::uint8_t>(records), profile);
  const zdk::ImageHeaderBytes head = zdk::encode_image_header(header);
  FUZZ_CHECK(image.size() >= head.size() && std::equal(head.begin(), head.end(), image.begin()));
  std::vector<Bytes> written;
  const Input bytes(image);
  std::size_t offset = zdk::IMAGE_HEADER_SIZE;
  for (std::size_t i = 0; i < records; ++i) {
    FUZZ_CHECK(bytes.size() - offset >= zdk::TRACK_HEADER_SIZE);
    const zdk::TrackRecordHeader record = zdk::decode_track_header(bytes.data() + offset);
    FUZZ_CHECK(record.record_size >= zdk::TRACK_HEADER_SIZE);
    FUZZ_CHECK(record.record_size <= bytes.size() - offset);
    const Input stored = bytes.subspan(offset, record.record_size);
    offset += record.record_size;
    if (!record.packed()) {
      const Input data = stored.subspan(zdk::TRACK_HEADER_SIZE);
      if (pack) FUZZ_CHECK(zdk::pack_track(data).size() >= data.size());
      written.emplace_back(stored.begin(), stored.end());
      continue;
    }
    FUZZ_CHECK(pack);
    std::copy_n(stored.begin(), zdk::TRACK_HEADER_SIZE, buffer.begin());
    FUZZ_CHECK(zdk::expand_packed_data(buffer, stored.subspan(zdk::TRACK_HEADER_SIZE)));
    const std::uint32_t size = zdk::decode_track_header(buffer.data()).record_size;
    FUZZ_CHECK(record.record_size < size);
    written.emplace_back(buffer.begin(), buffer.begin() + size);
  }
  FUZZ_CHECK(offset == image.size());
  return written;
}

// Sound by the inspector: every record it counts read, none damaged, and
// mergeable, unless it holds more records than a merge takes from a source.
void check_sound(const std::string& path, zdk::inspect::Buffers& buffers) {
  const zdk::inspect::ImageReport report = zdk::inspect::inspect_image(path, buffers);
  FUZZ_CHECK(report.header.has_value());
  FUZZ_CHECK(!report.damaged);
  FUZZ_CHECK(report.records.size() == report.header->track_count);
  FUZZ_CHECK(report.mergeable() || report.header->track_count > zdk::MAX_SOURCE_TRACKS);
}

// No track twice without --all; of every chosen track with an undamaged
// copy, the copy asked for.
void check_chosen_copies(const std::vector<Bytes>& written, const Expected& expected,
                         const Options& options) {
  if (!options.all) {
    std::set<std::uint8_t> tracks;
    for (const Bytes& record : written) {
      FUZZ_CHECK(tracks.insert(zdk::decode_track_header(record.data()).track_id).second);
    }
  }
  for (const Track& track : expected.tracks) {
    if (track.undamaged.empty()) continue;
    const Bytes& copy = *track.preferred(options)->plain;
    FUZZ_CHECK(std::find(written.begin(), written.end(), copy) != written.end());
  }
}

void check_written(const std::string& path, const Expected& expected, const Options& options,
                   zdk::inspect::Buffers& buffers) {
  check_sound(path, buffers);
  const std::vector<Bytes> written =
      written_records(zdk::build::read_file(path), expected.kept.size(), expected.profile,
                      options.pack, buffers.track);
  check_chosen_copies(written, expected, options);
  // And nothing else, in the order asked for.
  FUZZ_CHECK(written.size() == expected.kept.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    FUZZ_CHECK(written[i] == *expected.kept[i]->plain);
  }
}

// Puts up what DEST is to be before the run; gives its path.
std::string prepare_destination(const MergeWorkspace& workspace, Before before) {
  std::remove(workspace.path(DESTINATION).c_str());
  std::remove(workspace.path(SOURCE_LINK).c_str());
  switch (before) {
    case Before::nothing:
      break;
    case Before::other_file: {
      static const std::string OTHER = "not an image\n";
      FUZZ_CHECK(zdk::build::write_file(
          workspace.path(DESTINATION),
          {reinterpret_cast<const std::uint8_t*>(OTHER.data()), OTHER.size()}));
      break;
    }
    case Before::source_link:
      FUZZ_CHECK(link(workspace.path(0).c_str(), workspace.path(SOURCE_LINK).c_str()) == 0);
      return workspace.path(SOURCE_LINK);
  }
  return workspace.path(DESTINATION);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MergeWorkspace workspace(file_names());
  static const fs::path folder = fs::path(workspace.path(0)).parent_path();
  static const auto buffers = std::make_unique<zdk::inspect::Buffers>();
  Input input(data, size);
  const std::optional<std::uint8_t> count = take_byte(input);
  if (!count) return 0;
  const std::optional<Options> options = read_options(input);
  if (!options) return 0;
  const std::optional<std::vector<Bytes>> sources = cut_sources(1 + *count % MAX_SOURCES, input);
  if (!sources) return 0;

  std::vector<std::string> names;
  for (std::size_t i = 0; i < sources->size(); ++i) {
    FUZZ_CHECK(zdk::build::write_file(workspace.path(i), (*sources)[i]));
    names.push_back(workspace.path(i));
  }
  const std::string destination = prepare_destination(workspace, options->before);
  names.push_back(destination);
  const std::optional<Bytes> before = contents(destination);

  const Expected expected = expect(*sources, *options, buffers->track);
  std::optional<Outcome> preview;
  if (options->dry_run) {
    preview = run(arguments(*options, true, names));
    FUZZ_CHECK(contents(destination) == before);
    check_no_temporary_file(folder);
  }
  const Outcome outcome = run(arguments(*options, false, names));
  FUZZ_CHECK(outcome.status >= 0 && outcome.status <= 3);
  FUZZ_CHECK(outcome.status == expected.status);
  if (preview) {
    FUZZ_CHECK(preview->status == outcome.status);
    FUZZ_CHECK(report_as_written(preview->report, options->json) ==
               report_as_parsed(outcome.report, options->json));
    FUZZ_CHECK(preview->errors == outcome.errors);
  }
  if (options->json) check_json(outcome, expected.kept.size());
  if (outcome.status == zdk::STATUS_OK) {
    check_written(destination, expected, *options, *buffers);
  } else {
    FUZZ_CHECK(contents(destination) == before);
  }
  check_no_temporary_file(folder);
  for (std::size_t i = 0; i < sources->size(); ++i) {
    FUZZ_CHECK(zdk::build::read_file(workspace.path(i)) == (*sources)[i]);
  }
  return 0;
}
