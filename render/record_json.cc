#include "render/record_json.h"

namespace zdk::render {

void append_record_header(nlohmann::ordered_json& entry, const TrackRecordHeader& header) {
  entry["record_size"] = header.record_size;
  entry["track"] = header.track_number();
  entry["side"] = header.side();
  entry["sectors"] = header.sector_count;
  entry["flags"] = header.track_flags;
  entry["packed"] = header.packed();
}

}  // namespace zdk::render
