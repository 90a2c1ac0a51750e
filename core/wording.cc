/*
 * Turns counts and track lists into text for messages, from the arguments alone.
 */
#include "core/wording.h"

namespace zdk::core {

std::string plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Neither sorts nor merges duplicates: 3, 3, 4 gives "3, 3-4", and no tracks give an empty string.
std::string ranges(const std::vector<unsigned>& tracks) {
  std::string text;
  for (std::size_t i = 0; i < tracks.size();) {
    std::size_t last = i;
    while (last + 1 < tracks.size() && tracks[last + 1] == tracks[last] + 1) ++last;
    if (!text.empty()) text += ", ";
    text += std::to_string(tracks[i]);
    if (last > i) {
      text += '-';
      text += std::to_string(tracks[last]);
    }
    // last is never below i, so each pass moves on by at least one track.
    i = last + 1;
  }
  return text;
}

}  // namespace zdk::core
