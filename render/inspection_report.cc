#include "render/inspection_report.h"

#include <memory>

namespace zdk::render {
namespace {

// Every report kept, then what follows them, as zdkinfo writes them.
void write_all(ReportWriter& writer, const core::InspectionResult& result) {
  for (const inspect::ImageReport& report : result.reports) writer.image(report);
  write_ending(writer, result);
  // A string takes every write.
  static_cast<void>(writer.finish());
}

}  // namespace

void write_ending(ReportWriter& writer, const core::InspectionResult& result) {
  if (result.each) {
    writer.summary(result.summary);
  } else if (result.together) {
    writer.together(*result.together);
  }
}

std::string inspection_json(const core::InspectionResult& result, const RenderOptions& options) {
  std::string text;
  write_all(*json_writer(text, options), result);
  return text;
}

std::string inspection_text(const core::InspectionResult& result, const RenderOptions& options) {
  std::string text;
  write_all(*text_writer(text, options), result);
  return text;
}

}  // namespace zdk::render
