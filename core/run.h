#pragma once

// What every operation of the core shares: a fault as a value, and the events
// that a face is told of while the work goes on. The core prints nothing,
// reads no standard input, parses no options and never ends the process: a
// face (a program, the library, the page) turns a result into output and a
// status.

#include <cstdint>
#include <string>
#include <string_view>

namespace zdk::core {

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

// How far a run has come: images inspected, records read or copied, of a
// total where it is known (0 where not), and the file worked on.
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string_view file;
};

// What a face is told while a run goes on, each operation's events adding
// their own. Called on the thread that started the run.
class RunEvents {
 public:
  virtual ~RunEvents() = default;
  virtual void progress(const Progress& /*so_far*/) {}
  // Asked between one step and the next: true stops the run, which then
  // ends with a fault of FaultCode::cancelled and leaves no file behind.
  virtual bool cancelled() { return false; }
};

}  // namespace zdk::core
