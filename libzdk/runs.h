#pragma once

// What the report calls and the document calls share: the caller's names
// checked, the progress callback as the core's events, and the status of a
// core fault.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/run.h"
#include "zdk/zdk.h"

namespace zdk::lib {

// The names as the core takes them; false where the array or a name is null.
bool names_given(const char* const* names, std::size_t count);
std::vector<std::string> names_of(const char* const* names, std::size_t count);

// The one table of the statuses that the core's faults give.
int status_of(core::FaultCode code);

// The caller's progress callback as a run's events: each progress is told
// to it, and a nonzero answer stops the run at the next question.
template <typename Events>
class Callback : public Events {
 public:
  Callback(zdk_progress progress, void* user) : progress_(progress), user_(user) {}

  void progress(const core::Progress& so_far) override {
    if (progress_ == nullptr || stop_) return;
    const std::string file(so_far.file);
    stop_ = progress_(user_, so_far.done, so_far.total, file.c_str()) != 0;
  }
  bool cancelled() override { return stop_; }

 private:
  zdk_progress progress_;
  void* user_;
  bool stop_ = false;
};

// A report for the caller, ending with the status and the fault's words;
// the report keeps the status it is given.
using ReportPtr = std::unique_ptr<zdk_report>;
int give(ReportPtr report, int status, zdk_report** into);

// The report's document as *json, and the report freed: the call's status,
// or the failure to make the document. None where there is no report.
int document_of(int status, zdk_report* report, char** json);

}  // namespace zdk::lib
