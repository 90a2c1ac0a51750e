// Writes COUNT random images, some of them damaged, as FOLDER/image0.zdk and
// on, the same for the same SEED: inputs on which builds of the tools for
// different hosts must do exactly the same.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/random_images.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: make_corpus count seed folder\n", stderr);
    return 1;
  }
  const unsigned long count = std::strtoul(argv[1], nullptr, 10);
  zdk::build::RandomImages random(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)));
  for (unsigned long i = 0; i < count; ++i) {
    const std::string path = std::string(argv[3]) + "/image" + std::to_string(i) + ".zdk";
    if (!zdk::build::write_file(path, random.image())) {
      std::fprintf(stderr, "%s: cannot be written\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
