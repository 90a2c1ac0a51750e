/*
 * Wraps a program's run between setting up the process and a last check of standard output.
 * run_process sets up first, chooses between the help and the run, and closes stdout last where
 * the program asks for that, so nothing may print to it afterwards. The help and version texts
 * share one helper that turns a failed write into STATUS_FAILED.
 */
#include "cli/process.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "core/version.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/replacement.h"

namespace zdk::cli {

int report_out_of_memory(const Program& program, std::FILE* out, std::FILE* err) {
  // Flushed first so that earlier output comes before the message where both streams reach the
  // same terminal or file.
  std::fflush(out);
  if (program.names_itself) {
    std::fprintf(err, "%s: %s\n", program.name, NOT_ENOUGH_MEMORY);
  } else {
    std::fputs("Not enough memory\n", err);
  }
  return STATUS_FAILED;
}

int report_write_error(const Program& program, int code, std::FILE* err) {
  const std::string what = std::string(program.name) + ": write error";
  std::fprintf(err, "%s\n", platform::system_error_text(what, code).c_str());
  return STATUS_FAILED;
}

namespace {

int print_text(const Program& program, const std::string& text, std::FILE* out, std::FILE* err) {
  platform::Output output(out);
  output.put(text);
  if (const int code = output.finish(); code != 0) return report_write_error(program, code, err);
  return STATUS_OK;
}

#ifdef _WIN32
constexpr bool ON_WINDOWS = true;
#else
constexpr bool ON_WINDOWS = false;
#endif

bool asks_for_help_as_on_windows(const Program& program, int argc, char* const* argv) {
  // The count is tested before argv[1] is read, and the null test keeps print_help from being
  // called without a text.
  return ON_WINDOWS && program.help != nullptr && argc >= 2 && std::strcmp(argv[1], "/?") == 0;
}

bool set_up(const Program& program) {
  if (program.reserve_standard_descriptors && !platform::reserve_standard_descriptors()) {
    return false;
  }
  if (program.ignore_write_signals) platform::ignore_write_signals();
  platform::remove_replacement_on_signals();
  return true;
}

}  // namespace

int print_help(const Program& program, std::FILE* out, std::FILE* err) {
  // The text becomes a std::string on the way, so help must not be null here.
  return print_text(program, program.help, out, err);
}

int print_version(const Program& program, std::FILE* out, std::FILE* err) {
  const std::string text = std::string(program.name) +
                           " (zdkmerge) " ZDKMERGE_VERSION "\n" ZDKMERGE_COPYRIGHT
                           "\nLicense " ZDKMERGE_LICENSE
                           ": <https://opensource.org/licenses/" ZDKMERGE_LICENSE ">.\n";
  return print_text(program, text, out, err);
}

int run_process(const Program& program, int argc, char** argv, Run run) {
  if (!set_up(program)) return STATUS_FAILED;
  platform::ProcessArguments arguments(argc, argv);
  const Ending ending = asks_for_help_as_on_windows(program, arguments.count(), arguments.values())
                            ? Ending{print_help(program, stdout, stderr)}
                            : run(arguments.count(), arguments.values(), stdout, stderr);
  if (!program.close_output_checked) return ending.status;
  // Asked before fclose, after which the stream must not be used.
  const bool reported = std::ferror(stdout) != 0;
  // fclose comes first in the test so that the stream is closed even after a failed write; the
  // run's own status then stands.
  if (std::fclose(stdout) != 0 && !reported) {
    report_write_error(program, errno, stderr);
    return ending.status_if_unwritten;
  }
  return ending.status;
}

}  // namespace zdk::cli
