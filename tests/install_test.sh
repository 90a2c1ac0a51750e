#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR and checks the installed files,
# then builds the Debian package, checks what it holds and that it is made
# again byte for byte.
#   tests/install_test.sh BUILD-DIR VERSION [RUNNER...]
# A cross build's tools are started through RUNNER, its emulator; such a build
# makes no package.
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
shift 2
runner=("$@")
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A manual page that renders without a warning and has the sections it must.
check_page() {
  local page=$1 name=$2 title
  shift 2
  title=$(tr '[:lower:]' '[:upper:]' <<<"$name")
  [ -f "$page" ] || fail "no manual page $page"
  grep -q "^\.TH $title 1 .* \"zdkmerge $version\"" "$page" || fail "$name.1 is not version $version"
  warnings=$(groff -ww -z -man "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns on $name.1: $warnings"
  rendered=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
  [ -z "$rendered" ] || fail "man warns on $name.1: $rendered"
  for section in "$@"; do
    grep -q "^\.SH $section\$" "$page" || fail "$name.1 lacks $section"
  done
}

DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
bin="$stage/root/usr/bin"
man="$stage/root/usr/share/man/man1"
[ -x "$bin/zdkmerge" ] || fail "no executable $bin/zdkmerge"
[ -x "$bin/zdkinfo" ] || fail "no executable $bin/zdkinfo"
[ -x "$bin/zdkpick" ] || fail "no executable $bin/zdkpick"
banner=$("${runner[@]}" "$bin/zdkmerge" -D -b)
[ "$banner" = "Varno ZDK merger $version" ] || fail "banner '$banner' is not version $version"
[ "$("${runner[@]}" "$bin/zdkinfo" --version | sed -n 1p)" = "zdkinfo (zdkmerge) $version" ] || fail "zdkinfo is not version $version"
[ "$("${runner[@]}" "$bin/zdkpick" --version | sed -n 1p)" = "zdkpick (zdkmerge) $version" ] || fail "zdkpick is not version $version"
check_page "$man/zdkmerge.1" zdkmerge NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "IMAGE FORMAT" FILES \
  DIAGNOSTICS EXAMPLES CAVEATS "SEE ALSO"
check_page "$man/zdkinfo.1" zdkinfo NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT "EXIT STATUS" EXAMPLES \
  "SEE ALSO"
check_page "$man/zdkpick.1" zdkpick NAME SYNOPSIS DESCRIPTION OPTIONS REPORT JSON "EXIT STATUS" \
  EXAMPLES "SEE ALSO"
# Shell completion, for each program where each shell looks for it: zsh in
# vendor-completions for the system's packages under /usr, in site-functions
# under any other prefix.
completions_under() {
  local share=$1 zsh_folder=$2 program
  for program in zdkmerge zdkinfo zdkpick; do
    printf '%s\n' "$share/bash-completion/completions/$program" "$share/zsh/$zsh_folder/_$program" \
      "$share/fish/vendor_completions.d/$program.fish"
  done
}
mapfile -t completions < <(completions_under usr/share vendor-completions)
for file in "${completions[@]}"; do
  [ -f "$stage/root/$file" ] || fail "no shell completion /$file"
done
[ ! -e "$stage/root/usr/share/zsh/site-functions" ] || fail "zsh completion in site-functions under /usr"
DESTDIR="$stage/local" cmake --install "$build" --prefix /usr/local >/dev/null
mapfile -t local_completions < <(completions_under usr/local/share site-functions)
for file in "${local_completions[@]}"; do
  [ -f "$stage/local/$file" ] || fail "no shell completion /$file under /usr/local"
done
[ ! -e "$stage/local/usr/local/share/zsh/vendor-completions" ] ||
  fail "zsh completion in vendor-completions under /usr/local"
# The example images that the manual pages use, as they are in the source.
examples=()
for image in "$source_dir"/examples/*.zdk; do
  examples+=("usr/share/doc/zdkmerge/examples/${image##*/}")
  cmp -s "$image" "$stage/root/${examples[-1]}" || fail "/${examples[-1]} is not ${image##*/} of the source"
done
[ "${#examples[@]}" -ge 5 ] || fail "only ${#examples[@]} example images in $source_dir/examples"
# The programs name neither the source's folder nor the build's, so that two
# builds in different folders make the same programs. (The sanitizers' checks
# name their files in full.)
if ! grep -qx 'ZDKMERGE_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  for program in zdkmerge zdkinfo zdkpick; do
    for folder in "$source_dir" "$build"; do
      ! grep -q -F "$folder" "$build/$program" || fail "$program names the folder $folder"
    done
  done
fi

if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "install layout ok; a cross build makes no package, so none was checked"
  exit 0
fi
# The package, dated as SOURCE_DATE_EPOCH says, or without it by its commit.
#   make_package FOLDER [ENV-SETTING...]
make_package() {
  local folder=$stage/$1
  shift
  (cd "$stage" && env "$@" cpack --config "$build/CPackConfig.cmake" -B "$folder" >/dev/null)
  ls "$folder"/*.deb
}
deb=$(make_package package -u SOURCE_DATE_EPOCH)
contents=$(dpkg-deb -c "$deb")
for file in usr/bin/zdkmerge usr/bin/zdkinfo usr/bin/zdkpick usr/share/man/man1/zdkmerge.1.gz \
  usr/share/man/man1/zdkinfo.1.gz usr/share/man/man1/zdkpick.1.gz "${completions[@]}" "${examples[@]}"; do
  grep -q " \./$file\$" <<<"$contents" || fail "package lacks /$file"
done
[ "$(dpkg-deb -f "$deb" Section)" = otherosfs ] || fail "package section"
dpkg-deb -f "$deb" Depends | grep -qw libc6 || fail "package does not depend on libc6"
dpkg-deb -f "$deb" Depends | grep -qw zlib1g || fail "package does not depend on zlib1g"
[ -f "$stage/root/usr/share/doc/zdkmerge/LICENSE" ] || fail "no license in share/doc/zdkmerge"
for file in usr/share/doc/zdkmerge/copyright usr/share/doc/zdkmerge/changelog.gz; do
  grep -q " \./$file\$" <<<"$contents" || fail "package lacks /$file"
done
# Every file of the package bears the date that SOURCE_DATE_EPOCH gives.
dated=$(make_package dated SOURCE_DATE_EPOCH=1700000000)
other_dates=$(dpkg-deb --fsys-tarfile "$dated" | TZ=UTC tar -tv --full-time |
  grep -v ' 2023-11-14 22:13:20 ' || true)
[ -z "$other_dates" ] || fail "files not dated by SOURCE_DATE_EPOCH: $other_dates"
# Without it, by the commit it is built from: a package made later, dated so,
# is the same bytes.
if commit_date=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); then
  sleep 1
  cmp -s "$deb" "$(make_package by_commit SOURCE_DATE_EPOCH="$commit_date")" ||
    fail "two packages of one commit differ"
else
  echo "$source_dir is not a git checkout: the package's date was not checked"
fi
if command -v lintian >/dev/null; then
  # Errors and warnings fail; the notes at info level that stay are explained in
  # HACKING.md.
  complaints=$(lintian --pedantic "$deb" 2>&1 | grep -E '^[EW]:' || true)
  [ -z "$complaints" ] || fail "lintian: $complaints"
else
  echo "lintian is not installed: the package was not checked with it"
fi
echo "install and package layout ok"
