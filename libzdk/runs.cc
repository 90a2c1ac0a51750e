/*
 * Checks and copies the caller's names before a run, and turns its outcome into a status and a
 * report after it. names_given has to come before names_of, which builds a string from each
 * pointer unchecked. A report then goes to the caller through give, or is reduced to its document
 * by document_of.
 */
#include "libzdk/runs.h"

#include "libzdk/report.h"

namespace zdk::lib {

bool names_given(const char* const* names, std::size_t count) {
  // A null array with a count of 0 passes: names_of then makes an empty list of it.
  if (names == nullptr && count > 0) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (names[i] == nullptr) return false;
  }
  return true;
}

std::vector<std::string> names_of(const char* const* names, std::size_t count) {
  return std::vector<std::string>(names, names + count);
}

int status_of(core::FaultCode code) {
  switch (code) {
    case core::FaultCode::usage:
      return ZDK_EUSAGE;
    case core::FaultCode::cannot_open:
      return ZDK_EIO;
    case core::FaultCode::damaged:
      return ZDK_EDAMAGED;
    case core::FaultCode::refused:
      return ZDK_EREFUSED;
    case core::FaultCode::exists:
      return ZDK_EEXIST;
    case core::FaultCode::failed:
      // Shares the last return with any code outside the enum.
      break;
    case core::FaultCode::out_of_memory:
      return ZDK_ENOMEM;
    case core::FaultCode::cancelled:
      return ZDK_ECANCELLED;
  }
  return ZDK_EFAILED;
}

int give(ReportPtr report, int status, zdk_report** into) {
  report->status = status;
  *into = report.release();
  return status;
}

int document_of(int status, zdk_report* report, char** json) {
  if (report == nullptr) return status;
  // The text is a copy, so the report can be freed before it is used.
  const int made = zdk_report_json(report, json);
  zdk_report_free(report);
  return made == ZDK_OK ? status : made;
}

}  // namespace zdk::lib

extern "C" {

// The header's type: the document is the caller's, to be freed.
void zdk_free(char* json) { delete[] json; }  // NOLINT(readability-non-const-parameter)

}  // extern "C"
