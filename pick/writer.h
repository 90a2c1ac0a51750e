#pragma once

// Writes zdkpick's image: the kept records, in the order chosen, into a new
// file beside DEST that takes DEST's name only once it is whole and on the
// disk. The chosen records go through the merge's record path, read once
// more: packed ones expanded, runs of large plain ones copied by the kernel,
// or with pack each stored packed where that is smaller; those of a track
// kept more than once through the streams, their CRC-32 taken on the way.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "inspect/inspector.h"
#include "merge/destination.h"
#include "merge/record_copier.h"
#include "pick/selection.h"
#include "pick/sources.h"

namespace zdk::pick {

// Refuses, before anything is read, a DEST that is one of the sources by
// their names, the file that the console's output or error stream writes
// into, one that is not a regular file, and without force one that
// exists, pointing to force only where DEST holds no image. With the sources
// read, also one that is one of them under any name.
std::optional<PickFault> check_destination(const char* destination,
                                           std::span<const char* const> sources, bool force,
                                           const Console& console);
std::optional<PickFault> check_not_a_source(const char* destination, const Sources& sources);

// For each copy left out for another one (Fate::other_copy), whether its
// data or its sector count differ from those of the copy kept in its place:
// one of the two reads is wrong, or the disk changed between them. Those
// that differ are given in read order. The sources are read again for it,
// as they were first read, so that no list of the copies is kept.
std::optional<PickFault> find_differing_copies(const Sources& sources, const Selection& selection,
                                               bool salvage, inspect::Buffers& buffers,
                                               std::vector<NumberedRecord>& differing);

// For a dry run, which copies nothing: reads the kept records whose track is
// kept more than once for the CRC-32 of their data (as written), to tell
// whether those copies are the same; none for the others.
std::optional<PickFault> checksum_copies(const Sources& sources,
                                         std::span<const NumberedRecord> kept,
                                         inspect::Buffers& buffers,
                                         std::vector<std::optional<std::uint32_t>>& checksums);

struct WriteChoice {
  bool force = false;  // DEST may be replaced; else it must still not exist at the end
  bool pack = false;
};

// What writing DEST works with: the file, and the record path with its
// buffers. Too large for the stack, so set aside once.
struct PickWriter {
  Destination destination;
  RecordCopier copier;
};

// Writes the records kept[0], ..., and gives the CRC-32 of
// each whose track is kept more than once, taken as it is copied (as
// checksum_copies gives them). On failure nothing is left behind and DEST
// is as it was.
std::optional<PickFault> write_image(PickWriter& state, const Sources& sources,
                                     std::span<const NumberedRecord> kept, const char* destination,
                                     const WriteChoice& choice,
                                     std::vector<std::optional<std::uint32_t>>& checksums);

}  // namespace zdk::pick
