#include "merge/merge_fault.h"

#include <array>

#include "platform/files.h"

namespace zdk {
namespace {

// How each step's failure is told, and the step's name: plain messages (with
// the file's name where they have %s) stand alone; error reports are followed
// by ": " and the cause. Every message ends with a line end, which the caller
// prints.
struct Wording {
  MergeStep step;
  const char* name;
  const char* text;
  bool report;
};

constexpr std::array WORDINGS = {
    Wording{MergeStep::destination_exists, "destination_exists", "File %s already exists", false},
    Wording{MergeStep::destination_is_source, "destination_is_source", "File %s is also a source",
            false},
    Wording{MergeStep::destination_is_output, "destination_is_output",
            "File %s is also standard output", false},
    Wording{MergeStep::destination_is_error, "destination_is_error",
            "File %s is also standard error", false},
    Wording{MergeStep::create_destination, "create_destination", "Create error\n", true},
    Wording{MergeStep::write_header, "write_header", "Write error", true},
    Wording{MergeStep::open_source, "open_source", "Open error", true},
    Wording{MergeStep::load_source, "load_source", "Zdk Load error", true},
    Wording{MergeStep::incompatible, "incompatible", "Incompatible image", false},
    Wording{MergeStep::too_many_tracks, "too_many_tracks", "Too many tracks for one image", false},
    Wording{MergeStep::read_record, "read_record", "Read track error", true},
    Wording{MergeStep::record_size, "record_size", "Invalid track size", false},
    Wording{MergeStep::unpack_record, "unpack_record", "Compressed track error", false},
    Wording{MergeStep::write_record, "write_record", "write error", true},
    Wording{MergeStep::cancelled, "cancelled", "Merge cancelled", false},
};

const Wording& wording(MergeStep step) {
  for (const Wording& words : WORDINGS) {
    if (words.step == step) return words;
  }
  return WORDINGS.back();
}

// A plain message with the name in the place of its %s, if it has one.
std::string with_name(std::string_view text, std::string_view name) {
  const std::size_t mark = text.find("%s");
  if (mark == std::string_view::npos) return std::string(text);
  std::string message(text.substr(0, mark));
  message.append(name);
  message.append(text.substr(mark + 2));
  return message;
}

}  // namespace

std::string fault_message(const MergeFault& fault, std::string_view shown_file) {
  const Wording& words = wording(fault.step);
  if (!words.report) return with_name(words.text, shown_file);
  if (fault.system_error != 0) return platform::system_error_text(words.text, fault.system_error);
  std::string message(words.text);
  message.append(": ");
  message.append(fault.reason);
  return message;
}

std::string fault_message(const MergeFault& fault) { return fault_message(fault, fault.file); }

const char* step_name(MergeStep step) { return wording(step).name; }

std::optional<MergeStep> step_named(std::string_view name) {
  for (const Wording& words : WORDINGS) {
    if (name == words.name) return words.step;
  }
  return std::nullopt;
}

}  // namespace zdk
