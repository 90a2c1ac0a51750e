/*
 * Measures how many megabytes a second unpack_track writes for one of three generated tracks.
 * decode_rate builds the track and packs it once, then times only the unpacking into one reused
 * buffer, batch by batch. The generators use fixed seeds, and std::mt19937 gives the same sequence
 * on every platform, so each build starts from the same bytes.
 */
#include "viewer/decode_bench.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "image/image_format.h"
#include "image/packed_track.h"
#include "image/track_packer.h"

namespace zdk::view {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Random bytes without a repeat of three, which the packer writes as literals.
Bytes literal_data() {
  std::mt19937 random(7);
  Bytes data(MAX_DATA_SIZE);
  for (std::size_t i = 0; i < data.size(); ++i) {
    // A byte equal to both before it is drawn again: after 7, 7 a third 7 is refused, while 7, 7,
    // 9 stands.
    do {
      data[i] = static_cast<std::uint8_t>(random());
    } while (i >= 2 && data[i] == data[i - 1] && data[i] == data[i - 2]);
  }
  return data;
}

// Sectors of 512 bytes, each a varied head and then a fill, as tracks are.
Bytes sector_data() {
  std::mt19937 random(11);
  Bytes data;
  // Only whole sectors go in, so the data may end short of MAX_DATA_SIZE.
  while (data.size() + 512 <= MAX_DATA_SIZE) {
    for (int i = 0; i < 64; ++i) data.push_back(static_cast<std::uint8_t>(random()));
    data.insert(data.end(), 448, static_cast<std::uint8_t>(random()));
  }
  return data;
}

Bytes shape_data(int shape) {
  if (shape == 0) return Bytes(MAX_DATA_SIZE, 0x5A);
  if (shape == 1) return literal_data();
  return sector_data();
}

}  // namespace

const char* decode_shape_name(int shape) {
  static const char* const NAMES[DECODE_SHAPES] = {"long fills", "long literals", "sectors"};
  return shape >= 0 && shape < DECODE_SHAPES ? NAMES[shape] : "";
}

double decode_rate(int shape) {
  if (shape < 0 || shape >= DECODE_SHAPES) return 0;
  const Bytes area = pack_track(shape_data(shape));
  Bytes output(TRACK_BUFFER_SIZE);
  const std::optional<std::size_t> size = unpack_track(area, output);
  if (!size) return 0;
  // A browser's clock is coarse: each batch runs for 20 ms at least.
  constexpr int BATCHES = 9;
  // One clock reading for sixteen calls keeps the clock's own cost small in the rate.
  constexpr int CALLS_BETWEEN_CLOCKS = 16;
  constexpr double BATCH_SECONDS = 0.02;
  std::vector<double> rates;
  for (int batch = 0; batch < BATCHES; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t decoded = 0;
    std::chrono::duration<double> elapsed{};
    do {
      for (int call = 0; call < CALLS_BETWEEN_CLOCKS; ++call) {
        decoded += unpack_track(area, output).value_or(0);
      }
      elapsed = std::chrono::steady_clock::now() - start;
    } while (elapsed.count() < BATCH_SECONDS);
    rates.push_back(static_cast<double>(decoded) / 1e6 / elapsed.count());
  }
  // Once sorted, index 4 of the 9 has four rates on either side, so a few disturbed batches hardly
  // move the result.
  std::sort(rates.begin(), rates.end());
  return rates[BATCHES / 2];
}

}  // namespace zdk::view
