// Times whole merges against cat, in pairs of runs one after the other, and
// gives the median of the pairs' ratios with their range: 20 sources of 8
// plain records of 100,000 bytes each; a real disk side of 3 sources of 80
// records of 6,400 bytes, plain, and packed (against cat of the plain ones);
// and the tool's start against a trivial program. Then the peak resident size
// against the trivial program, read by /usr/bin/time, whose own small size is
// the floor of what it can see (a fork of this program would count this
// program's pages). Last, the time per byte as the sources grow from 1 to 20,
// less the fixed cost of starting the tool.
//
//   merge_bench ZDKMERGE TRIVIAL TRIVIAL_C FOLDER [RUNS]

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
#include <vector>

#include "tools/image_builder.h"

namespace {

namespace fs = std::filesystem;
using zdk::build::Bytes;

constexpr int SOURCES = 20;
constexpr int RECORDS_PER_SOURCE = 8;
constexpr std::size_t RECORD_DATA = 100000;
constexpr unsigned DISK_SOURCES = 3;
constexpr unsigned DISK_TRACKS = 80;

// Runs the command with its standard output sent to the file, waits for it
// and gives its wall time in seconds. A file named `fresh` is removed first,
// outside the time, so that the command makes it anew.
double run(const std::vector<std::string>& command, const std::string& output,
           const std::string& fresh = "") {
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", command[0].c_str());
    std::exit(1);
  }
  return elapsed.count();
}

// The peak resident size of the command in KiB, the largest of a few runs.
long peak_kib(const std::vector<std::string>& command, const fs::path& folder,
              const std::string& fresh = "") {
  const std::string report = (folder / "peak").string();
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
  timed.insert(timed.end(), command.begin(), command.end());
  long peak = 0;
  for (int i = 0; i < 5; ++i) {
    run(timed, "/dev/null", fresh);
    long kib = 0;
    std::ifstream(report) >> kib;
    peak = std::max(peak, kib);
  }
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
};

Paired paired(const std::vector<std::string>& a, const std::string& a_output,
              const std::vector<std::string>& b, const std::string& b_output, int runs,
              const std::string& a_fresh = "", const std::string& b_fresh = "") {
  std::vector<double> a_times;
  std::vector<double> b_times;
  std::vector<double> ratios;
  for (int i = -2; i < runs; ++i) {  // two rounds to warm the caches first
    const double ta = run(a, a_output, a_fresh);
    const double tb = run(b, b_output, b_fresh);
    if (i < 0) continue;
    a_times.push_back(ta);
    b_times.push_back(tb);
    ratios.push_back(ta / tb);
  }
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  return {median(a_times), median(b_times), median(ratios), *low, *high};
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fputs("usage: merge_bench ZDKMERGE TRIVIAL TRIVIAL_C FOLDER [RUNS]\n", stderr);
    return 1;
  }
  const std::string tool = fs::absolute(argv[1]).string();
  const std::string trivial = fs::absolute(argv[2]).string();
  const std::string trivial_c = fs::absolute(argv[3]).string();
  const fs::path folder = argv[4];
  const int runs = argc == 6 ? std::max(5, std::atoi(argv[5])) : 21;
  fs::create_directories(folder);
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
  return 0;
}
