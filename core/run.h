#pragma once

// What every operation of the core shares: a fault as a value, and the events
// that a face is told of while the work goes on. The core prints nothing,
// reads no standard input, parses no options and never ends the process: a
// face (a program, the library, the page) turns a result into output and a
// status.

#include <cstdint>
#include <string_view>

#include "platform/fault.h"

namespace zdk::core {

// Defined below the core, where a run's parts make them too.
using zdk::Fault;
using zdk::FaultCode;

// How far a run has come: images inspected, records read or copied, of a
// total where it is known (0 where not), and the file worked on.
struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string_view file;
};

// What a face is told while a run goes on, each operation's events adding
// their own. Called one at a time, in order: on the thread that started the
// run, or, where the run works on several threads, on any of them.
class RunEvents {
 public:
  virtual ~RunEvents() = default;
  virtual void progress(const Progress& /*so_far*/) {}
  // Asked between one step and the next: true stops the run, which then
  // ends with a fault of FaultCode::cancelled and leaves no file behind.
  virtual bool cancelled() { return false; }
};

}  // namespace zdk::core
