// Arbitrary bytes as an image, inspected by zdkinfo's inspector and merged by
// the merge in the same process. The inspector must not crash, its JSON must
// always parse, and it must call the image mergeable exactly when the merge
// of it alone succeeds.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_check.h"
#include "inspect/inspector.h"
#include "merge/merge.h"
#include "render/report_writer.h"
#include "tools/image_builder.h"

namespace {

struct Workspace {
  Workspace() {
    std::string pattern = "/tmp/zdkinfo-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    folder = pattern;
    image = folder + "/image.zdk";
    destination = folder + "/destination.zdk";
    null_out = std::fopen("/dev/null", "w");
    FUZZ_CHECK(null_out != nullptr);
    state->console = zdk::Console{stdin, null_out, null_out};
  }
  ~Workspace() {
    std::remove(image.c_str());
    std::remove(destination.c_str());
    rmdir(folder.c_str());
    std::fclose(null_out);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  std::string folder;
  std::string image;
  std::string destination;
  std::FILE* null_out = nullptr;
  std::unique_ptr<zdk::MergeState> state = std::make_unique_for_overwrite<zdk::MergeState>();
  std::unique_ptr<zdk::inspect::Buffers> buffers = std::make_unique<zdk::inspect::Buffers>();
};

std::string as_json(const zdk::inspect::ImageReport& report) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  FUZZ_CHECK(out != nullptr);
  const auto writer = zdk::render::json_writer(out, {});
  writer->image(report);
  writer->finish();
  std::fclose(out);
  std::string document(text, size);
  std::free(text);
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Workspace workspace;
  FUZZ_CHECK(zdk::build::write_file(workspace.image, {data, size}));
  const zdk::inspect::ImageReport report =
      zdk::inspect::inspect_image(workspace.image, *workspace.buffers);
  const nlohmann::json document = nlohmann::json::parse(as_json(report));
  FUZZ_CHECK(document["images"][0]["mergeable"] == report.mergeable());

  const char* names[] = {workspace.image.c_str(), workspace.destination.c_str()};
  const int status = zdk::merge_images(*workspace.state, names, /*overwrite=*/true);
  FUZZ_CHECK((status == zdk::STATUS_OK) == report.mergeable());
  return 0;
}
