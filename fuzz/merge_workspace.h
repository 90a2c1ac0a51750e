#pragma once

// For fuzz targets that run the whole merge in their own process: a fresh
// folder with named files in it, removed when the workspace goes, and a merge
// state whose messages go to /dev/null.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "merge/merge.h"
#include "testing/temp_folder.h"

class MergeWorkspace {
 public:
  explicit MergeWorkspace(const std::vector<std::string>& names) {
    for (const std::string& name : names) paths_.push_back((folder_ / name).string());
    null_out_ = std::fopen("/dev/null", "w");
    FUZZ_CHECK(null_out_ != nullptr);
    state_->console = zdk::Console{stdin, null_out_, null_out_};
  }
  ~MergeWorkspace() { std::fclose(null_out_); }
  MergeWorkspace(const MergeWorkspace&) = delete;
  MergeWorkspace& operator=(const MergeWorkspace&) = delete;

  // The path of the file given at index i.
  const std::string& path(std::size_t i) const { return paths_[i]; }
  zdk::MergeState& state() { return *state_; }

 private:
  zdk::test::TempDir folder_;
  std::vector<std::string> paths_;
  std::FILE* null_out_ = nullptr;
  std::unique_ptr<zdk::MergeState> state_ = std::make_unique_for_overwrite<zdk::MergeState>();
};
