#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/replacement.h"

namespace zdk::platform {
namespace {

constexpr std::array REMOVAL_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

// The one replacement that a signal removes. A signal handler can reach
// nothing else, so this is the tools' only state beside their own. It is set
// and cleared with the signals blocked.
std::atomic<const char*> pending_removal{nullptr};

extern "C" void remove_replacement_and_end(int signal_number) {
  if (const char* path = pending_removal.load()) unlink(path);
  // SA_RESETHAND has put the default action back: the signal ends the
  // process as it would have.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Keeps SIGINT, SIGTERM and SIGHUP waiting while the replacement's name is
// made or taken, so that a handler never sees it half done.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal_number : REMOVAL_SIGNALS) sigaddset(&blocked, signal_number);
    sigprocmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

// A signal that the process was started ignoring (as under nohup), or that
// has a handler of its own, keeps it; the others get this handler, once.
void install_removal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = remove_replacement_and_end;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : REMOVAL_SIGNALS) {
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) == 0 &&
        (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL) {
      sigaction(signal_number, &action, nullptr);
    }
  }
}

void remove_file(const std::string& path) { unlink(path.c_str()); }

}  // namespace

Replacement::~Replacement() { discard(); }

std::FILE* Replacement::create(const std::string& target, std::FILE* existing, const char* prefix) {
  struct stat status {};
  if (fstat(fileno(existing), &status) != 0) return nullptr;
  std::string name = target.substr(0, target.rfind('/') + 1) + prefix + "XXXXXX";
  const SignalsBlocked blocked;
  const int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  // The group first: changing it may clear the set-user-ID and set-group-ID bits.
  static_cast<void>(fchown(fd, status.st_uid, status.st_gid));
  std::FILE* stream = fchmod(fd, status.st_mode & 07777) == 0 ? fdopen(fd, "wb") : nullptr;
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

bool Replacement::commit() {
  const SignalsBlocked blocked;
  const bool renamed = std::rename(path_.c_str(), target_.c_str()) == 0;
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
