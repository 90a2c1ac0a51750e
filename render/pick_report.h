#pragma once

// zdkpick's report: each source read, what became of its records, and the
// image written, as text for people or as one JSON document for scripts.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "inspect/report.h"
#include "pick/selection.h"
#include "pick/sources.h"

namespace zdk::pick {

struct PickReport {
  const Sources* sources = nullptr;
  const Selection* selection = nullptr;  // none when reading stopped
  // The copies left out for another that differ from the copy kept, in
  // read order. Empty where the copies were not compared.
  std::vector<NumberedRecord> differing;
  Prefer prefer = Prefer::last;
  const char* destination = "";
  // The tracks of the image written (or, with dry-run, that would be).
  std::optional<inspect::TrackTally> result;
  std::optional<std::string> error;  // what stopped the run
  bool verbose = false;              // a line for every record, in read order
  bool dry_run = false;              // nothing written: the result is what would be
};

// Each gives 0, or the error code of the first write that failed.
int write_text(const PickReport& report, std::FILE* stream);
int write_json(const PickReport& report, std::FILE* stream);

}  // namespace zdk::pick
