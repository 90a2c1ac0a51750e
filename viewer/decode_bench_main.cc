// The decoding rates of this machine's build, one line a shape: "NAME\tMB/s".

#include <cstdio>

#include "viewer/decode_bench.h"

int main() {
  for (int shape = 0; shape < zdk::view::DECODE_SHAPES; ++shape) {
    std::printf("%s\t%.1f\n", zdk::view::decode_shape_name(shape), zdk::view::decode_rate(shape));
  }
  return 0;
}
