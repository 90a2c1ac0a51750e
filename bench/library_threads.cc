// Times libzdk's inspection in threads at once: 8 threads, each inspecting
// its own set of 20 disk sides (80 records of 6,400 bytes each, written
// through zdk_writer) with one zdk_inspect_report call of one job, each side
// judged on its own, against
// the same 8 calls one after the other. Pairs of runs one after the other
// give the median of their ratios with the range; the goal is at most 1/5.
//
//   library_threads FOLDER [RUNS]
//
// Built on the shared library's C interface alone, as a caller's program.

#include <zdk/zdk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int THREADS = 8;
constexpr int SIDES_A_THREAD = 20;
constexpr unsigned TRACKS = 80;
constexpr unsigned SECTORS = 25;
constexpr std::size_t SECTOR_SIZE = 256;

// A disk side as a real read holds it: each sector of random bytes or of
// fill, half and half.
bool write_side(const std::string& path, std::mt19937& random) {
  zdk_writer* writer = nullptr;
  if (zdk_writer_create(path.c_str(), 2, ZDK_REPLACE, &writer) != ZDK_OK) return false;
  std::vector<unsigned char> data(SECTORS * SECTOR_SIZE);
  for (unsigned track = 0; track < TRACKS; ++track) {
    for (std::size_t sector = 0; sector < SECTORS; ++sector) {
      const bool filled = random() % 2 == 0;
      for (std::size_t i = 0; i < SECTOR_SIZE; ++i) {
        data[sector * SECTOR_SIZE + i] =
            filled ? 0xE5 : static_cast<unsigned char>(random() & 0xFF);
      }
    }
    zdk_record record{};
    record.track = track;
    record.sectors = SECTORS;
    record.data = data.data();
    record.data_size = data.size();
    if (zdk_writer_add(writer, &record) != ZDK_OK) {
      zdk_writer_abandon(writer);
      return false;
    }
  }
  return zdk_writer_commit(writer) == ZDK_OK;
}

// One thread's call: its sides inspected with one job.
bool inspect(const std::vector<std::string>& sides) {
  std::vector<const char*> names;
  names.reserve(sides.size());
  for (const std::string& side : sides) names.push_back(side.c_str());
  zdk_inspect_options options;
  zdk_inspect_options_init(&options);
  options.jobs = 1;
  options.each = 1;  // every side judged on its own, as a collection is
  zdk_report* report = nullptr;
  const int status =
      zdk_inspect_report(names.data(), names.size(), &options, nullptr, nullptr, &report);
  zdk_report_free(report);
  return status == ZDK_OK;
}

using Clock = std::chrono::steady_clock;

template <typename Work>
double seconds(Work work) {
  const Clock::time_point start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool one_after_another(const std::vector<std::vector<std::string>>& sets) {
  bool all = true;
  for (const std::vector<std::string>& set : sets) all = inspect(set) && all;
  return all;
}

bool at_once(const std::vector<std::vector<std::string>>& sets) {
  std::vector<char> done(sets.size(), 0);
  std::vector<std::thread> threads;
  threads.reserve(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    threads.emplace_back([&, i] { done[i] = inspect(sets[i]) ? 1 : 0; });
  }
  for (std::thread& thread : threads) thread.join();
  return std::ranges::all_of(done, [](char one) { return one != 0; });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: library_threads FOLDER [RUNS]\n", stderr);
    return 1;
  }
  const std::filesystem::path folder = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
  std::filesystem::create_directories(folder);
  std::mt19937 random(4);
  std::vector<std::vector<std::string>> sets(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < SIDES_A_THREAD; ++i) {
      const std::string path =
          (folder / ("side-" + std::to_string(t) + "-" + std::to_string(i) + ".zdk")).string();
      if (!write_side(path, random)) {
        std::fprintf(stderr, "library_threads: cannot write %s\n", path.c_str());
        return 2;
      }
      sets[t].push_back(path);
    }
  }
  if (!one_after_another(sets) || !at_once(sets)) {
    std::fputs("library_threads: an inspection failed\n", stderr);
    return 2;
  }
  std::vector<double> ratios;
  std::vector<double> calls;
  for (int run = 0; run < runs; ++run) {
    const double alone = seconds([&] { one_after_another(sets); });
    const double together = seconds([&] { at_once(sets); });
    ratios.push_back(together / alone);
    calls.push_back(alone / THREADS);
  }
  std::ranges::sort(ratios);
  std::ranges::sort(calls);
  std::printf(
      "libzdk: 8 threads each inspecting 20 disk sides (jobs 1), against the 8 calls one after "
      "another: %.3f (%.3f - %.3f), goal at most 0.200, median of %d pairs\n",
      ratios[ratios.size() / 2], ratios.front(), ratios.back(), runs);
  std::printf("libzdk: one call of 20 disk sides alone: %.1f ms (%.1f - %.1f)\n",
              calls[calls.size() / 2] * 1000, calls.front() * 1000, calls.back() * 1000);
  return 0;
}
