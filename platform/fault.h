#pragma once

// A fault as a value: what stopped a run, for every layer that can stop one.
// The core gives it to the faces as core::Fault (core/run.h), which turn it
// into output and a status.

#include <string>
#include <utility>

namespace zdk {

// What kind of fault stopped a run, as the faces tell it: a program by its
// exit status, the library by its status.
enum class FaultCode {
  usage,          // the request itself cannot be run (too few names, a bad value)
  cannot_open,    // a file that could not be opened or read
  damaged,        // an image damaged beyond what the options allow
  refused,        // the images do not make one image, or nothing would be written
  exists,         // the destination exists and is not to be replaced
  failed,         // anything else that stopped the run: a write, a changed source
  out_of_memory,  // memory ran out
  cancelled,      // the face asked the run to stop
};

// What stopped a run: its kind, the file it stopped at (as given; empty for
// none), the system error of the call that failed (errno, 0 for none), the
// tool's own reason where there is no system error behind it, the step that
// was being done, and the words the programs print for it (without a
// program's name).
struct Fault {
  FaultCode code = FaultCode::failed;
  std::string file;
  int system_error = 0;
  std::string reason;
  std::string step;
  std::string message;
};

// A fault of the kind and with the words given, its other fields to be set
// where they are known.
inline Fault make_fault(FaultCode code, std::string message) {
  Fault fault;
  fault.code = code;
  fault.message = std::move(message);
  return fault;
}

// The words for memory that ran out, in any program's message.
inline constexpr const char* NOT_ENOUGH_MEMORY = "not enough memory";

inline Fault out_of_memory_fault() {
  return make_fault(FaultCode::out_of_memory, NOT_ENOUGH_MEMORY);
}

// A run stopped because its face asked: no program does, so no program has
// words for it.
inline Fault cancelled_fault() { return make_fault(FaultCode::cancelled, "cancelled"); }

}  // namespace zdk
