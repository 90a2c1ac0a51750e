#include "merge/merge_fault.h"

#include "platform/files.h"
#include "platform/names.h"

namespace zdk {
namespace {

// How each step's failure is told: plain messages carry their own line end
// (and the destination's name where they have %s); error reports are
// followed by ": " and the cause.
struct Wording {
  const char* text;
  bool report;
};

Wording wording(MergeStep step) {
  switch (step) {
    case MergeStep::destination_exists:
      return {"File %s already exists\n", false};
    case MergeStep::destination_is_source:
      return {"File %s is also a source\n", false};
    case MergeStep::destination_is_output:
      return {"File %s is also standard output\n", false};
    case MergeStep::destination_is_error:
      return {"File %s is also standard error\n", false};
    case MergeStep::create_destination:
      return {"Create error\n", true};
    case MergeStep::write_header:
      return {"Write error", true};
    case MergeStep::open_source:
      return {"Open error", true};
    case MergeStep::load_source:
      return {"Zdk Load error", true};
    case MergeStep::incompatible:
      return {"Incompatible image\n", false};
    case MergeStep::too_many_tracks:
      return {"Too many tracks for one image\n", false};
    case MergeStep::read_record:
      return {"Read track error", true};
    case MergeStep::record_size:
      return {"Invalid track size\n", false};
    case MergeStep::unpack_record:
      return {"Compressed track error\n", false};
    case MergeStep::write_record:
      return {"write error", true};
  }
  return {"Merge error\n", false};
}

}  // namespace

void print_fault(const Console& console, const MergeFault& fault, const char* destination) {
  // Stdout is flushed before anything goes to stderr, so that the two stay in
  // order when they share a terminal or a file.
  std::fflush(console.out);
  const Wording words = wording(fault.step);
  if (!words.report) {
    std::fprintf(console.err, words.text, shown_name(destination, console.err_is_terminal).c_str());
  } else if (fault.system_error != 0) {
    std::fprintf(console.err, "%s\n",
                 platform::system_error_text(words.text, fault.system_error).c_str());
  } else {
    std::fprintf(console.err, "%s: %s\n", words.text, fault.reason.c_str());
  }
}

}  // namespace zdk
