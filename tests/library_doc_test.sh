#!/usr/bin/env bash
# Runs the examples of doc/library.md as written, on the example images, and
# checks that they print what the page shows, and that every report call,
# in C and in Python, is among them. A code block is followed by the
# block of what running it prints, whose first line, "$ COMMAND", names it:
# "$ ./NAME ..." a C program, built from NAME.c against this build's library,
# "$ python3 NAME.py ..." a Python script, run with the module from the source.
#   tests/library_doc_test.sh SOURCE-DIR BUILD-DIR PYTHON
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
python=$3
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cp "$source_dir"/examples/*.zdk "$stage/"
export PYTHONPATH=$source_dir/python PYTHONDONTWRITEBYTECODE=1 LD_LIBRARY_PATH=$build

# Splits the page into its fenced blocks: each block's lines are written to
# block.N in the stage, N counting from 1.
awk -v stage="$stage" '
  /^```/ { if (inside) { inside = 0; close(file) } else { inside = 1; file = stage "/block." ++n } ; next }
  inside { print > file }' "$source_dir/doc/library.md"

ran_code=$stage/ran-code
run_example() {
  local code=$1 shown=$2 command name output
  cat "$code" >>"$ran_code"
  command=$(sed -n '1s/^\$ //p' "$shown")
  case "$command" in
    ./*)
      name=${command%% *}
      name=${name#./}
      cp "$code" "$stage/$name.c"
      cc -std=c99 -Wall -Wextra -pedantic -Werror -I"$source_dir/libzdk/include" "$stage/$name.c" \
        -L"$build" -lzdk -o "$stage/$name" || fail "$name.c does not build"
      ;;
    python3\ *)
      name=${command#python3 }
      name=${name%% *}
      cp "$code" "$stage/$name"
      command=${command/python3/$python}
      ;;
    *) fail "no way to run '$command'" ;;
  esac
  output=$(cd "$stage" && bash -c "$command" 2>&1) || fail "'$command' fails: $output"
  [ "$output" = "$(sed 1d "$shown")" ] || fail "'$command' prints
$output
where the page shows
$(sed 1d "$shown")"
  examples=$((examples + 1))
}

examples=0
for block in $(cd "$stage" && ls block.* | sort -t. -k2 -n); do
  number=${block#block.}
  next=$stage/block.$((number + 1))
  if [ -f "$next" ] && head -n 1 "$next" | grep -q '^\$ '; then
    run_example "$stage/$block" "$next"
  fi
done
[ "$examples" -ge 10 ] || fail "only $examples examples found in doc/library.md"
# Each report call has an example that runs, in C and in Python.
for call in zdk_inspect_report zdk_pick_report zdk_merge_report zdk.inspect zdk.pick zdk.merge; do
  grep -q "$call(" "$ran_code" || fail "no example of doc/library.md that runs calls $call"
done
echo "ran the $examples examples of doc/library.md"
