#pragma once

// The stream a report is written to, which remembers the first write that
// failed, so that a report cut short is never taken for a whole one; or a
// string that the report is made in, for a face that shows it itself.

#include <cstdio>
#include <string>
#include <string_view>

namespace zdk::platform {

class Output {
 public:
  explicit Output(std::FILE* stream) : stream_(stream) {}
  // Appends to text, which never fails.
  explicit Output(std::string& text) : text_(&text) {}

  void put(std::string_view text);
  // Passes on what the stream holds, for a reader that takes each line as it
  // comes; a failure counts as a write's.
  void flush();
  // Flushes the stream. Gives 0, or the error code of the first write that
  // failed, the flush included.
  int finish();

 private:
  void note_failure();

  std::FILE* stream_ = nullptr;
  std::string* text_ = nullptr;
  int error_ = 0;
};

}  // namespace zdk::platform
