#pragma once

// Writes zdkinfo's reports, one image after another and then the images
// together or the counts of them all, as text for people, or for scripts as
// one JSON document or one JSON line an image; onto a stream, or the text
// and the document into a string, byte for byte the same.

#include <cstdio>
#include <memory>
#include <string>

#include "inspect/report.h"
#include "inspect/summary.h"

namespace zdk::render {

struct RenderOptions {
  bool list = false;             // a line for each record (text; JSON always has them)
  unsigned expected_tracks = 0;  // tracks a side should have; 0: up to its highest
  unsigned width = 80;           // the columns that text lines should fit in
};

class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  virtual void image(const inspect::ImageReport& report) = 0;
  // Only with two or more images, after the last of them.
  virtual void together(const inspect::TogetherReport& report) = 0;
  // With every image judged on its own, after the last of them.
  virtual void summary(const inspect::CollectionSummary& summary) = 0;
  // Gives 0, or the error code of the first write of the report that failed.
  virtual int finish() = 0;
};

std::unique_ptr<ReportWriter> text_writer(std::FILE* out, const RenderOptions& options);
std::unique_ptr<ReportWriter> text_writer(std::string& out, const RenderOptions& options);
std::unique_ptr<ReportWriter> json_writer(std::FILE* out, const RenderOptions& options);
std::unique_ptr<ReportWriter> json_writer(std::string& out, const RenderOptions& options);
// Each image's object of the document, and the summary, each on a line of its
// own, passed on as soon as it is written.
std::unique_ptr<ReportWriter> json_lines_writer(std::FILE* out, const RenderOptions& options);
// One line an image, and one for the images together.
std::unique_ptr<ReportWriter> short_writer(std::FILE* out, const RenderOptions& options);

// The text of one image's report, as text_writer writes the first; and of
// the images together, without the blank line that text_writer puts in front.
std::string image_text(const inspect::ImageReport& report, const RenderOptions& options);
std::string together_text(const inspect::TogetherReport& report, const RenderOptions& options);

}  // namespace zdk::render
