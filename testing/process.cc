#include "testing/process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <vector>

#include "testing/image_builder.h"

namespace zdk::test {
namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  const build::Bytes bytes = build::read_file(path);
  return {bytes.begin(), bytes.end()};
}

int open_or_die(const fs::path& path, int flags) {
  const int fd = open(path.c_str(), flags, 0600);
  if (fd < 0) _exit(127);
  return fd;
}

// The inherited environment with the launch's entries added, each replacing
// an inherited one of the same name.
std::vector<std::string> environment_for(const Launch& launch) {
  std::vector<std::string> entries;
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string inherited = *entry;
    bool replaced = false;
    for (const std::string& added : launch.environment) {
      replaced = replaced || name_of(added) == name_of(inherited);
    }
    if (!replaced) entries.push_back(inherited);
  }
  entries.insert(entries.end(), launch.environment.begin(), launch.environment.end());
  return entries;
}

const char* windows_build() {
  const char* folder = std::getenv("ZDK_TEST_WINDOWS_BUILD");
  return folder != nullptr && *folder != '\0' ? folder : nullptr;
}

// The emulator's command line: Wine for Windows programs, else the build's,
// its words joined by '|'.
std::vector<std::string> emulator_words() {
  if (windows_tools()) return {"wine"};
  std::vector<std::string> words;
  static constexpr char EMULATOR[] = ZDK_TEST_EMULATOR;
  const std::string_view line(EMULATOR);
  for (std::size_t start = 0; start < line.size();) {
    const std::size_t end = std::min(line.find('|', start), line.size());
    words.emplace_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// What a Windows program writes in text mode, with its line ends as LF.
std::string without_carriage_returns(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n') plain.push_back(text[i]);
  }
  return plain;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A run that Wine itself ended before the program began.
bool wine_failed_to_start(const RunResult& result) {
  return (result.status == 1 && result.out.empty() && result.err.empty()) ||
         result.err.starts_with("wine:");
}

}  // namespace

bool under_emulator() { return !emulator_words().empty(); }

bool windows_tools() { return windows_build() != nullptr; }

std::string zdkmerge_program() {
  return windows_tools() ? std::string(windows_build()) + "/zdkmerge.exe" : ZDKMERGE_BINARY;
}

std::string zdkinfo_program() {
  return windows_tools() ? std::string(windows_build()) + "/zdkinfo.exe" : ZDKINFO_BINARY;
}

std::string zdkpick_program() {
  return windows_tools() ? std::string(windows_build()) + "/zdkpick.exe" : ZDKPICK_BINARY;
}

RunResult run_zdkmerge(const fs::path& folder, const std::vector<std::string>& args,
                       const std::string& input, const Launch& launch) {
  return run_program(zdkmerge_program(), folder, args, input, launch);
}

RunResult run_program(const std::string& program, const fs::path& folder,
                      const std::vector<std::string>& args, const std::string& input,
                      const Launch& launch) {
  RunResult result = Running(program, folder, args, input, launch).finish();
  // Wine, loaded down by the stages that run beside it, now and then fails
  // to start a program at all: the tools never end with status 1 without a
  // word, and never print "wine:". Such a start is tried again.
  for (int attempt = 1; attempt < 3 && windows_tools() && wine_failed_to_start(result); ++attempt) {
    std::fprintf(stderr, "Wine did not start %s (status %d: %s); trying again\n", program.c_str(),
                 result.status, result.err.c_str());
    result = Running(program, folder, args, input, launch).finish();
  }
  return result;
}

namespace {

// In the child, before the tool starts: its standard output as the launch asks.
void redirect_output(const Launch& launch, const fs::path& folder, const fs::path& captured) {
  if (launch.stdout_broken_pipe) {
    int ends[2];
    if (pipe(ends) != 0) _exit(127);
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
  } else if (launch.stdout_file) {
    dup2(open_or_die(folder / *launch.stdout_file, O_WRONLY | O_APPEND), STDOUT_FILENO);
  } else {
    dup2(open_or_die(captured, O_WRONLY | O_CREAT | O_TRUNC), STDOUT_FILENO);
  }
}

// A pseudo-terminal: its master side and the terminal that the tool gets,
// which passes bytes as they are written. Neither is inherited by the
// programs that other tests start meanwhile, so that its master reads the
// end of this tool's output as soon as this tool ends.
std::pair<int, int> open_terminal(unsigned columns) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || grantpt(master) != 0 ||
      unlockpt(master) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  const char* name = ptsname(master);
  const int terminal = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  if (terminal < 0 || tcgetattr(terminal, &settings) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  winsize window{};
  window.ws_row = 24;
  window.ws_col = static_cast<unsigned short>(columns);
  if (tcsetattr(terminal, TCSANOW, &settings) != 0 || ioctl(terminal, TIOCSWINSZ, &window) != 0) {
    throw std::runtime_error("cannot set up a pseudo-terminal");
  }
  return {master, terminal};
}

// Everything written to the terminal until the last process that had it open
// closed it (Linux then answers EIO).
std::string read_terminal(int master) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return text;
    }
  }
}

void set_limit(int resource, std::uint64_t bytes) {
  if (bytes == 0) return;
  const rlimit limit = {bytes, bytes};
  if (setrlimit(resource, &limit) != 0) _exit(127);
}

}  // namespace

Running::Running(const std::string& program, const fs::path& folder,
                 const std::vector<std::string>& args, const std::string& input,
                 const Launch& launch) {
  const fs::path in_path = capture_ / "stdin";
  const fs::path out_path = capture_ / "stdout";
  const fs::path err_path = capture_ / "stderr";
  if (!build::write_file(in_path, build::Bytes(input.begin(), input.end())) ||
      !build::write_file(out_path, {})) {
    throw std::runtime_error("cannot write " + in_path.string());
  }

  std::vector<std::string> arguments = emulator_words();
  arguments.push_back(program);
  arguments.insert(arguments.end(), args.begin(), args.end());
  const std::vector<char*> argv = pointers_to(arguments);
  std::vector<std::string> environment = environment_for(launch);
  const std::vector<char*> envp = pointers_to(environment);

  int terminal = -1;
  if (launch.output_to_terminal) {
    std::tie(terminal_, terminal) = open_terminal(launch.terminal_columns);
  }
  const std::vector<gid_t> other_groups(launch.other_groups.begin(), launch.other_groups.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Every signal starts at its default action, none blocked; one that dumps
    // a core ends the tool without writing it.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      signal(signal_number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit no_core = {0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(127);
    for (const int signal_number : launch.ignored_signals) signal(signal_number, SIG_IGN);
    dup2(open_or_die(launch.stdin_file ? folder / *launch.stdin_file : in_path, O_RDONLY),
         STDIN_FILENO);
    dup2(open_or_die(err_path, O_WRONLY | O_CREAT | O_TRUNC), STDERR_FILENO);
    redirect_output(launch, folder, out_path);
    if (launch.stderr_to_stdout) dup2(STDOUT_FILENO, STDERR_FILENO);
    if (terminal >= 0) {
      dup2(terminal, STDOUT_FILENO);
      dup2(terminal, STDERR_FILENO);
    }
    if (launch.user_and_group) {
      const auto [user, group] = *launch.user_and_group;
      if (setgroups(other_groups.size(), other_groups.data()) != 0 || setgid(group) != 0 ||
          setuid(user) != 0) {
        _exit(127);
      }
    }
    if (chdir(folder.c_str()) != 0) _exit(127);
    set_limit(RLIMIT_AS, launch.address_space_limit);
    set_limit(RLIMIT_FSIZE, launch.file_size_limit);
    for (const int fd : launch.closed_descriptors) close(fd);
    // The path is searched for the emulator's name; the tools' paths are whole.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (terminal >= 0) close(terminal);
}

FedFifo::FedFifo(const fs::path& path, const std::vector<std::uint8_t>& head,
                 const std::vector<std::uint8_t>& tail, std::optional<std::uint64_t> length) {
  if (tail.empty() || mkfifo(path.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot make the FIFO " + path.string());
  }
  // The tail repeated into blocks of some size, so that few writes feed much.
  std::vector<std::uint8_t> block;
  while (block.size() < 65536) block.insert(block.end(), tail.begin(), tail.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ != 0) return;
  // A reader that goes away ends the feeder.
  signal(SIGPIPE, SIG_DFL);
  const int fd = open(path.c_str(), O_WRONLY);
  std::uint64_t left = length.value_or(UINT64_MAX);
  const auto feed = [&](const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size()));
    while (done < size) {
      const ssize_t written = write(fd, bytes.data() + done, size - done);
      if (written <= 0) _exit(1);
      done += static_cast<std::size_t>(written);
    }
    left -= size;
    return left > 0;
  };
  if (fd < 0) _exit(127);
  if (feed(head)) {
    while (feed(block)) {
    }
  }
  close(fd);
  _exit(0);
}

FedFifo::~FedFifo() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

RunResult Running::finish() {
  const bool on_terminal = terminal_ >= 0;
  std::string terminal_text;
  if (on_terminal) {
    terminal_text = read_terminal(terminal_);
    close(terminal_);
    terminal_ = -1;
  }
  int wait_status = 0;
  if (waitpid(pid_, &wait_status, 0) != pid_) throw std::runtime_error("waitpid failed");
  RunResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  result.out = on_terminal ? terminal_text : read_text(capture_ / "stdout");
  result.err = read_text(capture_ / "stderr");
  if (windows_tools()) {
    result.out = without_carriage_returns(result.out);
    result.err = without_carriage_returns(result.err);
  }
  return result;
}

}  // namespace zdk::test
