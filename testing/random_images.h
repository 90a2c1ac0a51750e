#pragma once

// Random images, some of them damaged, as a user might bring them: a few
// records or more than a source may hold, plain and packed, now and then a
// variant the merge refuses, bytes behind the last record, or damage. The
// same seed gives the same images.

#include <random>

#include "testing/image_builder.h"

namespace zdk::build {

class RandomImages {
 public:
  explicit RandomImages(unsigned seed) : random_(seed) {}

  Bytes image();

 private:
  unsigned pick(unsigned low, unsigned high);
  bool chance(unsigned percent) { return pick(1, 100) <= percent; }
  Bytes record();
  void damage(Bytes& bytes);

  std::mt19937 random_;
};

}  // namespace zdk::build
