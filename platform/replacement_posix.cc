#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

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

// Random bits for a name, from the kernel; where it gives none, from the
// clock, since the name is only taken where no file has it.
unsigned name_bits() {
  std::uint32_t bits = 0;
  if (getentropy(&bits, sizeof bits) != 0) {
    bits = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return bits;
}

// Makes a new file of the name `stem` and a random part, where no file has
// that name, with what open(2) gives any new file: 0666 less the umask, or
// what the folder's default ACL says. The kernel applies the umask; reading it
// would mean setting it, for every thread of the process. -1 with errno set
// where no file could be made (EEXIST where every name tried was taken).
int create_new_file(const std::string& stem, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<char, 9> part{};
    std::snprintf(part.data(), part.size(), "%08x", name_bits());
    name = stem + part.data();
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

#ifdef __linux__
// The access ACL, kept by the kernel as an extended attribute; its mask is
// what the group's permission bits then hold.
constexpr const char* ACCESS_ACL = "system.posix_acl_access";

// What an extended attribute call gives: asked first for its size, then for
// the bytes. False, with errno set, when either call fails (ERANGE where the
// size grew between the two) or there is no memory for it.
template <typename Read>
bool read_attribute_bytes(Read read, std::unique_ptr<char[]>& bytes, std::size_t& size) {
  const ssize_t wanted = read(nullptr, 0);
  if (wanted < 0) return false;
  bytes.reset(new (std::nothrow) char[static_cast<std::size_t>(wanted) + 1]);
  if (!bytes) {
    errno = ENOMEM;
    return false;
  }
  const ssize_t got = read(bytes.get(), static_cast<std::size_t>(wanted));
  if (got < 0) return false;
  size = static_cast<std::size_t>(got);
  return true;
}

bool copy_attribute(int from, int to, const char* name) {
  std::unique_ptr<char[]> value;
  std::size_t size = 0;
  return read_attribute_bytes(
             [&](char* bytes, std::size_t n) { return fgetxattr(from, name, bytes, n); }, value,
             size) &&
         fsetxattr(to, name, value.get(), size, 0) == 0;
}

// Copies the extended attributes of one file to another, as a copy keeps
// those it may set, the access ACL only with `with_acl`. What the new file
// inherited from its folder's default ACL goes first. True when the new file
// has the old one's access ACL (with `with_acl`) or none.
bool copy_attributes(int from, int to, bool with_acl) {
  const bool inherited_gone =
      fremovexattr(to, ACCESS_ACL) == 0 || errno == ENODATA || errno == ENOTSUP;
  std::unique_ptr<char[]> names;
  std::size_t size = 0;
  if (!read_attribute_bytes([&](char* bytes, std::size_t n) { return flistxattr(from, bytes, n); },
                            names, size)) {
    // Where the file system keeps no attributes, there is no ACL either.
    return inherited_gone && errno == ENOTSUP;
  }
  bool acl_kept = inherited_gone;
  for (std::size_t at = 0; at < size; at += std::strlen(names.get() + at) + 1) {
    const char* name = names.get() + at;
    const bool acl = std::strcmp(name, ACCESS_ACL) == 0;
    if (acl && !with_acl) continue;
    if (!copy_attribute(from, to, name) && acl) acl_kept = false;
  }
  return acl_kept;
}
#else
// Elsewhere an ACL is no extended attribute, and none is copied.
bool copy_attributes(int /*from*/, int /*to*/, bool /*with_acl*/) { return true; }
#endif

// Gives the new file what the old one gives, as a copy keeps it, and never
// more: its owner and group where the process may set them (the group alone
// where the owner cannot be), its permission bits and its extended
// attributes, its ACL among them. Where the group is another, it gets no
// group bits, nor the set-group-ID bit or the ACL that would give them to
// it; where the owner is another, no set-user-ID bit; and where the ACL
// cannot be copied, no group bits, which would then hold the ACL's mask.
bool take_access(int old_fd, const struct stat& old_status, int fd) {
  // The owner and group first: changing them may clear the set-user-ID and
  // set-group-ID bits. A group member that is not the owner sets the group.
  if (fchown(fd, old_status.st_uid, old_status.st_gid) != 0) {
    static_cast<void>(fchown(fd, static_cast<uid_t>(-1), old_status.st_gid));
  }
  struct stat made {};
  if (fstat(fd, &made) != 0) return false;
  mode_t mode = old_status.st_mode & 07777;
  if (made.st_uid != old_status.st_uid) mode &= ~S_ISUID;
  const bool same_group = made.st_gid == old_status.st_gid;
  if (!same_group) mode &= ~(S_ISGID | S_IRWXG);
  // Before the ACL, whose mask changing the mode would rewrite.
  if (fchmod(fd, mode) != 0) return false;
  if (copy_attributes(old_fd, fd, same_group)) return true;
  return fchmod(fd, mode & ~S_IRWXG) == 0;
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

// Set once by a program's process entry; a library's caller never sets it.
std::atomic<bool> removal_on_signals{false};

}  // namespace

void remove_replacement_on_signals() { removal_on_signals.store(true); }

Replacement::~Replacement() { discard(); }

std::FILE* Replacement::create(const std::string& target, std::FILE* existing, const char* prefix) {
  struct stat status {};
  if (existing != nullptr && fstat(fileno(existing), &status) != 0) return nullptr;
  const std::string stem = target.substr(0, target.rfind('/') + 1) + prefix;
  std::string name = stem + "XXXXXX";
  const SignalsBlocked blocked;
  // A replacement is its owner's alone (mkstemp's 0600) until it has the old
  // file's access.
  const int fd = existing != nullptr ? mkstemp(name.data()) : create_new_file(stem, name);
  if (fd < 0) return nullptr;
  const bool given = existing == nullptr || take_access(fileno(existing), status, fd);
  std::FILE* stream = given ? fdopen(fd, "wb") : nullptr;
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
  if (removal_on_signals.load()) install_removal_handlers();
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
