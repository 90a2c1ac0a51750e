#pragma once

// Walks the tree of folders under one, the same on every system: names in
// each folder sorted byte by byte (as UTF-8, on Windows too), a folder's files
// before its subfolders, so that two walks of one tree go alike. A link to a
// file is followed; a link to a folder is not, nor a folder that is one of
// those it lies in (a loop, as a mount can make one). A folder that cannot be
// read, or a name in one that cannot be looked at, is told as a step of its
// own, and the walk goes on.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace zdk::platform {

class FolderWalk {
 public:
  // A file, or a folder or name that cannot be read and why (its errno);
  // whether a walk found it (else it was a name given as it is).
  struct Step {
    std::string path;
    int folder_error = 0;
    bool walked = false;
  };

  explicit FolderWalk(std::string top) : top_(std::move(top)) {}

  // None once the walk is over.
  std::optional<Step> next();

 private:
  // A name to give, or one that cannot be looked at and why (its errno).
  struct File {
    std::string name;
    int error = 0;
  };
  // A folder being walked: its files given one by one, then its subfolders
  // entered one by one.
  struct Level {
    std::string path;
    FileIdentity identity;
    std::vector<File> files;
    std::vector<std::string> folders;
    std::size_t next_file = 0;
    std::size_t next_folder = 0;
  };

  // Enters the folder; the step to tell when it cannot be read.
  std::optional<Step> enter(const std::string& path);
  bool among_levels(const FileIdentity& identity) const;

  std::optional<std::string> top_;  // until it is entered
  std::vector<Level> levels_;
};

}  // namespace zdk::platform
