#pragma once

// A new file that takes the place of an existing one only once it is whole:
// it is made beside the old file, written, put on the disk, and then renamed
// over it in one step. Until then the old file stays exactly as it was, every
// byte, under every name it has.

#include <cstdio>
#include <string>

namespace zdk::platform {

// From the first replacement made on, every signal that ends the process by
// default (SIGKILL aside, and one ignored or handled otherwise) removes the
// replacement that exists when it comes, before it ends the process; on
// Windows SIGINT, SIGTERM and SIGBREAK. For a program's process entry: a
// library's caller keeps its signals as they are, and a replacement is then
// only removed by its owner.
void remove_replacement_on_signals();

class Replacement {
 public:
  Replacement() = default;
  ~Replacement();  // discards a replacement that was not committed
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Creates, exclusively, a new file named `prefix` and a random part in the
  // folder of `target` (an absolute path whose links are resolved). With
  // `existing` (the open target) it gets that file's permission bits, ACL and
  // other extended attributes and, where the process may set them, its owner
  // and group, or its group alone, but never gives access that file did not
  // give; without, what any new file gets. Gives its stream, or null with errno set. While it
  // exists, a signal removes it as remove_replacement_on_signals tells.
  std::FILE* create(const std::string& target, std::FILE* existing, const char* prefix);

  // Renames the replacement, its stream synced and closed by the caller, to
  // the target: over it, or with `replace` false only where the target does
  // not exist (else EEXIST). False with errno set; the replacement is then
  // discarded.
  bool commit(bool replace = true);

  // Removes the replacement; its stream must be closed (Windows removes no
  // file that is open). Does nothing when there is none.
  void discard();

  bool active() const { return !path_.empty(); }

 private:
  std::string path_;  // empty when there is no replacement
  std::string target_;
#ifdef _WIN32
  std::wstring native_path_;
  std::wstring native_target_;
#endif
};

}  // namespace zdk::platform
