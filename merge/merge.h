#pragma once

// The merge driver: creates the destination image, copies every track record of
// every source into it in order, tallies the tracks of each disk side and writes
// the final header.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cli/exit_status.h"
#include "image/image_format.h"
#include "merge/console.h"
#include "merge/destination.h"
#include "merge/merge_fault.h"
#include "merge/stream_buffer.h"
#include "platform/files.h"

namespace zdk {

// Tally of track records per disk side.
struct TrackStats {
  std::array<std::uint32_t, SIDES> lowest_track{};
  std::array<std::uint32_t, SIDES> highest_track{};
  std::array<std::uint32_t, SIDES> side_tracks{};
  std::uint32_t total_tracks = 0;
};

void stats_reset(TrackStats& stats);
void stats_add(TrackStats& stats, const TrackRecordHeader& header);
// Completes the summary line that the caller began.
void stats_print(const TrackStats& stats, std::FILE* out);

// Everything one merge run works with. The two buffers are fixed so that no
// memory is allocated per record.
struct MergeState {
  Console console;
  Destination destination;
  TrackStats dest_stats;
  TrackStats source_stats;
  std::uint8_t merge_profile = 0;
  bool first_source = false;
  bool verbose = false;
  // The current record as it is written: header in the first 16 bytes, data
  // behind. Left uninitialized: every byte is written before it is read, and
  // pages that no record reaches are never touched.
  std::array<std::uint8_t, TRACK_BUFFER_SIZE> track_buffer;
  // The packed data of the current record while it is decoded into track_buffer.
  std::array<std::uint8_t, TRACK_BUFFER_SIZE> scratch_buffer;
  // The headers of a run of plain records that the kernel copies in one call.
  std::array<TrackRecordHeader, MAX_IMAGE_TRACKS> run_headers;
  // Set when the kernel copied nothing (another file system), or when what
  // it copied could not be confirmed: the streams copy everything from then
  // on.
  bool kernel_copy_refused = false;
  StreamBuffer source_stream_buffer;  // of the source being read
};

// Where a source's records are read from: the offset of the next one, and
// whether the stream stands there (the kernel reads by offsets, and the
// stream is put there only when a record goes through it).
struct SourceCursor {
  std::FILE* stream = nullptr;
  const char* path = "";
  std::uint64_t size = 0;  // of the file
  std::uint64_t offset = 0;
  bool stream_there = true;
};

// Copies `count` records of a source, from the cursor on, to the end of the
// destination as the merge does: packed ones expanded into plain ones, each
// tallied, its line printed with verbose. With `runs` (a regular file, where
// kernel_copy_offered) runs of large plain records are copied by the kernel.
MergeOutcome copy_records(MergeState& state, SourceCursor& cursor, bool runs, unsigned count);

// Merges names[0 .. n-2] into names[n-1]. Gives STATUS_OK after a complete
// merge, STATUS_USAGE (printing nothing) for fewer than two names, and
// STATUS_FAILED after the fault's message. The destination is closed in
// every case; after a failure a new one holds what was written so far, and
// one that overwrite was to replace is left as it was.
int merge_images(MergeState& state, std::span<const char* const> names, bool overwrite);

// The same as merge_images, giving the fault instead of printing it.
std::optional<MergeFault> merge_all(MergeState& state, std::span<const char* const> sources,
                                    const char* destination, bool overwrite);

}  // namespace zdk
