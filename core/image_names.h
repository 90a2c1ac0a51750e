#pragma once

// The images that an inspection takes, in order: each name given as it is,
// and with recursive, in place of a folder, the images that a walk of it
// finds, the files whose names end in ".zdk" in any case.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/folder_walk.h"

namespace zdk::core {

// The names given: strings, or a program's arguments as they are, which ask
// for no memory before the inspection sets its own aside.
class NameList {
 public:
  NameList(std::span<const std::string> names) : strings_(names) {}
  NameList(std::span<const char* const> names) : arguments_(names), of_arguments_(true) {}

  std::size_t size() const { return of_arguments_ ? arguments_.size() : strings_.size(); }
  const char* operator[](std::size_t i) const {
    return of_arguments_ ? arguments_[i] : strings_[i].c_str();
  }

 private:
  std::span<const std::string> strings_;
  std::span<const char* const> arguments_;
  bool of_arguments_ = false;
};

class ImageNames {
 public:
  using Step = platform::FolderWalk::Step;

  // With standard_input, "-" is standard input and never walked, even where
  // a folder has that name.
  ImageNames(NameList names, bool recursive, bool standard_input)
      : names_(names), recursive_(recursive), standard_input_(standard_input) {}

  // An image, or a folder that cannot be read; none at the end.
  std::optional<Step> next();

 private:
  NameList names_;
  std::size_t next_name_ = 0;
  bool recursive_;
  bool standard_input_;
  std::optional<platform::FolderWalk> walk_;
};

bool has_image_suffix(std::string_view name);

}  // namespace zdk::core
