#pragma once

// For fuzz targets that run the whole merge in their own process: a fresh
// folder with named files in it, removed when the workspace goes, a merge
// state and the merge's events, of which nothing is shown.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "merge/merge.h"
#include "testing/temp_folder.h"

class MergeWorkspace {
 public:
  explicit MergeWorkspace(const std::vector<std::string>& names) {
    for (const std::string& name : names) paths_.push_back((folder_ / name).string());
  }
  MergeWorkspace(const MergeWorkspace&) = delete;
  MergeWorkspace& operator=(const MergeWorkspace&) = delete;

  // The path of the file given at index i.
  const std::string& path(std::size_t i) const { return paths_[i]; }
  zdk::MergeState& state() { return *state_; }

  // Merges the sources into the destination, which may exist: the driver's
  // fault, none where it merged.
  zdk::MergeOutcome merge(std::span<const char* const> sources, const char* destination) {
    return zdk::merge_images(*state_, sources, destination, {.overwrite = true, .face_streams = {}},
                             events_);
  }

 private:
  zdk::test::TempDir folder_;
  std::vector<std::string> paths_;
  zdk::MergeEvents events_;
  std::unique_ptr<zdk::MergeState> state_ = std::make_unique_for_overwrite<zdk::MergeState>();
};
