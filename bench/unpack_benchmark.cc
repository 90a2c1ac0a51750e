// Decoding speed of unpack_track on the shapes that bound it, and of the
// tool's own path (packed data in the scratch buffer decoded behind a record
// header in the track buffer), with memset and memcpy of the same sizes as the
// limits to compare with. After the usual benchmark table, each ratio against
// its goal: the median of pairs of timings taken one right after the other,
// with the range.
//
// Where two buffers lie in their pages matters: on some processors (AMD Zen 3
// among them) a memcpy whose destination starts less than 64 bytes past its
// source, counted modulo 4 KiB, runs many times slower, and two large
// allocations are often placed so. The limits are therefore taken at their
// best, from buffers placed on purpose: every output starts a page, and every
// input lies 2 KiB further into its page. The tool's own path keeps the
// buffers where the tool has them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

constexpr std::size_t PAGE = 4096;
// memcpy's best case, and a slow one: the output 8 bytes past the input.
constexpr std::size_t BEST_INPUT_OFFSET = PAGE / 2;
constexpr std::size_t ALIASED_INPUT_OFFSET = PAGE - 8;

// An output at the start of a page, TRACK_BUFFER_SIZE long, and an input at
// the given offset into another, twice as long (runs of 1 and 2 bytes take
// more room packed than plain), in one allocation. The input starts with the
// given bytes, a packed area to decode into the output; the rest is filler.
class PlacedBuffers {
 public:
  explicit PlacedBuffers(const Bytes& area = {}, std::size_t input_page_offset = BEST_INPUT_OFFSET)
      : storage_(PAGE + zdk::TRACK_BUFFER_SIZE + PAGE + INPUT_SIZE) {
    if (area.size() > INPUT_SIZE) std::abort();
    void* start = storage_.data();
    std::size_t space = storage_.size();
    output_ = static_cast<std::uint8_t*>(std::align(PAGE, 1, start, space));
    input_ = output_ + zdk::TRACK_BUFFER_SIZE + input_page_offset;
    std::fill_n(std::copy(area.begin(), area.end(), input_), INPUT_SIZE - area.size(),
                std::uint8_t{0x33});
    area_size_ = area.size();
  }
  std::optional<std::size_t> decode() {
    return zdk::unpack_track({input_, area_size_}, {output_, zdk::TRACK_BUFFER_SIZE});
  }
  std::uint8_t* output() { return output_; }
  const std::uint8_t* input() const { return input_; }

 private:
  static constexpr std::size_t INPUT_SIZE = 2 * zdk::TRACK_BUFFER_SIZE;
  Bytes storage_;
  std::uint8_t* output_ = nullptr;
  std::uint8_t* input_ = nullptr;
  std::size_t area_size_ = 0;
};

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
  PlacedBuffers buffers(area);
  std::size_t length = 0;
  for (auto _ : state) {
    const std::optional<std::size_t> unpacked = buffers.decode();
    if (!unpacked) {
      state.SkipWithError("area does not decode");
      return;
    }
    length = *unpacked;
    benchmark::DoNotOptimize(buffers.output());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

void fill(benchmark::State& state) {
  PlacedBuffers buffers;
  std::uint8_t* const output = buffers.output();
  for (auto _ : state) {
    benchmark::DoNotOptimize(output);
    std::memset(output, 0x5A, SIZE);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
}

// The copy from an input at the given page offset: the table shows memcpy
// at its best and in a slow case, to tell what a placement costs.
void copy(benchmark::State& state, std::size_t input_page_offset) {
  PlacedBuffers buffers({}, input_page_offset);
  std::uint8_t* const output = buffers.output();
  const std::uint8_t* const input = buffers.input();
  for (auto _ : state) {
    benchmark::DoNotOptimize(output);
    std::memcpy(output, input, SIZE);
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
  PlacedBuffers fill_buffers(fills);
  PlacedBuffers literal_buffers(literals);
  PlacedBuffers tiny_buffers(tiny);
  PlacedBuffers copy_buffers;
  auto buffers = std::make_unique<ToolBuffers>();
  std::copy(literals.begin(), literals.end(), buffers->scratch.begin());
  for (PlacedBuffers* placed : {&fill_buffers, &literal_buffers, &tiny_buffers}) {
    if (!placed->decode()) {
      std::fputs("a benchmark area does not decode\n", stderr);
      return 1;
    }
  }
  auto decode = [](PlacedBuffers& placed) {
    return [&placed] {
      benchmark::DoNotOptimize(placed.decode());
      benchmark::ClobberMemory();
    };
  };
  std::uint8_t* const output = copy_buffers.output();
  const std::uint8_t* const input = copy_buffers.input();
  auto memcpy_call = [output, input] {
    benchmark::DoNotOptimize(output);
    std::memcpy(output, input, SIZE);
    benchmark::ClobberMemory();
  };
  auto memset_call = [output] {
    benchmark::DoNotOptimize(output);
    std::memset(output, 0x5A, SIZE);
    benchmark::ClobberMemory();
  };
  auto tool_path = [&] {
    benchmark::DoNotOptimize(expand_in_place(*buffers, literals));
    benchmark::ClobberMemory();
  };
  std::printf("\n");
  print_ratio("unpack/long_fills", "memset", paired_ratio(decode(fill_buffers), memset_call), 0.95);
  print_ratio("unpack/long_literals", "memcpy", paired_ratio(decode(literal_buffers), memcpy_call),
              0.9);
  print_ratio("expand/long_literals", "memcpy", paired_ratio(tool_path, memcpy_call), 0.9);
  // Runs of 1 and 2 bytes, against a fixed rate.
  constexpr double GOAL_MB_PER_SECOND = 250;
  constexpr std::size_t SAMPLES = 15;
  std::vector<double> rates(SAMPLES);
  for (double& rate : rates) rate = SIZE / seconds_per_call(decode(tiny_buffers)) / 1e6;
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
  benchmark::RegisterBenchmark("memcpy", copy, BEST_INPUT_OFFSET);
  benchmark::RegisterBenchmark("memcpy/output_8_bytes_past_input", copy, ALIASED_INPUT_OFFSET);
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
