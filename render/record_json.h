#pragma once

// How every JSON report shows a track record's header, so that zdkinfo and
// zdkpick give the same fields.

#include <nlohmann/json.hpp>

#include "image/image_format.h"

namespace zdk::render {

// Appends the header's fields to the record's entry: record_size, track,
// side, sectors, flags and packed, as the record is stored.
void append_record_header(nlohmann::ordered_json& entry, const TrackRecordHeader& header);

}  // namespace zdk::render
