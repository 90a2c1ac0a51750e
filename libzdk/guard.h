#pragma once

// What every call of the C interface shares: no exception leaves it, and
// memory that runs out is a status.

#include <new>

#include "zdk/zdk.h"

namespace zdk::lib {

// Runs `call`, which gives a status; ZDK_ENOMEM where memory ran out.
template <typename Call>
int guarded(Call call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return ZDK_ENOMEM;
  } catch (...) {
    return ZDK_EFAILED;
  }
}

}  // namespace zdk::lib
