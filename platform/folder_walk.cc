#include "platform/folder_walk.h"

#include <algorithm>
#include <cerrno>

namespace zdk::platform {

// Pipes, sockets and devices are left out: reading one can wait for ever. A
// link that leads nowhere is taken as a file, so that opening it tells why.
std::optional<FolderWalk::Step> FolderWalk::enter(const std::string& path) {
  std::optional<FolderListing> listing = read_folder(path.c_str());
  if (!listing) return Step{path, errno != 0 ? errno : EIO, true};
  if (among_levels(listing->identity)) return std::nullopt;
  Level level{path, listing->identity, {}, {}};
  for (FolderEntry& entry : listing->entries) {
    if (entry.kind == PathKind::folder) {
      if (!entry.link) level.folders.push_back(std::move(entry.name));
    } else if (entry.kind == PathKind::regular_file || entry.kind == PathKind::nothing) {
      level.files.push_back(File{std::move(entry.name), entry.error});
    }
  }
  // std::string compares as unsigned bytes, so UTF-8 sorts by code point.
  std::ranges::sort(level.files, {}, &File::name);
  std::ranges::sort(level.folders);
  levels_.push_back(std::move(level));
  return std::nullopt;
}

bool FolderWalk::among_levels(const FileIdentity& identity) const {
  return std::ranges::any_of(levels_,
                             [&](const Level& level) { return level.identity == identity; });
}

std::optional<FolderWalk::Step> FolderWalk::next() {
  if (top_) {
    const std::string top = std::move(*top_);
    top_.reset();
    if (std::optional<Step> unreadable = enter(top)) return unreadable;
  }
  while (!levels_.empty()) {
    Level& level = levels_.back();
    if (level.next_file < level.files.size()) {
      const File& file = level.files[level.next_file++];
      return Step{path_in_folder(level.path, file.name), file.error, true};
    }
    if (level.next_folder < level.folders.size()) {
      const std::string folder = path_in_folder(level.path, level.folders[level.next_folder++]);
      if (std::optional<Step> unreadable = enter(folder)) return unreadable;
      continue;
    }
    levels_.pop_back();
  }
  return std::nullopt;
}

}  // namespace zdk::platform
