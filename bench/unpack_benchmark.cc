// Decoding speed of unpack_track on the shapes that bound it, and of the
// tool's own path (packed data in the scratch buffer decoded behind a record
// header in the track buffer), with memset and memcpy of the same sizes as the
// limits to compare with. After the usual benchmark table, each ratio against
// its goal: the median of pairs of timings taken one right after the other,
// with the range.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "image/packed_track.h"
#include "image/track_packer.h"
#include "testing/image_builder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The largest record's data: every shape decodes to this many bytes.
constexpr std::size_t SIZE = zdk::TRACK_BUFFER_SIZE - zdk::TRACK_HEADER_SIZE;

Bytes long_fills() { return zdk::pack_track(Bytes(SIZE, 0x5A)); }

// Random bytes without a repeat of three, so the packer writes long literals.
Bytes long_literals() {
  std::mt19937 random(7);
  Bytes data(SIZE);
  for (std::size_t i = 0; i < SIZE; ++i) {
    do {
      data[i] = static_cast<std::uint8_t>(random());
    } while (i >= 2 && data[i] == data[i - 1] && data[i] == data[i - 2]);
  }
  return zdk::pack_track(data);
}

// Fill and literal runs of one and two bytes, in random order.
Bytes tiny_runs() {
  std::mt19937 random(11);
  Bytes tokens;
  Bytes data;
  while (data.size() < SIZE) {
    const std::size_t length = std::min<std::size_t>(1 + random() % 2, SIZE - data.size());
    const auto value = static_cast<std::uint8_t>(random());
    if (random() % 2 == 0) {
      tokens.push_back(static_cast<std::uint8_t>(length));
      tokens.push_back(value);
      data.insert(data.end(), length, value);
    } else {
      tokens.push_back(static_cast<std::uint8_t>(0x80 | length));
      for (std::size_t i = 0; i < length; ++i) {
        tokens.push_back(static_cast<std::uint8_t>(value + i));
        data.push_back(static_cast<std::uint8_t>(value + i));
      }
    }
  }
  Bytes area(zdk::PACKED_PREFIX_SIZE + tokens.size());
  std::uint32_t sum = 0;
  for (const std::uint8_t b : data) sum += b;
  zdk::store_le32(area.data(), static_cast<std::uint32_t>(data.size()));
  zdk::store_le32(area.data() + 4, sum);
  std::copy(tokens.begin(), tokens.end(), area.begin() + zdk::PACKED_PREFIX_SIZE);
  return area;
}

// What real tracks look like: sectors with their headers and varied bytes,
// then long fills. Many tracks decoded one after the other.
Bytes track_mix() { return zdk::pack_track(zdk::build::track_data(17, 1, 18, 512)); }

void unpack(benchmark::State& state, const Bytes& area) {
  Bytes output(zdk::TRACK_BUFFER_SIZE);
  std::size_t length = 0;
  for (auto _ : state) {
    const std::optional<std::size_t> unpacked = zdk::unpack_track(area, output);
    if (!unpacked) {
      state.SkipWithError("area does not decode");
      return;
    }
    length = *unpacked;
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

void fill(benchmark::State& state) {
  Bytes output(zdk::TRACK_BUFFER_SIZE);
  for (auto _ : state) {
    benchmark::DoNotOptimize(output.data());
    std::memset(output.data(), 0x5A, SIZE);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
}

void copy(benchmark::State& state) {
  const Bytes input(SIZE, 0x33);
  Bytes output(zdk::TRACK_BUFFER_SIZE);
  for (auto _ : state) {
    benchmark::DoNotOptimize(output.data());
    std::memcpy(output.data(), input.data(), SIZE);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
}

// The tool's own path: a record header and room for its data in the track
// buffer, and the packed data in the scratch buffer, as the merge reads them.
struct ToolBuffers {
  alignas(64) std::array<std::uint8_t, zdk::TRACK_BUFFER_SIZE> track{};
  alignas(64) std::array<std::uint8_t, zdk::TRACK_BUFFER_SIZE> scratch{};
};

bool expand_in_place(ToolBuffers& buffers, const Bytes& area) {
  zdk::TrackRecordHeader header = zdk::build::track_header(1, 0);
  header.track_flags = zdk::TRACK_PACKED;
  header.record_size = static_cast<std::uint32_t>(zdk::TRACK_HEADER_SIZE + area.size());
  zdk::encode_track_header(header, buffers.track.data());
  return static_cast<bool>(
      zdk::expand_packed_data(buffers.track, {buffers.scratch.data(), area.size()}));
}

void expand(benchmark::State& state, const Bytes& area) {
  auto buffers = std::make_unique<ToolBuffers>();
  std::copy(area.begin(), area.end(), buffers->scratch.begin());
  for (auto _ : state) {
    if (!expand_in_place(*buffers, area)) {
      state.SkipWithError("area does not decode");
      return;
    }
    benchmark::DoNotOptimize(buffers->track.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
}

// Seconds for one call, the best of a few batches.
template <typename Call>
double seconds_per_call(Call call) {
  constexpr int CALLS = 200;
  double best = 1e9;
  for (int batch = 0; batch < 3; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < CALLS; ++i) call();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / CALLS);
  }
  return best;
}

struct Ratio {
  double median;
  double low;
  double high;
};

// The speed of a against that of b, over pairs timed one right after the other.
template <typename A, typename B>
Ratio paired_ratio(A a, B b) {
  constexpr int PAIRS = 15;
  std::vector<double> ratios;
  for (int pair = 0; pair < PAIRS; ++pair) {
    const double ta = seconds_per_call(a);
    const double tb = seconds_per_call(b);
    ratios.push_back(tb / ta);
  }
  std::sort(ratios.begin(), ratios.end());
  return {ratios[PAIRS / 2], ratios.front(), ratios.back()};
}

void print_ratio(const char* what, const char* limit, const Ratio& ratio, double goal) {
  std::printf("%-26s %5.2f of %-7s (range %.2f - %.2f; goal at least %.2f): %s\n", what,
              ratio.median, limit, ratio.low, ratio.high, goal,
              ratio.median >= goal ? "met" : "NOT MET");
}

// Checks every shape once, then the ratios against their goals.
int print_goals(const Bytes& fills, const Bytes& literals, const Bytes& tiny) {
  Bytes output(zdk::TRACK_BUFFER_SIZE);
  const Bytes input(SIZE, 0x33);
  auto buffers = std::make_unique<ToolBuffers>();
  std::copy(literals.begin(), literals.end(), buffers->scratch.begin());
  for (const Bytes* area : {&fills, &literals, &tiny}) {
    if (!zdk::unpack_track(*area, output)) {
      std::fputs("a benchmark area does not decode\n", stderr);
      return 1;
    }
  }
  auto decode = [&](const Bytes& area) {
    return [&output, &area] {
      benchmark::DoNotOptimize(zdk::unpack_track(area, output));
      benchmark::ClobberMemory();
    };
  };
  auto memcpy_call = [&] {
    benchmark::DoNotOptimize(output.data());
    std::memcpy(output.data(), input.data(), SIZE);
    benchmark::ClobberMemory();
  };
  auto memset_call = [&] {
    benchmark::DoNotOptimize(output.data());
    std::memset(output.data(), 0x5A, SIZE);
    benchmark::ClobberMemory();
  };
  auto tool_path = [&] {
    benchmark::DoNotOptimize(expand_in_place(*buffers, literals));
    benchmark::ClobberMemory();
  };
  std::printf("\n");
  print_ratio("unpack/long_fills", "memset", paired_ratio(decode(fills), memset_call), 0.95);
  print_ratio("unpack/long_literals", "memcpy", paired_ratio(decode(literals), memcpy_call), 0.9);
  print_ratio("expand/long_literals", "memcpy", paired_ratio(tool_path, memcpy_call), 0.9);
  // Runs of 1 and 2 bytes, against a fixed rate.
  constexpr double GOAL_MB_PER_SECOND = 250;
  constexpr std::size_t SAMPLES = 15;
  std::vector<double> rates(SAMPLES);
  for (double& rate : rates) rate = SIZE / seconds_per_call(decode(tiny)) / 1e6;
  std::sort(rates.begin(), rates.end());
  const double rate = rates[SAMPLES / 2];
  std::printf("%-26s %5.0f MB/s (range %.0f - %.0f; goal at least %.0f MB/s): %s\n",
              "unpack/runs_of_1_and_2", rate, rates.front(), rates.back(), GOAL_MB_PER_SECOND,
              rate >= GOAL_MB_PER_SECOND ? "met" : "NOT MET");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Bytes fills = long_fills();
  const Bytes literals = long_literals();
  const Bytes tiny = tiny_runs();
  const Bytes mix = track_mix();
  benchmark::RegisterBenchmark("memset", fill);
  benchmark::RegisterBenchmark("memcpy", copy);
  benchmark::RegisterBenchmark("unpack/long_fills", unpack, fills);
  benchmark::RegisterBenchmark("unpack/long_literals", unpack, literals);
  benchmark::RegisterBenchmark("expand/long_literals", expand, literals);
  benchmark::RegisterBenchmark("unpack/runs_of_1_and_2", unpack, tiny);
  benchmark::RegisterBenchmark("unpack/track_mix", unpack, mix);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return print_goals(fills, literals, tiny);
}
