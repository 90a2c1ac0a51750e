// The page's way into the core: one of the three programs run on its
// arguments, as its process entry would run it, with standard output and
// error going to files of emscripten's in-memory file system, which the page
// reads back together with whatever the program wrote.

#include <cstdio>
#include <cstring>

#include "viewer/decode_bench.h"
#include "zdkinfo/zdkinfo.h"
#include "zdkmerge/run_tool.h"
#include "zdkpick/zdkpick.h"

namespace {

constexpr const char* OUT_PATH = "/run/out";
constexpr const char* ERR_PATH = "/run/err";

int run_program(int argc, char** argv, std::FILE* out, std::FILE* err) {
  if (std::strcmp(argv[0], "zdkinfo") == 0) return zdk::info::run_info(argc, argv, out, err);
  if (std::strcmp(argv[0], "zdkpick") == 0) return zdk::pick::run_pick(argc, argv, out, err);
  zdk::Console console;
  console.out = out;
  console.err = err;
  return zdk::run_tool(argc, argv, console);
}

}  // namespace

// argv[0] names the program: zdkinfo, zdkpick or zdkmerge. Gives its exit
// status, or -1 where the output files cannot be made.
extern "C" int zdkview_run(int argc, char** argv) {
  std::FILE* out = std::fopen(OUT_PATH, "wb");
  std::FILE* err = std::fopen(ERR_PATH, "wb");
  int status = -1;
  if (out != nullptr && err != nullptr) status = run_program(argc, argv, out, err);
  if (out != nullptr) std::fclose(out);
  if (err != nullptr) std::fclose(err);
  return status;
}

// For the benchmark page: MB/s of decoded output for one shape of packed data.
extern "C" double zdkview_decode_rate(int shape) { return zdk::view::decode_rate(shape); }
