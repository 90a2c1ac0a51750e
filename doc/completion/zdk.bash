# Bash completion for zdkmerge, zdkinfo and zdkpick.
#
# While options may still come, a word that begins with '-' completes to the
# program's options; the values of zdkpick's --side, --prefer and --order
# complete too. Every other word is a name: of an image (*.zdk), of a folder to
# descend into, or, where neither matches, of any file.
#
# bash-completion loads a program's completion from a file named after it, so
# this file is installed once under each of the three names; each copy sets up
# all three. It needs nothing from bash-completion and can also be sourced as it
# is.

# The words from the first argument to the one being completed, in _zdk_words,
# with "--option=value" joined back into one word where '=' in COMP_WORDBREAKS
# split it into "--option", "=" and "value".
_zdk_join_words() {
  local i word joining=0
  _zdk_words=()
  for ((i = 1; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]-}
    if ((joining)); then
      _zdk_words[-1]+=$word
      joining=0
    elif [[ $word == = && ${#_zdk_words[@]} -gt 0 && ${_zdk_words[-1]} == --* ]]; then
      _zdk_words[-1]+="="
      joining=1
    else
      _zdk_words+=("$word")
    fi
  done
}

# Whether options end before the last word: at "--" where the program takes it,
# or at the first word that is not an option nor the value of the option before
# it. $1: the long options that take their value as the next word ('' for
# none); $2: 1 where "--" ends the options.
_zdk_past_options() {
  local valued=$1 double_dash=$2 i word
  for ((i = 0; i < ${#_zdk_words[@]} - 1; i++)); do
    word=${_zdk_words[i]}
    if [[ $double_dash == 1 && $word == -- ]]; then
      return 0
    elif [[ $word != -?* ]]; then
      return 0
    elif [[ -n $valued && " $valued " == *" $word "* ]]; then
      ((i++))
    fi
  done
  return 1
}

# Image names, folders and, where those find nothing, any file, for $1.
_zdk_names() {
  local cur=$1
  mapfile -t COMPREPLY < <({
    compgen -f -X '!*.[zZ][dD][kK]' -- "$cur"
    compgen -d -- "$cur"
  } | sort -u)
  if ((${#COMPREPLY[@]} == 0)); then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  # Folders get their '/' and names their quoting; outside a completion (as
  # when tested) there is nothing to set.
  compopt -o filenames 2>/dev/null || true
}

# The values of zdkpick's options that take one of a few words.
_zdk_values() {
  case $1 in
    --side) echo 0 1 ;;
    --prefer) echo last first ;;
    --order) echo read track side ;;
  esac
}

# Completes the last of _zdk_words. $1: the options; $2: those that take their
# value as the next word; $3: 1 where "--" ends the options.
_zdk_complete() {
  local options=$1 valued=$2 double_dash=$3
  local cur=${_zdk_words[-1]} prev=
  ((${#_zdk_words[@]} > 1)) && prev=${_zdk_words[-2]}
  COMPREPLY=()
  if _zdk_past_options "$valued" "$double_dash"; then
    _zdk_names "$cur"
  elif [[ -n $valued && " $valued " == *" $prev "* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_zdk_values "$prev")" -- "$cur")
  elif [[ $cur == --*=* ]]; then
    mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -W "$(_zdk_values "${cur%%=*}")" \
      -- "${cur#*=}")
  elif [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    # "--side=" is followed by its value, not by a space.
    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then
      compopt -o nospace 2>/dev/null || true
    fi
  else
    _zdk_names "$cur"
  fi
  # The shell replaces only what follows the last '=' where '=' breaks words.
  if [[ $COMP_WORDBREAKS == *=* && $cur == *=* ]]; then
    COMPREPLY=("${COMPREPLY[@]#"${cur%=*}="}")
  fi
}

_zdkmerge() {
  local -a _zdk_words
  _zdk_join_words
  # Only the second character of an option counts and "--" is none.
  _zdk_complete "-o -b -v -D -S" "" 0
}

_zdkinfo() {
  local -a _zdk_words
  _zdk_join_words
  # --tracks, the older name of --expect, is taken and not offered.
  _zdk_complete "-e --each -r --recursive -J --jobs= -s --short -l --list -j --json
    --json-lines --expect= --no-progress -q --quiet -h --help -V --version" \
    "--expect --tracks --jobs -J" 1
}

_zdkpick() {
  local -a _zdk_words
  _zdk_join_words
  _zdk_complete "--side= --tracks= --prefer= --all --drop-damaged --order= --salvage --pack
    -n --dry-run -f --force -j --json -q --quiet -v --verbose -h --help -V --version" \
    "--side --tracks --prefer --order" 1
}

complete -F _zdkmerge zdkmerge
complete -F _zdkinfo zdkinfo
complete -F _zdkpick zdkpick
