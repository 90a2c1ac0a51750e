#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/replacement.h"

namespace zdk::platform {
namespace {

// Whether a signal's default action ends the process (with a core dump or
// without), as that of every signal does but these, which stop it, continue
// it or are ignored. SIGKILL cannot be caught.
bool ends_by_default(int signal_number) {
  switch (signal_number) {
    case SIGKILL:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGURG:
    case SIGWINCH:
      return false;
    default:
      return true;
  }
}

// The signals that remove the replacement before they end the process: every
// one that ends it by default, the real-time ones too.
const sigset_t& removal_signals() {
  static const sigset_t signals = [] {
    sigset_t all;
    sigemptyset(&all);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      if (ends_by_default(signal_number)) sigaddset(&all, signal_number);
    }
    return all;
  }();
  return signals;
}

// The one replacement that a signal removes. A signal handler can reach
// nothing else, so this is the tools' only state beside their own. It is set
// and cleared with the signals blocked.
std::atomic<const char*> pending_removal{nullptr};

extern "C" void remove_replacement_and_end(int signal_number) {
  if (const char* path = pending_removal.load()) unlink(path);
  // SA_RESETHAND has put the default action back: the signal ends the
  // process as it would have, with a core dump where it makes one.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Keeps the removal signals waiting while the replacement's name is made or
// taken, so that a handler never sees it half done.
class SignalsBlocked {
 public:
  SignalsBlocked() { sigprocmask(SIG_BLOCK, &removal_signals(), &previous_); }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

// A signal that the process was started ignoring (as under nohup), or that
// the tool ignores itself (SIGPIPE, SIGXFSZ), or that has a handler of its
// own, keeps it; the others get this handler, once. While it runs, the other
// removal signals wait.
void install_removal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = remove_replacement_and_end;
  action.sa_flags = SA_RESETHAND;
  action.sa_mask = removal_signals();
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction previous {};
    if (sigismember(&removal_signals(), signal_number) == 1 &&
        sigaction(signal_number, nullptr, &previous) == 0 &&
        (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL) {
      sigaction(signal_number, &action, nullptr);
    }
  }
}

void remove_file(const std::string& path) { unlink(path.c_str()); }

// What open(2) gives a new file: mkstemp makes its file for its owner alone.
mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Gives the file the name only where nothing has it: renameat2 refuses an
// existing name in one step; where the file system cannot, a hard link does
// as much, and the old name is then removed.
bool rename_exclusively(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace

Replacement::~Replacement() { discard(); }

std::FILE* Replacement::create(const std::string& target, std::FILE* existing, const char* prefix) {
  struct stat status {};
  if (existing != nullptr && fstat(fileno(existing), &status) != 0) return nullptr;
  std::string name = target.substr(0, target.rfind('/') + 1) + prefix + "XXXXXX";
  const SignalsBlocked blocked;
  const int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  // The group first: changing it may clear the set-user-ID and set-group-ID bits.
  if (existing != nullptr) static_cast<void>(fchown(fd, status.st_uid, status.st_gid));
  const mode_t mode = existing != nullptr ? status.st_mode & 07777 : new_file_mode();
  std::FILE* stream = fchmod(fd, mode) == 0 ? fdopen(fd, "wb") : nullptr;
  if (stream == nullptr) {
    const int code = errno;
    close(fd);
    remove_file(name);
    errno = code;
    return nullptr;
  }
  path_ = name;
  target_ = target;
  pending_removal.store(path_.c_str());
  install_removal_handlers();
  return stream;
}

bool Replacement::commit(bool replace) {
  const SignalsBlocked blocked;
  const bool renamed = replace ? std::rename(path_.c_str(), target_.c_str()) == 0
                               : rename_exclusively(path_, target_);
  const int code = errno;
  if (!renamed) remove_file(path_);
  pending_removal.store(nullptr);
  path_.clear();
  errno = code;
  return renamed;
}

void Replacement::discard() {
  if (!active()) return;
  const SignalsBlocked blocked;
  remove_file(path_);
  pending_removal.store(nullptr);
  path_.clear();
}

}  // namespace zdk::platform
