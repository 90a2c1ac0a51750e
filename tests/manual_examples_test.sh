#!/usr/bin/env bash
# Runs every command of the EXAMPLES section of each of the three manual
# pages as a reader would: all of them, in the page's order, in one folder
# that holds the example images and nothing else to begin with, and checks
# each one's exit status and, where the page shows what it prints, its
# output.
#   tests/manual_examples_test.sh SOURCE-DIR BUILD-DIR [RUNNER...]
# A cross build's tools are started through RUNNER, its emulator.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
shift 2
runner=("$@")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v jq >/dev/null || fail "the examples pipe into jq, which is not installed (Debian: jq)"

# The programs by the plain names that the pages call them by.
mkdir "$stage/bin"
for tool in zdkmerge zdkinfo zdkpick; do
  printf '#!/usr/bin/env bash\nexec %s"$@"\n' "$(printf '%q ' "${runner[@]}" "$build/$tool")" \
    >"$stage/bin/$tool"
  chmod +x "$stage/bin/$tool"
done

# The statuses of the examples that do not end with 0, as the pages tell.
declare -A status_of=(
  ["zdkinfo first-read.zdk"]=2
  ["zdkinfo -s *.zdk"]=2
  ["zdkinfo first-read.zdk reread.zdk | tail -n 1"]=2
  ["zdkinfo --json first-read.zdk | jq '.images[0].records[] | select(.problem)'"]=2
  ["zdkinfo -r -s ."]=2
  ["zdkinfo -r --json-lines . | jq -r 'select(.damaged) | .path'"]=2
  ["zdkmerge -b side0.zdk first-read.zdk leftover.zdk"]=2
)
declare -A status_used=()

# Each example's lines: "B" starts one, "C command" is a command (a line
# ending with | goes on in the next), "O text" a line of output the page shows
# (in an example whose commands follow a "$ " prompt).
examples() {
  awk '
    /^\.SH / { inside = ($0 == ".SH EXAMPLES"); next }
    !inside { next }
    /^\.nf/ { print "B"; block = 1; prompt = 0; first = 1; next }
    /^\.fi/ { block = 0; next }
    !block { next }
    {
      line = $0
      gsub(/\\-/, "-", line); gsub(/\\\(aq/, "\047", line); gsub(/\\&/, "", line)
      if (first && line ~ /^\$ /) prompt = 1
      first = 0
      if (pending != "") { sub(/^ +/, "", line); line = pending " " line; pending = "" }
      if (line ~ /\|$/) { pending = line; next }
      if (!prompt) print "C " line
      else if (line ~ /^\$ /) print "C " substr(line, 3)
      else print "O " line
    }' "$1"
}

commands=0
folder=
command=
expected=
shown=0
finish_command() {
  [ -n "$command" ] || return 0
  local status=0 output want=${status_of[$command]:-0}
  output=$(cd "$folder" && PATH="$stage/bin:$PATH" bash -o pipefail -c "$command" 2>&1) || status=$?
  [ "$status" -eq "$want" ] || fail "$page: '$command' exits with $status, not $want: $output"
  if [ "$shown" -eq 1 ] && [ "$output" != "$expected" ]; then
    fail "$page: '$command' prints
$output
where the page shows
$expected"
  fi
  status_used[$command]=1
  commands=$((commands + 1))
  command='' expected='' shown=0
}

for page in zdkmerge zdkinfo zdkpick; do
  folder=$stage/$page
  mkdir "$folder"
  cp "$source_dir"/examples/*.zdk "$folder/"
  while IFS= read -r line; do
    case "$line" in
      B) finish_command ;;
      C\ *)
        finish_command
        command=${line#C }
        ;;
      O\ *)
        expected+=${expected:+$'\n'}${line#O }
        shown=1
        ;;
    esac
  done < <(examples "$source_dir/doc/$page.1.in")
  finish_command
done
for key in "${!status_of[@]}"; do
  [ -n "${status_used[$key]:-}" ] || fail "no example runs '$key' any more"
done
[ "$commands" -ge 10 ] || fail "only $commands commands found in the examples"
echo "ran the $commands commands of the examples"
