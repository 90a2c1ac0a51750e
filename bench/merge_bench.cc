// Times whole merges against cat, in pairs of runs one after the other, and
// gives the median of the pairs' ratios with their range: 20 sources of 8
// plain records of 100,000 bytes each; a real disk side of 3 sources of 80
// records of 6,400 bytes, plain, and packed (against cat of the plain ones);
// and the tool's start against a trivial program. Then the peak resident size
// against the trivial program, read by /usr/bin/time, whose own small size is
// the floor of what it can see (a fork of this program would count this
// program's pages). Then the time per byte as the sources grow from 1 to 20,
// less the fixed cost of starting the tool.
//
// Then zdkpick: --all on the 20 large sources against zdkmerge -o, each
// replacing the file of the run before, so that both put it on the disk;
// the plain disk side picked with --pack and without, in MB/s of source
// data; and its peak resident size with -n as the sources grow from 1 to
// 800 small ones, fitted as a fixed part and a part for each record read.
//
// Then zdkinfo --each on a collection of real disk sides, every other one
// packed: against zdkmerge merging the same images, one plain and one packed, and
// its peak resident size from 1 to 4000 images, fitted as a fixed part and a
// part for each image, against the trivial program given the same names.
// And every record of the collection read through libzdk's zdk_next, by a
// program built on the shared library, against zdkinfo --each -q.
//
// Last, zdkinfo -r -q over an archive of 400 disk sides in a tree of folders,
// with one thread, two and one per processor, against cat of the same files,
// and its peak resident size over trees of 1 to 4000 images.
//
//   merge_bench ZDKMERGE ZDKPICK ZDKINFO TRIVIAL TRIVIAL_C LIBRARY_RECORDS FOLDER [RUNS [archive]]
//
// With "archive" behind the number of runs, the archive's figures alone.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/image_builder.h"

namespace {

namespace fs = std::filesystem;
using zdk::build::Bytes;

constexpr int SOURCES = 20;
constexpr int RECORDS_PER_SOURCE = 8;
constexpr std::size_t RECORD_DATA = 100000;
constexpr unsigned DISK_SOURCES = 3;
constexpr unsigned DISK_TRACKS = 80;
// The small sources of the memory figure: a few distinct files, each linked
// under as many names as a run needs.
constexpr unsigned SMALL_RECORDS = 100;
constexpr std::size_t SMALL_RECORD_DATA = 256;
constexpr unsigned SMALL_FILES = 4;
// The collection: a few distinct disk sides, every other one packed, linked
// under as many names as a run needs. zdkmerge takes at most 255 records in
// all: the first COLLECTION_MERGED of them, one plain and one packed, are
// what both programs read when they are timed against each other.
constexpr unsigned COLLECTION_FILES = 8;
constexpr unsigned COLLECTION_MERGED = 2;
// The archive: disk sides read twice (160 records of 6,400 bytes), every
// other one packed, each a file of its own, ARCHIVE_FOLDER of them a folder.
constexpr unsigned ARCHIVE_SIDES = 400;
constexpr unsigned ARCHIVE_FOLDER = 20;
// The disk sides that zdk_next and zdkinfo read, each named a few times.
constexpr unsigned COLLECTION_LIBRARY_READ = 400;

// Runs the command with its standard output sent to the file, waits for it
// and gives its wall time in seconds; it must end with the status given. A
// file named `fresh` is removed first, outside the time, so that the command
// makes it anew.
double run(const std::vector<std::string>& command, const std::string& output,
           const std::string& fresh = "", int expected_status = 0) {
  if (!fresh.empty()) fs::remove(fresh);
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    if (out < 0 || null < 0) _exit(126);
    dup2(null, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_status) {
    std::fprintf(stderr, "%s failed\n", command[0].c_str());
    std::exit(1);
  }
  return elapsed.count();
}

// The peak resident size of one run of the command in KiB. The figure is the
// report's last line: a line about a status other than 0 comes before it.
long peak_of_run(const std::vector<std::string>& command, const fs::path& folder,
                 const std::string& fresh = "", int expected_status = 0) {
  const std::string report = (folder / "peak").string();
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
  timed.insert(timed.end(), command.begin(), command.end());
  run(timed, "/dev/null", fresh, expected_status);
  std::ifstream lines(report);
  std::string line;
  std::string last;
  while (std::getline(lines, line)) last = line;
  return std::atol(last.c_str());
}

// The largest of a few runs.
long peak_kib(const std::vector<std::string>& command, const fs::path& folder,
              const std::string& fresh = "") {
  long peak = 0;
  for (int i = 0; i < 5; ++i) peak = std::max(peak, peak_of_run(command, folder, fresh));
  return peak;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double median_time(const std::vector<std::string>& command, const std::string& output, int runs,
                   const std::string& fresh) {
  std::vector<double> times(static_cast<std::size_t>(runs));
  for (double& time : times) time = run(command, output, fresh);
  return median(times);
}

void write_image(const fs::path& path, const Bytes& image) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
}

// The large case: random bytes, which do not pack.
std::vector<std::string> write_large_sources(const fs::path& folder) {
  std::mt19937 random(3);
  std::vector<std::string> paths;
  for (int source = 0; source < SOURCES; ++source) {
    std::vector<Bytes> records;
    for (int record = 0; record < RECORDS_PER_SOURCE; ++record) {
      const int n = source * RECORDS_PER_SOURCE + record;
      Bytes data(RECORD_DATA);
      for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());
      records.push_back(zdk::build::plain_record(
          zdk::build::track_header(static_cast<unsigned>(n % 80), static_cast<unsigned>(n / 80)),
          data));
    }
    paths.push_back((folder / ("source" + std::to_string(source) + ".zdk")).string());
    write_image(paths.back(), zdk::build::image(0, records));
  }
  return paths;
}

// A real disk side: three sources of 80 tracks of 25 sectors of 256 bytes,
// as formatted tracks look, stored plain or packed.
std::vector<std::string> write_disk_side(const fs::path& folder, bool packed) {
  std::vector<std::string> paths;
  for (unsigned source = 0; source < DISK_SOURCES; ++source) {
    std::vector<Bytes> records;
    for (unsigned track = 0; track < DISK_TRACKS; ++track) {
      const zdk::TrackRecordHeader header = zdk::build::track_header(track, source % 2, 25);
      const Bytes data = zdk::build::track_data(track, source % 2, 25, 256);
      records.push_back(packed ? zdk::build::packed_record(header, data)
                               : zdk::build::plain_record(header, data));
    }
    const std::string name = (packed ? "packed" : "plain") + std::to_string(source) + ".zdk";
    paths.push_back((folder / name).string());
    write_image(paths.back(), zdk::build::image(0, records));
  }
  return paths;
}

// Into a new destination, as cat writes one; with overwrite, over the image
// that the run before made.
std::vector<std::string> merge_command(const std::string& tool,
                                       const std::vector<std::string>& sources, int count,
                                       const std::string& destination, bool overwrite = false) {
  std::vector<std::string> command = {tool, "-b"};
  if (overwrite) command.emplace_back("-o");
  command.insert(command.end(), sources.begin(), sources.begin() + count);
  command.push_back(destination);
  return command;
}

// A and B run in turn, A first; the ratio is taken pair by pair.
struct Paired {
  double a_median = 0;
  double b_median = 0;
  double ratio_median = 0;
  double ratio_low = 0;
  double ratio_high = 0;
  std::vector<double> a_times;
  std::vector<double> b_times;
};

Paired paired(const std::vector<std::string>& a, const std::string& a_output,
              const std::vector<std::string>& b, const std::string& b_output, int runs,
              const std::string& a_fresh = "", const std::string& b_fresh = "") {
  Paired result;
  std::vector<double> ratios;
  for (int i = -2; i < runs; ++i) {  // two rounds to warm the caches first
    const double ta = run(a, a_output, a_fresh);
    const double tb = run(b, b_output, b_fresh);
    if (i < 0) continue;
    result.a_times.push_back(ta);
    result.b_times.push_back(tb);
    ratios.push_back(ta / tb);
  }
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  result.a_median = median(result.a_times);
  result.b_median = median(result.b_times);
  result.ratio_median = median(ratios);
  result.ratio_low = *low;
  result.ratio_high = *high;
  return result;
}

void print_paired(const char* what, const char* a, const char* b, const Paired& result,
                  double goal) {
  std::printf("%s\n  %-12s %8.3f ms\n  %-12s %8.3f ms\n", what, a, result.a_median * 1e3, b,
              result.b_median * 1e3);
  std::printf("  ratio, median of pairs: %.3f (range %.3f - %.3f; goal at most %.2f): %s\n",
              result.ratio_median, result.ratio_low, result.ratio_high, goal,
              result.ratio_median <= goal ? "met" : "NOT MET");
}

std::vector<std::string> cat_of(const std::vector<std::string>& files) {
  std::vector<std::string> command = {"cat"};
  command.insert(command.end(), files.begin(), files.end());
  return command;
}

std::vector<std::string> pick_command(const std::string& tool,
                                      const std::vector<std::string>& options,
                                      const std::vector<std::string>& sources,
                                      const std::string& destination) {
  std::vector<std::string> command = {tool};
  command.insert(command.end(), options.begin(), options.end());
  command.insert(command.end(), sources.begin(), sources.end());
  command.push_back(destination);
  return command;
}

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
};

Spread spread_of(const std::vector<double>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return {median(values), *low, *high};
}

// "1572 (1548 - 1680)"
std::string format_spread(const Spread& spread) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f (%.0f - %.0f)", spread.median, spread.low, spread.high);
  return text;
}

// MB (10^6 bytes) a second for each time.
Spread rate_of(double bytes, const std::vector<double>& times) {
  std::vector<double> rates;
  rates.reserve(times.size());
  for (const double time : times) rates.push_back(bytes / time / 1e6);
  return spread_of(rates);
}

// Both replace the file of the run before and put the new one on the disk
// first: the two warming rounds make the files to replace.
void bench_pick_all(const std::string& pick, const std::string& merge,
                    const std::vector<std::string>& sources, const fs::path& folder, int runs) {
  const std::string picked = (folder / "picked.zdk").string();
  const std::string merged = (folder / "merged-o.zdk").string();
  const Paired all =
      paired(pick_command(pick, {"--all", "-f", "-q"}, sources, picked), "/dev/null",
             merge_command(merge, sources, SOURCES, merged, true), "/dev/null", runs);
  print_paired(
      "\nzdkpick --all -f of the 20 large sources against zdkmerge -o, each over its file of\n"
      "the run before",
      "zdkpick --all", "zdkmerge -o", all, 1.1);
}

// The records of the disk side, picked (the last copy of each track) and
// written plain or packed, each over its file of the run before.
void bench_pick_pack(const std::string& pick, const std::vector<std::string>& side,
                     const fs::path& folder, int runs) {
  const std::string packed = (folder / "picked-packed.zdk").string();
  const std::string plain = (folder / "picked-plain.zdk").string();
  double source_bytes = 0;
  for (const std::string& source : side) source_bytes += static_cast<double>(fs::file_size(source));
  const Paired result =
      paired(pick_command(pick, {"--pack", "-f", "-q"}, side, packed), "/dev/null",
             pick_command(pick, {"-f", "-q"}, side, plain), "/dev/null", runs);
  const Spread packed_rate = rate_of(source_bytes, result.a_times);
  const Spread plain_rate = rate_of(source_bytes, result.b_times);
  std::printf(
      "\nzdkpick of the plain disk side, each over its file of the run before: %.2f MB of\n"
      "sources, the last copy of each track kept, %ju bytes written plain, %ju packed\n",
      source_bytes / 1e6, static_cast<std::uintmax_t>(fs::file_size(plain)),
      static_cast<std::uintmax_t>(fs::file_size(packed)));
  std::printf("  zdkpick --pack %8.3f ms  %7.1f MB/s of source data (range %.1f - %.1f)\n",
              result.a_median * 1e3, packed_rate.median, packed_rate.low, packed_rate.high);
  std::printf("  zdkpick        %8.3f ms  %7.1f MB/s of source data (range %.1f - %.1f)\n",
              result.b_median * 1e3, plain_rate.median, plain_rate.low, plain_rate.high);
  std::printf("  --pack over plain, median of pairs: %.3f (range %.3f - %.3f; no goal)\n",
              result.ratio_median, result.ratio_low, result.ratio_high);
}

// `count` names for the files, taken in turn, as hard links in the folder,
// which is made anew.
std::vector<std::string> link_names(const fs::path& folder, const std::vector<fs::path>& files,
                                    unsigned count) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < count; ++i) {
    const fs::path name = folder / ("read" + std::to_string(i) + ".zdk");
    fs::create_hard_link(files[i % files.size()], name);
    names.push_back(name.string());
  }
  return names;
}

void make_folder_anew(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

// SMALL_FILES images of SMALL_RECORDS small plain records, tracks 0 up of
// side 0, and `count` names for them, hard links in a folder of their own.
std::vector<std::string> link_small_sources(const fs::path& folder, unsigned count) {
  const fs::path small = folder / "small";
  make_folder_anew(small);
  std::mt19937 random(5);
  std::vector<fs::path> files;
  for (unsigned file = 0; file < SMALL_FILES; ++file) {
    std::vector<Bytes> records;
    for (unsigned track = 0; track < SMALL_RECORDS; ++track) {
      Bytes data(SMALL_RECORD_DATA);
      for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());
      records.push_back(zdk::build::plain_record(zdk::build::track_header(track, 0, 1), data));
    }
    files.push_back(small / ("file" + std::to_string(file) + ".zdk"));
    write_image(files.back(), zdk::build::image(0, records));
  }
  return link_names(small, files, count);
}

// COLLECTION_FILES disk sides of DISK_TRACKS tracks as the disk side above
// has them, odd ones packed: each side read twice, each read a byte apart
// from the other, and `count` names for them, hard links in a folder of
// their own.
// A disk side as the collection has it: file `file` of them, odd ones packed,
// sides 0 and 1 in turn every other file, each read once (`reads` 1) or more,
// each read a byte apart from the others.
void write_collection_side(const fs::path& path, unsigned file, unsigned reads) {
  const bool packed = file % 2 == 1;
  const unsigned side = file / 2 % 2;
  std::vector<Bytes> records;
  for (unsigned read = 0; read < reads; ++read) {
    for (unsigned track = 0; track < DISK_TRACKS; ++track) {
      const zdk::TrackRecordHeader header = zdk::build::track_header(track, side, 25);
      Bytes data = zdk::build::track_data(track, side, 25, 256);
      data[40] = static_cast<std::uint8_t>(file / 4 + read);
      records.push_back(packed ? zdk::build::packed_record(header, data)
                               : zdk::build::plain_record(header, data));
    }
  }
  write_image(path, zdk::build::image(0, records));
}

std::vector<std::string> link_collection(const fs::path& folder, unsigned count) {
  const fs::path collection = folder / "collection";
  make_folder_anew(collection);
  std::vector<fs::path> files;
  for (unsigned file = 0; file < COLLECTION_FILES; ++file) {
    files.push_back(collection / ("side" + std::to_string(file) + ".zdk"));
    write_collection_side(files.back(), file, 1);
  }
  return link_names(collection, files, count);
}

// The folder of image `i` in a tree of ARCHIVE_FOLDER images a folder, five
// folders a folder above them: "3/2" for the 18th folder.
fs::path archive_folder(unsigned i) {
  const unsigned folder = i / ARCHIVE_FOLDER;
  return fs::path(std::to_string(folder / 5)) / std::to_string(folder % 5);
}

// ARCHIVE_SIDES disk sides, each read twice, each a file of its own, in a
// tree of folders under `top`, made anew; the files' names in the walk's
// order, for cat.
std::vector<std::string> write_archive(const fs::path& top) {
  make_folder_anew(top);
  std::vector<std::string> files;
  for (unsigned i = 0; i < ARCHIVE_SIDES; ++i) {
    const fs::path folder = top / archive_folder(i);
    fs::create_directories(folder);
    char name[32];
    std::snprintf(name, sizeof name, "side%03u.zdk", i);
    files.push_back((folder / name).string());
    write_collection_side(files.back(), i, 2);
  }
  return files;
}

// `count` names for the collection's files in a tree under `top`, made anew,
// as the archive is laid out.
void link_archive(const fs::path& top, const std::vector<std::string>& collection, unsigned count) {
  make_folder_anew(top);
  for (unsigned i = 0; i < count; ++i) {
    const fs::path folder = top / archive_folder(i);
    fs::create_directories(folder);
    fs::create_hard_link(collection[i % COLLECTION_FILES],
                         folder / ("read" + std::to_string(i) + ".zdk"));
  }
}

// The least-squares line through the points.
struct Line {
  double at_zero = 0;
  double slope = 0;
};

Line fit_line(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double x_mean = 0;
  double y_mean = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    x_mean += x[i] / n;
    y_mean += y[i] / n;
  }
  double xy = 0;
  double xx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    xy += (x[i] - x_mean) * (y[i] - y_mean);
    xx += (x[i] - x_mean) * (x[i] - x_mean);
  }
  const double slope = xy / xx;
  return {y_mean - slope * x_mean, slope};
}

// One way of picking whose peak resident size is measured.
struct MemoryCase {
  const char* label;
  std::vector<std::string> options;
  bool all;  // every record kept: over MAX_IMAGE_TRACKS the run ends with status 3
};

// peaks[count][round], in KiB, for each count of sources.
using Peaks = std::vector<std::vector<double>>;

// One run of each case for each count of sources, round after round.
std::vector<Peaks> measure_peaks(const std::string& pick, const std::vector<MemoryCase>& cases,
                                 const std::vector<unsigned>& counts,
                                 const std::vector<std::string>& names, const fs::path& folder,
                                 int rounds) {
  std::vector<Peaks> peaks(cases.size(), Peaks(counts.size()));
  const std::string destination = (folder / "small-picked.zdk").string();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < counts.size(); ++k) {
      const std::vector<std::string> sources(names.begin(), names.begin() + counts[k]);
      const bool too_many = counts[k] * SMALL_RECORDS > zdk::MAX_IMAGE_TRACKS;
      for (std::size_t c = 0; c < cases.size(); ++c) {
        const std::vector<std::string> command =
            pick_command(pick, cases[c].options, sources, destination);
        const int status = cases[c].all && too_many ? 3 : 0;
        peaks[c][k].push_back(static_cast<double>(peak_of_run(command, folder, "", status)));
      }
    }
  }
  return peaks;
}

// Each round's peaks fitted on their own: the fixed part and the bytes per
// record read, the median of the rounds with their range.
void print_fit(const char* label, const Peaks& peaks, const std::vector<double>& records) {
  std::vector<double> fixed;
  std::vector<double> per_record;
  for (std::size_t round = 0; round < peaks.front().size(); ++round) {
    std::vector<double> kib;
    for (const std::vector<double>& of_count : peaks) kib.push_back(of_count[round]);
    const Line line = fit_line(records, kib);
    fixed.push_back(line.at_zero);
    per_record.push_back(line.slope * 1024);
  }
  const Spread f = spread_of(fixed);
  const Spread b = spread_of(per_record);
  std::printf("  %s: fixed part %.0f KiB (range %.0f - %.0f)\n", label, f.median, f.low, f.high);
  std::printf("    %.1f bytes per source record (range %.1f - %.1f; goal at most about 100): %s\n",
              b.median, b.low, b.high, b.median <= 100 ? "met" : "NOT MET");
}

void bench_pick_memory(const std::string& pick, const fs::path& folder, long trivial_peak,
                       int rounds) {
  const std::vector<unsigned> counts = {1, 50, 200, 800};
  const std::vector<std::string> names = link_small_sources(folder, counts.back());
  const std::vector<MemoryCase> cases = {{"--all -n", {"--all", "-n", "-q"}, true},
                                         {"-n", {"-n", "-q"}, false}};
  const std::vector<Peaks> peaks = measure_peaks(pick, cases, counts, names, folder, rounds);
  std::printf(
      "\nzdkpick's peak resident size, sources of %u records of %zu bytes (trivial C++ "
      "program %ld KiB)\n  %7s %7s",
      SMALL_RECORDS, SMALL_RECORD_DATA, trivial_peak, "sources", "records");
  for (const MemoryCase& c : cases) std::printf("  %22s", (std::string(c.label) + ", KiB").c_str());
  std::printf("\n");
  std::vector<double> records;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    records.push_back(counts[k] * SMALL_RECORDS);
    std::printf("  %7u %7.0f", counts[k], records.back());
    for (const Peaks& of_case : peaks) {
      std::printf("  %22s", format_spread(spread_of(of_case[k])).c_str());
    }
    std::printf("\n");
  }
  for (std::size_t c = 0; c < cases.size(); ++c) print_fit(cases[c].label, peaks[c], records);
  std::printf(
      "  (with --all, more than 255 records end the run with status 3 once every source is\n"
      "  read and the copies chosen: that is what -n measures)\n");
}

// One thread, as zdkinfo inspected before it took several: the figures stay
// those of one image at a time (the archive's figures are for more).
std::vector<std::string> each_command(const std::string& info,
                                      const std::vector<std::string>& images) {
  std::vector<std::string> command = {info, "--each", "-q", "--jobs=1"};
  command.insert(command.end(), images.begin(), images.end());
  return command;
}

// zdkinfo -q reads, decodes and sums every record as the merge does, but
// takes no CRC-32 of its data (nothing shows it) and writes nothing; the merge
// writes a new file.
void bench_info_speed(const std::string& info, const std::string& merge,
                      const std::vector<std::string>& collection, const fs::path& folder,
                      int runs) {
  const std::vector<std::string> images(collection.begin(), collection.begin() + COLLECTION_MERGED);
  const std::string merged = (folder / "collection-merged.zdk").string();
  const Paired result = paired(each_command(info, images), "/dev/null",
                               merge_command(merge, images, COLLECTION_MERGED, merged), "/dev/null",
                               runs, "", merged);
  char what[256];
  std::snprintf(what, sizeof what,
                "\nzdkinfo --each -q over %u disk sides of the collection, one plain and one\n"
                "packed (%u records: zdkmerge takes at most 255), against zdkmerge -b of the\n"
                "same into a new file",
                COLLECTION_MERGED, COLLECTION_MERGED * DISK_TRACKS);
  print_paired(what, "zdkinfo -e -q", "zdkmerge -b", result, 1.0);
}

// Each round's peaks fitted on their own: the fixed part in KiB and the
// bytes for each image, each the median of the rounds with their range.
std::pair<Spread, Spread> fit_rounds(const Peaks& peaks, const std::vector<double>& images) {
  std::vector<double> fixed;
  std::vector<double> per_image;
  for (std::size_t round = 0; round < peaks.front().size(); ++round) {
    std::vector<double> kib;
    for (const std::vector<double>& of_count : peaks) kib.push_back(of_count[round]);
    const Line line = fit_line(images, kib);
    fixed.push_back(line.at_zero);
    per_image.push_back(line.slope * 1024);
  }
  return {spread_of(fixed), spread_of(per_image)};
}

// The names take room in the process whatever it does with them: the trivial
// program run with the same names is the baseline, round by round.
void bench_info_memory(const std::string& info, const std::string& trivial,
                       const std::vector<std::string>& collection, const fs::path& folder,
                       int rounds) {
  const std::vector<unsigned> counts = {1, 100, 1000, 4000};
  Peaks info_peaks(counts.size());
  Peaks trivial_peaks(counts.size());
  Peaks above(counts.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < counts.size(); ++k) {
      const std::vector<std::string> images(collection.begin(), collection.begin() + counts[k]);
      std::vector<std::string> baseline = {trivial};
      baseline.insert(baseline.end(), images.begin(), images.end());
      info_peaks[k].push_back(static_cast<double>(peak_of_run(each_command(info, images), folder)));
      trivial_peaks[k].push_back(static_cast<double>(peak_of_run(baseline, folder)));
      above[k].push_back(info_peaks[k].back() - trivial_peaks[k].back());
    }
  }
  std::printf(
      "\nzdkinfo --each -q's peak resident size over the collection, against the trivial C++\n"
      "program given the same names\n  %7s  %20s  %20s\n",
      "images", "zdkinfo, KiB", "trivial, KiB");
  std::vector<double> images;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    images.push_back(counts[k]);
    std::printf("  %7u  %20s  %20s\n", counts[k], format_spread(spread_of(info_peaks[k])).c_str(),
                format_spread(spread_of(trivial_peaks[k])).c_str());
  }
  const auto [fixed, per_image] = fit_rounds(info_peaks, images);
  const Spread names = fit_rounds(trivial_peaks, images).second;
  const Spread beyond = fit_rounds(above, images).second;
  std::printf(
      "  zdkinfo: fixed part %.0f KiB (range %.0f - %.0f), %.1f bytes per image (range "
      "%.1f - %.1f)\n",
      fixed.median, fixed.low, fixed.high, per_image.median, per_image.low, per_image.high);
  std::printf("  trivial: %.1f bytes per name (range %.1f - %.1f)\n", names.median, names.low,
              names.high);
  // Anything kept for each image, even its name, would take more.
  std::printf(
      "  zdkinfo above trivial: %.1f bytes per image (range %.1f - %.1f; goal below 32): %s\n",
      beyond.median, beyond.low, beyond.high, beyond.median < 32 ? "met" : "NOT MET");
}

std::vector<std::string> archive_command(const std::string& info, const std::string& jobs,
                                         const fs::path& top) {
  std::vector<std::string> command = {info, "-r", "-q"};
  if (!jobs.empty()) command.push_back(jobs);
  command.push_back(top.string());
  return command;
}
// The tree walked and every image read with one thread, with two and with
// one per processor, against cat reading the same files; and the walk's cost,
// one thread against the same images named.
void bench_archive_speed(const std::string& info, const fs::path& folder, int runs) {
  const fs::path top = folder / "archive";
  const std::vector<std::string> files = write_archive(top);
  double bytes = 0;
  for (const std::string& file : files) bytes += static_cast<double>(fs::file_size(file));
  std::printf(
      "\nzdkinfo -r -q over an archive of %u disk sides read twice, 160 records of 6400 bytes,\n"
      "every other one packed, %.0f MB in folders of %u, against cat of the same files\n"
      "(%u processors)\n",
      ARCHIVE_SIDES, bytes / 1e6, ARCHIVE_FOLDER, std::thread::hardware_concurrency());
  const std::vector<std::string> cat = cat_of(files);
  struct Jobs {
    const char* option;
    const char* label;
    double goal;
  };
  for (const Jobs& jobs : {Jobs{"--jobs=1", "one thread", 0}, Jobs{"--jobs=2", "two threads", 0},
                           Jobs{"", "one thread a processor", 1.0}}) {
    const Paired result =
        paired(archive_command(info, jobs.option, top), "/dev/null", cat, "/dev/null", runs);
    std::printf("  %-24s %8.3f ms   cat %8.3f ms   ratio %.3f (range %.3f - %.3f)", jobs.label,
                result.a_median * 1e3, result.b_median * 1e3, result.ratio_median, result.ratio_low,
                result.ratio_high);
    if (jobs.goal > 0) {
      std::printf("; goal at most %.2f: %s", jobs.goal,
                  result.ratio_median <= jobs.goal ? "met" : "NOT MET");
    }
    std::printf("\n");
  }
  std::vector<std::string> named = {info, "--each", "-q", "--jobs=1"};
  named.insert(named.end(), files.begin(), files.end());
  const Paired walk =
      paired(archive_command(info, "--jobs=1", top), "/dev/null", named, "/dev/null", runs);
  std::printf("  the walk: -r against the same names given, one thread: %.3f (range %.3f - %.3f)\n",
              walk.ratio_median, walk.ratio_low, walk.ratio_high);
  fs::remove_all(top);
}
// The resident size must not grow with the images: at most one image a
// thread is held at once, and each thread's report keeps its room from one
// image to the next. With one thread it is the same from one image up; with
// one a processor, from as many images as keep every thread at work, above
// which it stays at a level set by the threads. Each round is fitted to a
// line: anything kept for each image, even its name, would take 32 bytes.
void bench_archive_memory(const std::string& info, const std::vector<std::string>& collection,
                          const fs::path& folder, int rounds) {
  const std::vector<unsigned> counts = {1, 100, 400, 1000, 4000};
  const fs::path top = folder / "archive-links";
  const std::vector<std::string> jobs = {"--jobs=1", ""};
  std::vector<Peaks> peaks(jobs.size(), Peaks(counts.size()));
  for (std::size_t k = 0; k < counts.size(); ++k) {
    link_archive(top, collection, counts[k]);
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t j = 0; j < jobs.size(); ++j) {
        peaks[j][k].push_back(
            static_cast<double>(peak_of_run(archive_command(info, jobs[j], top), folder)));
      }
    }
  }
  fs::remove_all(top);
  std::printf(
      "\nzdkinfo -r -q's peak resident size over trees of the collection, KiB, %d rounds\n"
      "  %7s  %20s  %20s\n",
      rounds, "images", "--jobs=1", "one a processor");
  for (std::size_t k = 0; k < counts.size(); ++k) {
    std::printf("  %7u  %20s  %20s\n", counts[k], format_spread(spread_of(peaks[0][k])).c_str(),
                format_spread(spread_of(peaks[1][k])).c_str());
  }
  // Bytes for each image, from the `from`th count on.
  const auto per_image = [&](std::size_t j, std::size_t from) {
    const Peaks taken(peaks[j].begin() + static_cast<std::ptrdiff_t>(from), peaks[j].end());
    return fit_rounds(taken, std::vector<double>(counts.begin() + static_cast<std::ptrdiff_t>(from),
                                                 counts.end()))
        .second;
  };
  const Spread one = per_image(0, 0);
  const Spread all = per_image(1, 1);
  std::printf(
      "  bytes for each image, --jobs=1 from 1 to %u images: %.1f (range %.1f - %.1f); one a\n"
      "  processor from %u: %.1f (range %.1f - %.1f) (goal: below 32 for both): %s\n",
      counts.back(), one.median, one.low, one.high, counts[1], all.median, all.low, all.high,
      one.median < 32 && all.median < 32 ? "met" : "NOT MET");
}

void bench_archive(const std::string& info, const fs::path& folder, int runs) {
  bench_archive_speed(info, folder, runs);
  bench_archive_memory(info, link_collection(folder, 4000), folder, std::min(runs, 9));
}

// zdk_next gives each record's data, which zdkinfo -q steps over where it is
// plain; neither takes the CRC-32. The goal is at least 0.9 of zdkinfo's speed.
void bench_library_speed(const std::string& library_records, const std::string& info,
                         const std::vector<std::string>& collection, int runs) {
  const std::vector<std::string> images(collection.begin(),
                                        collection.begin() + COLLECTION_LIBRARY_READ);
  std::vector<std::string> command = {library_records};
  command.insert(command.end(), images.begin(), images.end());
  const Paired result = paired(command, "/dev/null", each_command(info, images), "/dev/null", runs);
  char what[256];
  std::snprintf(what, sizeof what,
                "\nevery record of %u disk sides of the collection, every other one packed, read\n"
                "through zdk_next (libzdk.so), against zdkinfo --each -q of the same",
                COLLECTION_LIBRARY_READ);
  print_paired(what, "zdk_next", "zdkinfo -e -q", result, 1 / 0.9);
}

}  // namespace

int main(int argc, char** argv) {
  const bool archive_alone = argc == 10 && std::string_view(argv[9]) == "archive";
  if (argc < 8 || argc > 10 || (argc == 10 && !archive_alone)) {
    std::fputs(
        "usage: merge_bench ZDKMERGE ZDKPICK ZDKINFO TRIVIAL TRIVIAL_C LIBRARY_RECORDS FOLDER "
        "[RUNS [archive]]\n",
        stderr);
    return 1;
  }
  const std::string tool = fs::absolute(argv[1]).string();
  const std::string pick = fs::absolute(argv[2]).string();
  const std::string info = fs::absolute(argv[3]).string();
  const std::string trivial = fs::absolute(argv[4]).string();
  const std::string trivial_c = fs::absolute(argv[5]).string();
  const std::string library_records = fs::absolute(argv[6]).string();
  const fs::path folder = argv[7];
  const int runs = argc >= 9 ? std::max(5, std::atoi(argv[8])) : 21;
  fs::create_directories(folder);
  if (archive_alone) {
    std::printf("%d pairs of runs each, the two in turn\n", runs);
    bench_archive(info, folder, runs);
    return 0;
  }
  const std::vector<std::string> sources = write_large_sources(folder);
  const std::vector<std::string> plain_side = write_disk_side(folder, false);
  const std::vector<std::string> packed_side = write_disk_side(folder, true);
  const std::string merged = (folder / "merged.zdk").string();
  const std::string concatenated = (folder / "concatenated").string();
  const std::string null = "/dev/null";

  std::printf("%d pairs of runs each, the two in turn\n\n", runs);
  const std::vector<std::string> merge = merge_command(tool, sources, SOURCES, merged);
  // Each writes a new file, as the one before it was removed.
  const Paired large =
      paired(merge, null, cat_of(sources), concatenated, runs, merged, concatenated);
  print_paired("merge of 20 sources, 8 plain records of 100000 bytes each, against cat",
               "zdkmerge -b", "cat", large, 1.0);
  const Paired plain = paired(merge_command(tool, plain_side, DISK_SOURCES, merged), null,
                              cat_of(plain_side), concatenated, runs, merged, concatenated);
  print_paired("\na disk side: 3 sources of 80 plain records of 6400 bytes, against cat",
               "zdkmerge -b", "cat", plain, 1.0);
  const Paired packed = paired(merge_command(tool, packed_side, DISK_SOURCES, merged), null,
                               cat_of(plain_side), concatenated, runs, merged, concatenated);
  print_paired("\nthe same disk side packed, against cat of the plain sources", "zdkmerge -b",
               "cat", packed, 1.3);
  const Paired start = paired({tool, "-D", "-b"}, null, {trivial_c}, null, runs);
  print_paired("\nstart-up: zdkmerge -D -b against a trivial C program", "zdkmerge", "trivial",
               start, 1.1);

  // -o over the image of the run before: the merge is written beside it and
  // put on the disk before it takes its place, which cat does not do.
  const Paired replace = paired(merge_command(tool, sources, SOURCES, merged, true), null,
                                cat_of(sources), concatenated, runs);
  std::printf(
      "\nthe large merge with -o over an existing image, against cat (no goal)\n"
      "  zdkmerge -b -o %8.3f ms\n  cat          %8.3f ms\n"
      "  ratio, median of pairs: %.3f (range %.3f - %.3f)\n",
      replace.a_median * 1e3, replace.b_median * 1e3, replace.ratio_median, replace.ratio_low,
      replace.ratio_high);

  const long merge_peak = peak_kib(merge, folder, merged);
  const long trivial_peak = peak_kib({trivial}, folder);
  const long above = merge_peak - trivial_peak;
  std::printf("\npeak resident size of the large merge: %ld KiB, trivial C++ program %ld KiB\n",
              merge_peak, trivial_peak);
  std::printf("  above trivial: %ld KiB (goal at most 1024 KiB): %s\n", above,
              above <= 1024 ? "met" : "NOT MET");

  std::printf("\ngrowth: time per byte less the %.2f ms start\n", start.a_median * 1e3);
  std::vector<double> per_byte;
  for (const int count : {1, 2, 5, 10, 20}) {
    const std::vector<std::string> command = merge_command(tool, sources, count, merged);
    const double time = median_time(command, null, runs, merged);
    const double bytes = static_cast<double>(fs::file_size(merged));
    per_byte.push_back((time - start.a_median) / bytes * 1e9);
    std::printf("  %2d sources  %8.2f ms  %6.3f ns/byte\n", count, time * 1e3, per_byte.back());
  }
  const auto [low, high] = std::minmax_element(per_byte.begin(), per_byte.end());
  std::printf("  largest over smallest: %.2f (flat when close to 1)\n", *high / *low);

  bench_pick_all(pick, tool, sources, folder, runs);
  bench_pick_pack(pick, plain_side, folder, runs);
  bench_pick_memory(pick, folder, trivial_peak, runs);

  const std::vector<std::string> collection = link_collection(folder, 4000);
  bench_info_speed(info, tool, collection, folder, runs);
  bench_info_memory(info, trivial, collection, folder, runs);
  bench_archive(info, folder, runs);
  bench_library_speed(library_records, info, collection, runs);
  return 0;
}
