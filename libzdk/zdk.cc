// zdk_version and zdk_status_text: what the library says of itself.

#include "zdk/zdk.h"

#include "core/version.h"

extern "C" {

const char* zdk_version(void) { return ZDKMERGE_VERSION; }

// The texts are literals: they are never freed, and the answer is never null, even for a number
// that is no status.
const char* zdk_status_text(int status) {
  switch (status) {
    case ZDK_OK:
      return "success";
    // Not a failure: zdk_report_header and zdk_report_damage also give it, for a part that has no
    // header or no damage.
    case ZDK_END:
      return "no record left";
    case ZDK_EINVAL:
      return "invalid argument";
    case ZDK_ENOMEM:
      return "not enough memory";
    case ZDK_EIO:
      return "input or output failed";
    case ZDK_EDAMAGED:
      return "damaged image";
    case ZDK_EEXIST:
      return "destination exists";
    case ZDK_EREFUSED:
      return "images do not make one image";
    case ZDK_EUSAGE:
      return "options or names not taken";
    case ZDK_EFAILED:
      return "failed";
    case ZDK_ECANCELLED:
      return "cancelled";
    default:
      return "unknown status";
  }
}

}  // extern "C"
