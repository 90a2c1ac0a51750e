#pragma once

// The images that zdkinfo inspects, in order: each name given as it is, and
// with --recursive, in place of a folder, the images that a walk of it finds,
// the files whose names end in ".zdk" in any case.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "platform/folder_walk.h"

namespace zdk::info {

class ImageNames {
 public:
  using Step = platform::FolderWalk::Step;

  ImageNames(std::span<char* const> names, bool recursive) : names_(names), recursive_(recursive) {}

  // An image, or a folder that cannot be read; none at the end.
  std::optional<Step> next();

 private:
  std::span<char* const> names_;
  std::size_t next_name_ = 0;
  bool recursive_;
  std::optional<platform::FolderWalk> walk_;
};

bool has_image_suffix(std::string_view name);

}  // namespace zdk::info
