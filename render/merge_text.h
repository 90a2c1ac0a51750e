#pragma once

// zdkmerge's lines, for every face that shows a merge as zdkmerge does: its
// banner, and the lines it prints as the merge goes on, each with its line
// end.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/merge.h"

namespace zdk::render {

// "Varno ZDK merger 1.2.0", and an empty line, of a version given as a
// literal: a literal itself, which a face prints before anything can run
// out of memory.
#define ZDK_MERGE_BANNER(version) "Varno ZDK merger " version "\n\n"

// The lines as the merge tells its steps, each handed whole to `put`:
// "Reading source images ..." once the destination is made, each source's
// and then the destination's tally of tracks, and with verbose each
// source's name before it is opened and each record's header as read. A
// name in them is shown as on a terminal where names_on_terminal.
class MergeLines final : public core::MergeEvents {
 public:
  using Put = std::function<void(const std::string&)>;

  MergeLines(Put put, bool names_on_terminal, bool verbose)
      : put_(std::move(put)), names_on_terminal_(names_on_terminal), verbose_(verbose) {}

  void destination_made(std::string_view destination) override;
  void source_started(std::string_view source) override;
  void record_read(const TrackRecordHeader& stored) override;
  void source_done(std::string_view source, const TrackStats& copied) override;
  void destination_done(std::string_view destination, const TrackStats& written) override;

 private:
  std::string shown(std::string_view name) const;

  Put put_;
  bool names_on_terminal_;
  bool verbose_;
};

}  // namespace zdk::render
