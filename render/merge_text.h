#pragma once

// zdkmerge's lines, each with its line end, for every face that shows a
// merge as zdkmerge does: a name in them as the face shows names.

#include <string>
#include <string_view>

#include "image/image_format.h"
#include "merge/track_stats.h"

namespace zdk::render {

// "Varno ZDK merger 1.2.0", and an empty line.
std::string merge_banner(std::string_view version);
// After the destination is made, before the first source.
std::string reading_sources_line();
// -v: before a source is opened, and each record's header as read (its size
// as a signed number, before it is checked).
std::string reading_file_line(std::string_view shown_name);
std::string record_line(const TrackRecordHeader& stored);
// Each source copied, and the destination committed, with their tallies.
std::string source_line(std::string_view shown_name, const TrackStats& copied);
std::string destination_line(std::string_view shown_name, const TrackStats& written);

}  // namespace zdk::render
