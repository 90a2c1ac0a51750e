// Times whole merges: zdkmerge -b on 20 sources of 8 plain records of 100,000
// bytes each against cat of the same files into one file, in alternating runs,
// and gives the medians and their ratio. Then the peak resident size of each
// against a trivial program, read by /usr/bin/time, whose own small size is the
// floor of what it can see (a fork of this program would count this
// program's pages). Last, the time per byte as the sources grow from 1 to 20,
// less the fixed cost of starting the tool.
//
//   merge_bench ZDKMERGE TRIVIAL FOLDER [RUNS]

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

// Runs the command with its standard output sent to the file, waits for it
// and gives its wall time in seconds.
double run(const std::vector<std::string>& command, const std::string& output) {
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
long peak_kib(const std::vector<std::string>& command, const fs::path& folder) {
  const std::string report = (folder / "peak").string();
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
  timed.insert(timed.end(), command.begin(), command.end());
  long peak = 0;
  for (int i = 0; i < 5; ++i) {
    run(timed, "/dev/null");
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

double median_time(const std::vector<std::string>& command, const std::string& output, int runs) {
  std::vector<double> times(static_cast<std::size_t>(runs));
  for (double& time : times) time = run(command, output);
  return median(times);
}

std::vector<std::string> write_sources(const fs::path& folder) {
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
    const Bytes image = zdk::build::image(0, records);
    const fs::path path = folder / ("source" + std::to_string(source) + ".zdk");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    paths.push_back(path.string());
  }
  return paths;
}

std::vector<std::string> merge_command(const std::string& tool,
                                       const std::vector<std::string>& sources, int count,
                                       const std::string& destination) {
  std::vector<std::string> command = {tool, "-b", "-o"};
  command.insert(command.end(), sources.begin(), sources.begin() + count);
  command.push_back(destination);
  return command;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fputs("usage: merge_bench ZDKMERGE TRIVIAL FOLDER [RUNS]\n", stderr);
    return 1;
  }
  const std::string tool = fs::absolute(argv[1]).string();
  const std::string trivial = fs::absolute(argv[2]).string();
  const fs::path folder = argv[3];
  const int runs = argc == 5 ? std::max(1, std::atoi(argv[4])) : 21;
  fs::create_directories(folder);
  const std::vector<std::string> sources = write_sources(folder);
  const std::string merged = (folder / "merged.zdk").string();
  const std::string concatenated = (folder / "concatenated").string();
  const std::string null = "/dev/null";

  std::vector<std::string> cat = {"cat"};
  cat.insert(cat.end(), sources.begin(), sources.end());
  const std::vector<std::string> merge = merge_command(tool, sources, SOURCES, merged);

  std::vector<double> merge_times;
  std::vector<double> cat_times;
  for (int i = -2; i < runs; ++i) {  // two rounds to warm the caches first
    const double m = run(merge, null);
    const double c = run(cat, concatenated);
    if (i < 0) continue;
    merge_times.push_back(m);
    cat_times.push_back(c);
  }
  const long merge_peak = peak_kib(merge, folder);
  const long cat_peak = peak_kib(cat, folder);
  const long trivial_peak = peak_kib({trivial}, folder);
  const double merge_median = median(merge_times);
  const double cat_median = median(cat_times);
  const double ratio = merge_median / cat_median;
  std::printf("merge of %d sources, %d records of %zu bytes each, median of %d runs\n", SOURCES,
              RECORDS_PER_SOURCE, RECORD_DATA, runs);
  std::printf("  zdkmerge -b  %8.2f ms   peak %6ld KiB\n", merge_median * 1e3, merge_peak);
  std::printf("  cat          %8.2f ms   peak %6ld KiB\n", cat_median * 1e3, cat_peak);
  std::printf("  trivial                   peak %6ld KiB\n", trivial_peak);
  std::printf("  time against cat: %.3f (goal at most 1.15): %s\n", ratio,
              ratio <= 1.15 ? "met" : "NOT MET");
  const long above = merge_peak - trivial_peak;
  std::printf("  peak above trivial: %ld KiB (goal at most 1024 KiB): %s\n", above,
              above <= 1024 ? "met" : "NOT MET");

  // The fixed cost of a run: starting the tool, which then merges nothing.
  const double start = median_time({tool, "-b", "-D"}, null, runs);
  std::printf("\ngrowth: time per byte less the %.2f ms start\n", start * 1e3);
  std::vector<double> per_byte;
  for (const int count : {1, 2, 5, 10, 20}) {
    const std::vector<std::string> command = merge_command(tool, sources, count, merged);
    const double time = median_time(command, null, runs);
    const double bytes = static_cast<double>(fs::file_size(merged));
    per_byte.push_back((time - start) / bytes * 1e9);
    std::printf("  %2d sources  %8.2f ms  %6.3f ns/byte\n", count, time * 1e3, per_byte.back());
  }
  const auto [low, high] = std::minmax_element(per_byte.begin(), per_byte.end());
  std::printf("  largest over smallest: %.2f (flat when close to 1)\n", *high / *low);
  return 0;
}
