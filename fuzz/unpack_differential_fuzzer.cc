// unpack_track against the reference decoder on arbitrary bytes: the first
// three bytes choose the output's capacity, the rest is the packed area. Both
// must give the same verdict and, on success, the same bytes.

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/reference_unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string mismatch = zdk::reference::differential_mismatch({data, size});
  if (!mismatch.empty()) std::fprintf(stderr, "%s\n", mismatch.c_str());
  FUZZ_CHECK(mismatch.empty());
  return 0;
}
