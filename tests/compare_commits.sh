#!/usr/bin/env bash
# Compares the programs of a build of this tree with those of the commit
# before HEAD (or of ZDK_BASELINE_COMMIT where it is set), byte for byte, on
# the inputs of tests/compare_tools.sh: exit status, standard output,
# standard error and the files they leave.
#   tests/compare_commits.sh BUILD
# BUILD has the tests (its make_corpus makes the random images). The commit
# before HEAD is built in build-baseline/, its three programs alone, with
# neither the tests, the page nor the fuzzers, and kept until HEAD moves on.
# Without git, outside a clone or where HEAD has no parent in the
# clone (its first commit, or a shallow clone), it says so and skips.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd -P)
baseline=$source_dir/build-baseline

skip() {
  echo "compare_commits: $*: the programs are not compared with the previous commit's"
  exit 0
}
command -v git >/dev/null || skip "git is missing"
[ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" = "$source_dir" ] ||
  skip "the source is no git clone"
commit=$(git -C "$source_dir" rev-parse --verify --quiet "${ZDK_BASELINE_COMMIT:-HEAD~1}^{commit}") ||
  skip "${ZDK_BASELINE_COMMIT:-HEAD~1} is no commit of this clone"

if [ "$(cat "$baseline/commit" 2>/dev/null)" != "$commit" ]; then
  rm -rf "$baseline/source" "$baseline/commit"
  mkdir -p "$baseline/source"
  # Dated now (-m), not by the commit: files older than the last build's
  # objects would leave those objects standing.
  git -C "$source_dir" archive "$commit" | tar -x -m -C "$baseline/source"
  echo "$commit" >"$baseline/commit"
fi
cmake -S "$baseline/source" -B "$baseline/build" -G Ninja -DZDKMERGE_TESTS=OFF >/dev/null
cmake --build "$baseline/build" -j "$(nproc)" --target zdkinfo zdkpick zdkmerge

echo "compare_commits: this build's programs against those of $(git -C "$source_dir" log -1 \
  --format='%h (%s)' "$commit"); in a difference, - is this build's, + the previous commit's"
"$source_dir/tests/compare_tools.sh" "$build" "$baseline/build" ""
