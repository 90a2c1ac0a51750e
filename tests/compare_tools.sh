#!/usr/bin/env bash
# Runs the tools of two builds on the same inputs, the example images and a
# corpus of random ones, and fails on any difference in exit status, standard
# output, standard error or the files they leave, byte for byte (the line
# ends of Windows programs, EXE-SUFFIX .exe, aside).
#   tests/compare_tools.sh REFERENCE-BUILD OTHER-BUILD EXE-SUFFIX [RUNNER...]
# The reference build has the tests: its make_corpus makes the random images.
# The other build's tools are started through RUNNER, such as an emulator.
set -euo pipefail
reference=$(cd "$1" && pwd)
other=$(cd "$2" && pwd)
suffix=$3
shift 3
runner=("$@")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Names outside any one code page reach the tools as UTF-8.
export LC_ALL=C.UTF-8
mkdir "$work/inputs"
cp "$source_dir"/examples/*.zdk "$work/inputs/"
cp "$work/inputs/side0.zdk" "$work/inputs/Ωmega-диск.zdk"
ln "$work/inputs/side0.zdk" "$work/inputs/hard-link.zdk"
"$reference/make_corpus" 120 20261218 "$work/inputs"

# Runs one build's TOOL with the arguments in a fresh copy of the inputs.
run_side() {
  local side=$1 tool=$2 status=0
  shift 2
  rm -rf "${work:?}/$side"
  cp -a "$work/inputs" "$work/$side"  # -a keeps the hard link a link
  if [ "$side" = reference ]; then
    (cd "$work/$side" && "$reference/$tool" "$@") </dev/null >"$work/$side.out" \
      2>"$work/$side.err" || status=$?
  else
    (cd "$work/$side" && "${runner[@]}" "$other/$tool$suffix" "$@") </dev/null \
      >"$work/$side.out" 2>"$work/$side.err" || status=$?
  fi
  echo "status $status" >>"$work/$side.out"
  if [ "$suffix" = .exe ]; then
    sed -i 's/\r$//' "$work/$side.out" "$work/$side.err"
  fi
}

# Prints every difference between the two sides' last runs; fails if any.
sides_agree() {
  local agree=0
  diff -u "$work/reference.out" "$work/other.out" || agree=1
  diff -u "$work/reference.err" "$work/other.err" || agree=1
  diff -r "$work/reference" "$work/other" || agree=1
  return $agree
}

# Wine's client can fail to reach its server, as one is starting or stopping
# between two runs; it then ends with status 1 before the tool ran, most
# often saying so, and on a loaded machine now and then without a word. The
# tools never end so: their status 1 is a usage error, always told. A crash
# of the tool ("wine: Unhandled ...") is not such a failure.
wine_failed() {
  [ "${runner[0]:-}" = wine ] || return 1
  grep -qE '^wine client error|^wine(server)?: .*(server|socket)' "$work/other.err" && return 0
  [ "$(cat "$work/other.out")" = "status 1" ] && [ ! -s "$work/other.err" ]
}

compared=0
compare() {
  run_side reference "$@"
  run_side other "$@"
  local tries=1
  while wine_failed && ((tries < 3)); do
    echo "note: wine failed on its own, and the run is made again: $*" >&2
    cat "$work/other.err" >&2
    run_side other "$@"
    tries=$((tries + 1))
  done
  if ! sides_agree; then
    echo "FAIL: the builds differ on: $*" >&2
    exit 1
  fi
  compared=$((compared + 1))
}

examples=(side0.zdk side1-low.zdk side1-high.zdk)
compare zdkmerge -b -v "${examples[@]}" disk.zdk
compare zdkmerge "${examples[@]}" disk.zdk
compare zdkmerge -b "${examples[@]}" side0.zdk
compare zdkmerge -o -b side0.zdk side1-low.zdk side0.zdk
compare zdkmerge -o -b side0.zdk side1-low.zdk image0.zdk
compare zdkmerge -o -b side0.zdk side1-low.zdk ./side0.zdk
compare zdkmerge -o -b side0.zdk side1-low.zdk hard-link.zdk
compare zdkmerge -b -v side1-low.zdk hard-link.zdk side0.zdk
compare zdkmerge -b -v Ωmega-диск.zdk side1-low.zdk 日本-ünï.zdk
compare zdkinfo --json Ωmega-диск.zdk
compare zdkmerge -b side0.zdk missing.zdk disk.zdk
compare zdkmerge -D -b
compare zdkmerge -b
compare zdkinfo "${examples[@]}"
compare zdkinfo --json "${examples[@]}"
compare zdkinfo --list --tracks=40 side1-high.zdk
compare zdkpick first-read.zdk reread.zdk clean.zdk
compare zdkpick -j --pack --order=side first-read.zdk reread.zdk clean.zdk
compare zdkpick -v --all first-read.zdk reread.zdk clean.zdk
compare zdkpick -f --side=1 --tracks=10-15 Ωmega-диск.zdk reread.zdk side0.zdk
compare zdkpick --prefer=first side0.zdk hard-link.zdk
compare zdkpick first-read.zdk clean.zdk

# Groups of one to four random images, one after the other.
image=0
for ((count = 1; image < 120; count = count % 4 + 1)); do
  group=()
  for ((i = 0; i < count && image < 120; i++)); do
    group+=("image$image.zdk")
    image=$((image + 1))
  done
  compare zdkmerge -b -v "${group[@]}" new.zdk
  compare zdkinfo --json "${group[@]}"
  compare zdkinfo --list "${group[@]}"
  compare zdkpick --drop-damaged --salvage "${group[@]}" new.zdk
  compare zdkpick -j --all --pack "${group[@]}" new.zdk
done
echo "the builds agree on $compared runs"
