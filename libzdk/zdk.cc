// The C interface's calls. To be filled in: for now each refuses.

#include "zdk/zdk.h"

extern "C" {

const char* zdk_version(void) { return ""; }

const char* zdk_status_text(int) { return ""; }

int zdk_open(const char*, zdk_image**) { return ZDK_EINVAL; }
int zdk_open_memory(const void*, size_t, zdk_image**) { return ZDK_EINVAL; }
int zdk_header_of(const zdk_image*, zdk_header*) { return ZDK_EINVAL; }
int zdk_next(zdk_image*, zdk_record*) { return ZDK_EINVAL; }
const char* zdk_error(const zdk_image*) { return ""; }
int zdk_close(zdk_image*) { return ZDK_OK; }

int zdk_writer_create(const char*, unsigned, unsigned, zdk_writer**) { return ZDK_EINVAL; }
int zdk_writer_add(zdk_writer*, const zdk_record*) { return ZDK_EINVAL; }
int zdk_writer_commit(zdk_writer*) { return ZDK_EINVAL; }
int zdk_writer_abandon(zdk_writer*) { return ZDK_OK; }

int zdk_inspect(const char* const*, size_t, unsigned, char** json) {
  if (json != nullptr) *json = nullptr;
  return ZDK_EINVAL;
}
int zdk_pick_options_init(zdk_pick_options*) { return ZDK_EINVAL; }
int zdk_pick(const char* const*, size_t, const char*, const zdk_pick_options*, char** json) {
  if (json != nullptr) *json = nullptr;
  return ZDK_EINVAL;
}
int zdk_merge(const char* const*, size_t, const char*, unsigned, char** json) {
  if (json != nullptr) *json = nullptr;
  return ZDK_EINVAL;
}
void zdk_free(char*) {}

}  // extern "C"
