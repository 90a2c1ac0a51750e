#pragma once

// How fast the core decodes packed track data, the same code built for this
// machine and for the page's WebAssembly, so that the browser test can set
// one against the other in the same run.

namespace zdk::view {

// The shapes of packed data that bound the decoder: long fills, long literal
// runs, and tracks of sectors with varied bytes and fills.
inline constexpr int DECODE_SHAPES = 3;
const char* decode_shape_name(int shape);

// MB/s of decoded output for the shape, the median of several timed batches;
// 0 for a shape that is not one of them or that does not decode.
double decode_rate(int shape);

}  // namespace zdk::view
