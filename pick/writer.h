#pragma once

// Writes zdkpick's image: the kept records, in the order chosen, into a new
// file beside DEST that takes DEST's name only once it is whole and on the
// disk. The chosen records go through the merge's record path, read once
// more: packed ones expanded, runs of large plain ones copied by the kernel,
// or with pack each stored packed where that is smaller; those of a track
// kept more than once through the streams, their CRC-32 taken on the way.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "inspect/inspector.h"
#include "merge/destination.h"
#include "merge/record_copier.h"
#include "pick/selection.h"
#include "pick/sources.h"

namespace zdk::pick {

// What DEST may not be, besides a source.
struct DestinationRule {
  bool force = false;  // else DEST may not exist
  // What a source "-" reads; null: the file named "-".
  std::FILE* standard_input = nullptr;
  // The streams of the face's output and messages, whose files DEST may not
  // be; null for none. Nothing is written to them.
  std::FILE* output = nullptr;
  std::FILE* error = nullptr;
};

// Refuses, before anything is read, a DEST that is one of the sources by
// their names, the file that the face's output or error stream writes
// into, one that is not a regular file, and without force one that
// exists, pointing to force only where DEST holds no image. With the sources
// read, also one that is one of them under any name.
std::optional<Fault> check_destination(const std::string& destination,
                                       std::span<const std::string> sources,
                                       const DestinationRule& rule);
std::optional<Fault> check_not_a_source(const std::string& destination, const Sources& sources);

// For each copy left out for another one (Fate::other_copy), whether its
// data or its sector count differ from those of the copy kept in its place:
// one of the two reads is wrong, or the disk changed between them. Those
// that differ are given in read order. The sources are read again for it,
// as they were first read, so that no list of the copies is kept.
std::optional<Fault> find_differing_copies(const Sources& sources, const Selection& selection,
                                           bool salvage, inspect::Buffers& buffers,
                                           std::vector<NumberedRecord>& differing);

// For a dry run, which copies nothing: reads the kept records whose track is
// kept more than once for the CRC-32 of their data (as written), to tell
// whether those copies are the same; none for the others.
std::optional<Fault> checksum_copies(const Sources& sources, std::span<const NumberedRecord> kept,
                                     inspect::Buffers& buffers,
                                     std::vector<std::optional<std::uint32_t>>& checksums);

struct WriteChoice {
  bool force = false;  // DEST may be replaced; else it must still not exist at the end
  bool pack = false;
  // Asked between the runs of records copied: true stops the writing, with
  // the fault of a cancelled run.
  std::function<bool()> cancelled = [] { return false; };
};

// What writing DEST works with: the file, and the record path with its
// buffers. Too large for the stack, so set aside once.
struct PickWriter {
  Destination destination;
  RecordCopier copier;
};

// What was written: the records and the bytes, header included, and the
// CRC-32 of each kept record whose track is kept more than once (as
// checksum_copies gives them), none for the others.
struct Written {
  std::vector<std::optional<std::uint32_t>> checksums;
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
};

// Writes the records kept[0], ..., taking the CRC-32 of those told apart as
// they are copied. On failure nothing is left behind and DEST is as it was.
std::optional<Fault> write_image(PickWriter& state, const Sources& sources,
                                 std::span<const NumberedRecord> kept,
                                 const std::string& destination, const WriteChoice& choice,
                                 Written& written);

}  // namespace zdk::pick
