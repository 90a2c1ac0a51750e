#pragma once

// zdkpick's report of a run: each source read, what became of its records,
// and the image written, as text for people or as one JSON document for
// scripts, onto a stream or into a string.

#include <cstdio>
#include <string>

#include "core/pick.h"

namespace zdk::render {

// verbose: a line for every record read, in read order, not only for those
// that need a look; the result must keep every record for it.
struct PickTextOptions {
  bool verbose = false;
};

std::string pick_text(const core::PickResult& result, const PickTextOptions& options);
// The JSON document lists every record where the result keeps them all.
std::string pick_json(const core::PickResult& result);

// Each gives 0, or the error code of the first write that failed.
int write_pick_text(const core::PickResult& result, const PickTextOptions& options,
                    std::FILE* stream);
int write_pick_json(const core::PickResult& result, std::FILE* stream);

}  // namespace zdk::render
