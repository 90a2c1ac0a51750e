#pragma once

// How every JSON report shows a track record's header, so that zdkinfo and
// zdkpick give the same fields, and how each report is written as text.

#include <nlohmann/json.hpp>
#include <string>

#include "image/image_format.h"

namespace zdk::render {

// Appends the header's fields to the record's entry: record_size, track,
// side, sectors, flags and packed, as the record is stored.
void append_record_header(nlohmann::ordered_json& entry, const TrackRecordHeader& header);

// The value as JSON text (`indent` as nlohmann's dump takes it): any bytes
// of a name that are not UTF-8 replaced, and the C1 controls U+0080 to
// U+009F, which a terminal may obey as it obeys the C0 ones that JSON always
// escapes, written as escapes too.
std::string json_text(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace zdk::render
