/*
 * Fills the header fields of a record's JSON entry and turns a finished JSON value into text. The
 * text is dumped first and then scanned for C1 controls, which the dump leaves as raw UTF-8.
 */
#include "render/record_json.h"

#include <cstdio>

namespace zdk::render {
namespace {

// U+0080 to U+009F in UTF-8: 0xC2, then the code point's own byte.
constexpr char C1_LEAD = '\xC2';
constexpr unsigned char C1_FIRST = 0x80;
constexpr unsigned char C1_LAST = 0x9F;

bool is_c1_control(unsigned char byte) { return byte >= C1_FIRST && byte <= C1_LAST; }

}  // namespace

void append_record_header(nlohmann::ordered_json& entry, const TrackRecordHeader& header) {
  entry["record_size"] = header.record_size;
  entry["track"] = header.track_number();
  entry["side"] = header.side();
  entry["sectors"] = header.sector_count;
  entry["flags"] = header.track_flags;
  entry["packed"] = header.packed();
}

std::string json_text(const nlohmann::ordered_json& value, int indent) {
  std::string text =
      value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string escaped;
  std::size_t copied = 0;
  for (std::size_t lead = text.find(C1_LEAD); lead != std::string::npos && lead + 1 < text.size();
       lead = text.find(C1_LEAD, lead + 1)) {
    const auto code = static_cast<unsigned char>(text[lead + 1]);
    if (!is_c1_control(code)) continue;
    char escape[sizeof "\\u0080"];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    escaped.append(text, copied, lead - copied).append(escape);
    copied = lead + 2;
  }
  // Each escape sets copied to at least 2, so 0 means that nothing was replaced.
  if (copied == 0) return text;
  return escaped.append(text, copied);
}

}  // namespace zdk::render
