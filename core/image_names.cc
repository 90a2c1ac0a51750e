/*
 * Yields one step at a time, finishing the walk of one folder before going on to the next name
 * given.
 */
#include "core/image_names.h"

#include <algorithm>
#include <string>

namespace zdk::core {

bool has_image_suffix(std::string_view name) {
  constexpr std::string_view SUFFIX = ".zdk";
  // Keeps the subtraction below from wrapping around for a name shorter than the suffix.
  if (name.size() < SUFFIX.size()) return false;
  const std::string_view end = name.substr(name.size() - SUFFIX.size());
  return std::equal(end.begin(), end.end(), SUFFIX.begin(), SUFFIX.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

std::optional<ImageNames::Step> ImageNames::next() {
  for (;;) {
    if (walk_) {
      std::optional<Step> step = walk_->next();
      if (!step) {
        walk_.reset();
        continue;
      }
      // A folder that could not be read is passed on whatever its name, so that the caller learns
      // of it.
      if (step->folder_error != 0 || has_image_suffix(step->path)) return step;
      continue;
    }
    if (next_name_ == names_.size()) return std::nullopt;
    const char* name = names_[next_name_++];
    if (recursive_ && !(standard_input_ && std::string_view(name) == "-") &&
        platform::kind_of_path(name) == platform::PathKind::folder) {
      walk_.emplace(name);
    } else {
      return Step{name};
    }
  }
}

}  // namespace zdk::core
