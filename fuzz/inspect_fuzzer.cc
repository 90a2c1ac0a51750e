// Arbitrary bytes as an image, inspected by zdkinfo's inspector and merged by
// the merge in the same process. The inspector must not crash, its JSON must
// always parse, and it must call the image mergeable exactly when the merge
// of it alone succeeds; reading as zdkinfo does, unless whole records lie
// behind the count.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/merge_workspace.h"
#include "inspect/inspector.h"
#include "merge/merge.h"
#include "render/report_writer.h"
#include "testing/image_builder.h"

namespace {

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
  static MergeWorkspace workspace({"image.zdk", "destination.zdk"});
  static const auto buffers = std::make_unique<zdk::inspect::Buffers>();
  const std::string& image = workspace.path(0);
  FUZZ_CHECK(zdk::build::write_file(image, {data, size}));
  const zdk::inspect::ImageReport report = zdk::inspect::inspect_image(image, *buffers);
  const nlohmann::json document = nlohmann::json::parse(as_json(report));
  FUZZ_CHECK(document["images"][0]["mergeable"] == report.mergeable());
  // As zdkinfo reads it, the leftover of a merge that stopped is damaged too,
  // and nothing else changes.
  const zdk::inspect::ImageReport as_zdkinfo_reads =
      zdk::inspect::inspect_image(image, *buffers, {.count_records_behind = true});
  FUZZ_CHECK(as_zdkinfo_reads.mergeable() ==
             (report.mergeable() && as_zdkinfo_reads.records_behind == 0));

  const char* sources[] = {image.c_str()};
  const zdk::MergeOutcome failed = workspace.merge(sources, workspace.path(1).c_str());
  FUZZ_CHECK(!failed == report.mergeable());
  return 0;
}
