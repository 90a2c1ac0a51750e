#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR and completes command lines with
# the shell completion installed there: bash's and, where the shells are
# installed, fish's as those shells complete them, and zsh's as far as they
# load and register.
#   tests/completion_test.sh BUILD-DIR
set -euo pipefail
build=$(cd "$1" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
share="$stage/root/usr/share"
# A folder of names to complete: images, a file of another kind and a folder.
names="$stage/names"
mkdir -p "$names/sub"
touch "$names/first.zdk" "$names/second.ZDK" "$names/notes.txt" "$names/sub/inner.zdk"
cd "$names"

# What bash offers for a command line split into words as bash splits it, the
# last being the one completed; each offer on a line of its own.
bash_offers() {
  local program=$1
  shift
  bash --norc --noprofile -c '
    source "$1"
    program=$2
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    "_$program"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$share/bash-completion/completions/$program" "$program" \
    "$program" "$@" | sort
}

# line (words after the program joined by '|', with '=' split off as bash
# splits it) -> the offers, joined by spaces, sorted.
bash_cases=(
  "zdkinfo|--sh -> --short"
  "zdkinfo|--js -> --json --json-lines"
  "zdkinfo|-e|--l -> --list"
  "zdkinfo|-- -> --each --expect= --help --jobs= --json --json-lines --list --no-progress --quiet --recursive --short --version"
  "zdkinfo|--ex -> --expect="
  "zdkinfo|--json- -> --json-lines"
  "zdkinfo|-J|4|--sh -> --short"
  "zdkinfo|--jobs|4| -> first.zdk second.ZDK sub"
  "zdkinfo|first.zdk|--sh -> "
  "zdkinfo|--|--sh -> "
  "zdkinfo| -> first.zdk second.ZDK sub"
  "zdkinfo|--tracks|40| -> first.zdk second.ZDK sub"
  "zdkinfo|--expect|40| -> first.zdk second.ZDK sub"
  "zdkinfo|su -> sub"
  "zdkinfo|sub/ -> sub/inner.zdk"
  "zdkinfo|no -> notes.txt"
  "zdkpick|--order|=| -> read side track"
  "zdkpick|--order|= -> read side track"
  "zdkpick|--order|=|t -> track"
  "zdkpick|--order| -> read side track"
  "zdkpick|--side|=| -> 0 1"
  "zdkpick|--prefer|=|f -> first"
  "zdkpick|--pre -> --prefer="
  "zdkpick|--dr -> --drop-damaged --dry-run"
  "zdkpick|-f|first.zdk| -> first.zdk second.ZDK sub"
  "zdkmerge|- -> -D -S -b -o -v"
  "zdkmerge|-o| -> first.zdk second.ZDK sub"
  "zdkmerge|-o|first.zdk|- -> "
)
for case in "${bash_cases[@]}"; do
  line=${case% -> *}
  want=${case#* -> }
  # The '|' added keeps an empty last word, which read would drop.
  IFS='|' read -r -a words <<<"$line|"
  program=${words[0]}
  words=("${words[@]:1}")
  got=$(bash_offers "$program" "${words[@]}" | paste -sd ' ')
  [ "$got" = "$want" ] || fail "bash: '$line' offers '$got', not '$want'"
done

# Where '=' does not break words, the option and its value are one word.
got=$(COMP_WORDBREAKS=' ' bash --norc --noprofile -c '
  source "$1"
  COMP_WORDBREAKS=" "
  COMP_WORDS=(zdkpick --order=s)
  COMP_CWORD=1
  _zdkpick
  printf "%s\n" "${COMPREPLY[@]}"' _ "$share/bash-completion/completions/zdkpick")
[ "$got" = --order=side ] || fail "bash without '=' breaking words: '--order=s' offers '$got'"

# The file installed under each name sets up all three programs.
for program in zdkmerge zdkinfo zdkpick; do
  registered=$(bash --norc --noprofile -c 'source "$1"; complete -p zdkmerge zdkinfo zdkpick' _ \
    "$share/bash-completion/completions/$program" | paste -sd ' ')
  [ "$registered" = "complete -F _zdkmerge zdkmerge complete -F _zdkinfo zdkinfo complete -F _zdkpick zdkpick" ] ||
    fail "bash: $program's file registers '$registered'"
done

if command -v fish >/dev/null; then
  # fish finds the installed files through XDG_DATA_DIRS, and loads a
  # command's completion only for a command it can find.
  fish_offers() {
    PATH="$stage/root/usr/bin:$PATH" HOME="$stage" XDG_CONFIG_HOME="$stage/config" \
      XDG_DATA_HOME="$stage/data" XDG_DATA_DIRS="$share" fish -c "complete -C \$argv[1]" "$1" |
      cut -f1 | sort | paste -sd ' '
  }
  fish_cases=(
    "zdkinfo --sh -> --short"
    "zdkinfo first.zdk --sh -> "
    "zdkinfo -- --sh -> "
    "zdkinfo --tracks 40 --sh -> --short"
    "zdkinfo --expect 40 --sh -> --short"
    "zdkinfo --exp -> --expect"
    "zdkinfo -J 4 --sh -> --short"
    "zdkinfo --rec -> --recursive"
    "zdkinfo su -> sub/"
    "zdkpick --order= -> --order=read --order=side --order=track"
    "zdkpick --order  -> read side track"
    "zdkpick --side  -> 0 1"
    "zdkpick --prefer=l -> --prefer=last"
    "zdkpick --dr -> --drop-damaged --dry-run"
    "zdkmerge -o -> -o"
    "zdkmerge -o first.zdk -o -> "
  )
  for case in "${fish_cases[@]}"; do
    line=${case% -> *}
    want=${case#* -> }
    got=$(fish_offers "$line")
    [ "$got" = "$want" ] || fail "fish: '$line' offers '$got', not '$want'"
  done
  # At a name the images and folders come first, then any other file.
  got=$(fish_offers "zdkinfo ")
  [ "$got" = "first.zdk notes.txt second.ZDK sub/" ] || fail "fish: a name offers '$got'"
else
  echo "fish is not installed: its completion was not checked"
fi

if command -v zsh >/dev/null; then
  # compinit reads each file's #compdef line; autoload +X reads the function.
  registered=$(zsh -f -c '
    fpath=("$1" $fpath)
    autoload -U compinit
    compinit -u -d "$2"
    for program in zdkmerge zdkinfo zdkpick; do
      autoload +X _$program || exit 1
      print -r -- $program=$_comps[$program]
    done' _ "$share/zsh/vendor-completions" "$stage/zcompdump" 2>&1 | paste -sd ' ')
  [ "$registered" = "zdkmerge=_zdkmerge zdkinfo=_zdkinfo zdkpick=_zdkpick" ] ||
    fail "zsh: the completion loads as '$registered'"
else
  echo "zsh is not installed: its completion was not checked"
fi

[ "$failures" -eq 0 ] || exit 1
echo "shell completion ok"
