#include "merge/console.h"

#include <algorithm>
#include <string_view>

#include "platform/control_characters.h"

namespace zdk {

std::string shown_name(const char* name, bool on_terminal) {
  if (!on_terminal) return name;
  std::string shown;
  for (std::string_view rest = name; !rest.empty();) {
    if (const std::size_t control = platform::control_character_size(rest); control != 0) {
      shown += '?';
      rest.remove_prefix(control);
      continue;
    }
    // Whole characters, so that no byte inside one is taken for a control;
    // any other byte outside UTF-8 as it is.
    const std::size_t length = std::max<std::size_t>(platform::utf8_character_size(rest), 1);
    shown += rest.substr(0, length);
    rest.remove_prefix(length);
  }
  return shown;
}

}  // namespace zdk
