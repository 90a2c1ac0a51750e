#pragma once

// The merge driver: creates the destination image, copies every track record of
// every source into it in order, tallies the tracks of each disk side and writes
// the final header. It prints nothing: it tells its events what goes on and
// gives the fault that stopped it.

#include <cstdint>
#include <span>

#include "image/image_format.h"
#include "merge/destination.h"
#include "merge/face_streams.h"
#include "merge/merge_fault.h"
#include "merge/record_copier.h"
#include "merge/track_stats.h"

namespace zdk {

// What the driver tells while it works, in the order of the merge: the
// destination made, then each source started, its header read, each of its
// records read (and copied), the source done; last the destination done.
// Names are as the caller gave them.
class MergeEvents {
 public:
  virtual ~MergeEvents() = default;
  // Open, with its provisional header.
  virtual void destination_made(const char* /*destination*/) {}
  // Before it is opened.
  virtual void source_started(const char* /*source*/) {}
  // Its header read, before the merge's rules judge it.
  virtual void source_header_read(const char* /*source*/, const ImageHeader& /*header*/) {}
  // A record's header as the source holds it, before its size is checked.
  virtual void record_read(const TrackRecordHeader& /*stored*/) {}
  // A record copied: the records written so far.
  virtual void record_copied(const char* /*source*/, std::uint32_t /*written*/) {}
  virtual void source_done(const char* /*source*/, const TrackStats& /*copied*/) {}
  // Committed, its final header written.
  virtual void destination_done(const char* /*destination*/, const TrackStats& /*written*/) {}
  // Asked before each source, before each record and before the final
  // header: true stops the merge (MergeStep::cancelled).
  virtual bool cancel_asked() { return false; }
};

// Everything one merge run works with.
struct MergeState {
  Destination destination;
  TrackStats dest_stats;
  TrackStats source_stats;
  std::uint8_t merge_profile = 0;
  bool first_source = false;
  // The record path, with its buffers.
  RecordCopier copier;
};

// What a merge is asked to do besides its names.
struct MergeRequest {
  bool overwrite = false;  // an existing destination is replaced
  FaceStreams face_streams;
};

// Merges the sources, in order, into the destination. The destination is
// closed in every case; after a fault a new one holds what was written so
// far, and one that overwrite was to replace is left as it was; after a
// cancel a new one is removed too.
MergeOutcome merge_images(MergeState& state, std::span<const char* const> sources,
                          const char* destination, const MergeRequest& request,
                          MergeEvents& events);

}  // namespace zdk
