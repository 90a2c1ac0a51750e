#include "platform/output.h"

#include <cerrno>

namespace zdk::platform {

void Output::put(std::string_view text) {
  if (text_ != nullptr) {
    text_->append(text);
    return;
  }
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) note_failure();
}

void Output::flush() {
  if (text_ != nullptr) return;
  if (std::fflush(stream_) != 0) note_failure();
}

int Output::finish() {
  if (text_ != nullptr) return 0;
  flush();
  // A failure the C library kept to itself, without an errno of its own.
  if (error_ == 0 && std::ferror(stream_)) error_ = EIO;
  return error_;
}

void Output::note_failure() {
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

}  // namespace zdk::platform
