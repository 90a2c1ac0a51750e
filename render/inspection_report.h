#pragma once

// An inspection's result as zdkinfo shows it: what ends the report on a
// writer, and the whole of it as a string, for a face that shows it itself.

#include <string>

#include "core/inspection.h"
#include "render/report_writer.h"

namespace zdk::render {

// What follows the images: the counts where each was judged on its own, else
// the images together where there are two or more.
void write_ending(ReportWriter& writer, const core::InspectionResult& result);

// What zdkinfo prints for the run, from the reports that the result kept:
// the JSON document of --json, and the text.
std::string inspection_json(const core::InspectionResult& result, const RenderOptions& options);
std::string inspection_text(const core::InspectionResult& result, const RenderOptions& options);

}  // namespace zdk::render
