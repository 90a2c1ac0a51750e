// Decoding speed of unpack_track on the shapes that bound it, with memset and
// memcpy of the same sizes as the limits to compare with. Prints the ratios
// against their goals after the usual benchmark table.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image/byte_order.h"
#include "image/packed_track.h"
#include "image/track_packer.h"
#include "tools/image_builder.h"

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

// Keeps the bytes per second of every benchmark, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end()) rates[run.run_name.function_name] = rate->second;
    }
  }
  std::map<std::string, double> rates;
};

void print_ratio(const RatioReporter& reporter, const char* shape, const char* limit, double goal) {
  const auto a = reporter.rates.find(shape);
  const auto b = reporter.rates.find(limit);
  if (a == reporter.rates.end() || b == reporter.rates.end()) return;
  const double ratio = a->second / b->second;
  std::printf("%-22s %6.2f of %-8s (goal at least %.2f): %s\n", shape, ratio, limit, goal,
              ratio >= goal ? "met" : "NOT MET");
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
  benchmark::RegisterBenchmark("unpack/runs_of_1_and_2", unpack, tiny);
  benchmark::RegisterBenchmark("unpack/track_mix", unpack, mix);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n");
  print_ratio(reporter, "unpack/long_fills", "memset", 0.8);
  print_ratio(reporter, "unpack/long_literals", "memcpy", 0.7);
  const auto worst = reporter.rates.find("unpack/runs_of_1_and_2");
  if (worst != reporter.rates.end()) {
    const double mb = worst->second / 1e6;
    std::printf("%-22s %6.0f MB/s (goal at least 200 MB/s): %s\n", "unpack/runs_of_1_and_2", mb,
                mb >= 200 ? "met" : "NOT MET");
  }
  return 0;
}
