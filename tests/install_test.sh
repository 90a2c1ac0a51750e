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
# What the test installs into the system (as root, the Python module's
# package), removed again however it ends, and the module's folder, which
# was not there before, where the removal leaves it.
installed=()
module=/usr/lib/python3/dist-packages/zdk
module_made=0
clean_up() {
  [ "${#installed[@]}" -eq 0 ] || dpkg_when_free --purge "${installed[@]}" >/dev/null || true
  [ "$module_made" -eq 0 ] || rm -rf "$module"
  rm -rf "$stage"
}
trap clean_up EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Whatever the tools it runs leave in TMPDIR (lintian's caches) is left in
# the test's own folder.
export TMPDIR=$stage/tmp
mkdir "$TMPDIR"
python=$(sed -n 's/^ZDKMERGE_PYTHON:FILEPATH=//p' "$build/CMakeCache.txt")
# python3 as a user starts it: nothing chosen for it in the environment, and
# its byte-code written where it may write.
plain_python=(env -u PYTHONPATH -u PYTHONHOME -u PYTHONDONTWRITEBYTECODE -u PYTHONPYCACHEPREFIX "$python")
# Whether this host can run the build's library: not a cross build's, nor one
# built with the sanitizers, whose runtimes the programs that load it lack.
runs_library() {
  [ "${#runner[@]}" -eq 0 ] && ! grep -qx 'ZDKMERGE_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" &&
    [ -n "$python" ]
}

# A manual page that renders without a warning and has the sections it must;
# its section is the page's file name's ending.
check_page() {
  local page=$1 name=$2 title number=${1##*.}
  shift 2
  title=$(tr '[:lower:]' '[:upper:]' <<<"$name")
  [ -f "$page" ] || fail "no manual page $page"
  grep -q "^\.TH $title $number .* \"zdkmerge $version\"" "$page" ||
    fail "$name.$number is not version $version"
  warnings=$(groff -ww -z -man "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns on $name.$number: $warnings"
  rendered=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
  [ -z "$rendered" ] || fail "man warns on $name.$number: $rendered"
  for section in "$@"; do
    grep -q "^\.SH $section\$" "$page" || fail "$name.$number lacks $section"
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
check_page "$stage/root/usr/share/man/man3/zdk.3" zdk NAME LIBRARY SYNOPSIS DESCRIPTION "RETURN VALUE" \
  ERRORS ATTRIBUTES VERSIONS EXAMPLES "SEE ALSO"
# The Python module, as installed, loads the installed library by its soname:
# this host's Python, so not a cross build's library, nor one built with the
# sanitizers, whose runtimes Python does not load.
libdir=$(dirname "$(find "$stage/root/usr/lib" -name libzdk.so.0 | head -n 1)")
if runs_library; then
  python_version=$(LD_LIBRARY_PATH=$libdir PYTHONPATH=$stage/root/usr/lib/python3/dist-packages \
    PYTHONDONTWRITEBYTECODE=1 "$python" -c 'import zdk; print(zdk.library_version())' 2>&1) ||
    fail "the installed Python module does not load: $python_version"
  [ "$python_version" = "$version" ] || fail "the Python module's library is version $python_version"
fi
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
# Under /usr/local, what README says is all it takes: after ldconfig, a C
# program built with pkg-config runs, and python3 imports the module, with no
# variable set; and pip installs the module from the source into a virtual
# environment, offline, with Debian's setuptools, as doc/library.md says,
# where it finds that library. It runs in a mount namespace of its own, in
# which the install is /usr/local and the loader's caches are the test's: the
# host's are left as they are.
if runs_library && [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
  mkdir "$stage/ldconfig"
  # shellcheck disable=SC2016
  from_local=$(unshare --mount --propagation private bash -euo pipefail -c '
    stage=$1 example=$2 image=$3 module_source=$4 python=$5
    unset PYTHONPATH PYTHONHOME PYTHONDONTWRITEBYTECODE PYTHONPYCACHEPREFIX
    mount --bind "$stage/local/usr/local" /usr/local
    mount --bind "$stage/ldconfig" /var/cache/ldconfig
    ldconfig -C "$stage/ld.so.cache"
    mount --bind "$stage/ld.so.cache" /etc/ld.so.cache
    cd "$stage"
    cc -o records "$example" $(pkg-config --cflags --libs zdk)
    ./records "$image"
    "$python" -c "import zdk; print(zdk.library_version(), zdk.__file__)"
    "$python" -m venv --system-site-packages env
    env/bin/python -m pip install --quiet --no-index --no-build-isolation --no-cache-dir \
      --disable-pip-version-check \
      --root-user-action=ignore "$module_source"
    env/bin/python -c "
import importlib.metadata, pathlib, zdk
typed = (pathlib.Path(zdk.__file__).parent / \"py.typed\").is_file()
print(importlib.metadata.version(\"zdk\"), zdk.library_version(), typed, zdk.__file__)"
  ' - "$stage" "$source_dir/examples/c/zdk_records.c" "$source_dir/examples/reread.zdk" \
    "$source_dir/python" "$python" 2>&1) || fail "the install under /usr/local does not run: $from_local"
  from_build=$("$build/example_zdk_records" "$source_dir/examples/reread.zdk")
  mapfile -t lines <<<"$from_local"
  pip_line=${lines[-1]}
  python_line=${lines[-2]}
  [ "$(printf '%s\n' "${lines[@]:0:${#lines[@]}-2}")" = "$from_build" ] ||
    fail "the C example under /usr/local prints $from_local where the build's prints $from_build"
  [[ "$python_line" == "$version /usr/local/lib/"*"/zdk/__init__.py" ]] ||
    fail "python3 under /usr/local imports: $python_line"
  [[ "$pip_line" == "$version $version True $stage/env/lib/"*"/zdk/__init__.py" ]] ||
    fail "the module pip installed gives (its version, the library's, py.typed, its file): $pip_line"
else
  echo "not root, or no mount namespace: the install under /usr/local was not run"
fi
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
# The packages, split as a distribution splits a library: the programs, the
# shared library, its development files and the Python module, each dated as
# SOURCE_DATE_EPOCH says, or without it by its commit. The programs' package
# holds the page: a build that did not make it makes the library's alone,
# since cpack refuses the programs'.
packages=(libzdk0 libzdk-dev python3-zdk)
cpack_options=()
if [ -f "$stage/root/usr/share/zdkmerge/viewer/index.html" ]; then
  packages=(zdkmerge "${packages[@]}")
else
  refusal=$(cd "$stage" && cpack --config "$build/CPackConfig.cmake" -B "$stage/refused" 2>&1) &&
    fail "cpack made the packages of a build without the page"
  grep -q 'The page was not built' <<<"$refusal" || fail "cpack without the page says: $refusal"
  [ -z "$(find "$stage/refused" -name '*.deb')" ] || fail "cpack without the page made packages"
  cpack_options=(-D "CPACK_COMPONENTS_ALL=libzdk;libzdk-dev;python")
  echo "the page was not built: the zdkmerge package was refused, and only the library's were checked"
fi
has_package() { [[ " ${packages[*]} " == *" $1 "* ]]; }
#   make_package FOLDER [ENV-SETTING...]   makes them in FOLDER, and names it
make_package() {
  local folder=$stage/$1
  shift
  (cd "$stage" && env "$@" cpack --config "$build/CPackConfig.cmake" -B "$folder" "${cpack_options[@]}" \
    >/dev/null 2>&1)
  echo "$folder"
}
#   package_file FOLDER PACKAGE   the package's file there
package_file() {
  local files=("$1/$2"_*.deb)
  [ -f "${files[0]}" ] || fail "no package $2 in $1"
  echo "${files[0]}"
}
folder=$(make_package package -u SOURCE_DATE_EPOCH)
made=$(cd "$folder" && ls ./*.deb | sed 's|^\./||; s|_.*||' | sort | tr '\n' ' ')
[ "$made" = "$(printf '%s\n' "${packages[@]}" | sort | tr '\n' ' ')" ] || fail "packages made: $made"
multiarch=${libdir#"$stage/root/"}
# Each package's files, section and dependencies.
declare -A files_of=(
  [zdkmerge]="usr/bin/zdkmerge usr/bin/zdkinfo usr/bin/zdkpick usr/share/man/man1/zdkmerge.1.gz
    usr/share/man/man1/zdkinfo.1.gz usr/share/man/man1/zdkpick.1.gz ${completions[*]} ${examples[*]}
    usr/share/zdkmerge/viewer/index.html"
  [libzdk0]="$multiarch/libzdk.so.0"
  [libzdk-dev]="usr/include/zdk/zdk.h $multiarch/libzdk.a $multiarch/libzdk.so
    $multiarch/pkgconfig/zdk.pc $multiarch/cmake/zdk/zdkConfig.cmake usr/share/man/man3/zdk.3.gz
    usr/share/doc/libzdk-dev/library.md"
  [python3-zdk]="usr/lib/python3/dist-packages/zdk/__init__.py"
)
declare -A section_of=([zdkmerge]=otherosfs [libzdk0]=libs [libzdk-dev]=libdevel [python3-zdk]=python)
declare -A depends_of=(
  [zdkmerge]="libc6 zlib1g"
  [libzdk0]="libc6 zlib1g"
  [libzdk-dev]="libzdk0 (= $version)"
  [python3-zdk]="python3 libzdk0 (>= $version)"
)
for package in "${packages[@]}"; do
  deb=$(package_file "$folder" "$package")
  contents=$(dpkg-deb -c "$deb")
  for file in ${files_of[$package]} usr/share/doc/$package/copyright usr/share/doc/$package/changelog.gz; do
    grep -qE " \./$file( -> .*)?$" <<<"$contents" || fail "$package lacks /$file"
  done
  [ "$(dpkg-deb -f "$deb" Section)" = "${section_of[$package]}" ] || fail "$package's section"
  depends=$(dpkg-deb -f "$deb" Depends)
  read -r -a wanted <<<"${depends_of[$package]//(*)/}"
  for dependency in "${wanted[@]}"; do
    grep -qw -- "$dependency" <<<"$depends" || fail "$package does not depend on $dependency: $depends"
  done
done
# The programs link the core in: their package needs no library of its own.
if has_package zdkmerge && dpkg-deb -f "$(package_file "$folder" zdkmerge)" Depends | grep -q libzdk; then
  fail "the programs' package depends on the library"
fi
grep -qF "libzdk0 (= $version)" <<<"$(dpkg-deb -f "$(package_file "$folder" libzdk-dev)" Depends)" ||
  fail "libzdk-dev does not depend on this libzdk0"
[ "$(dpkg-deb -f "$(package_file "$folder" python3-zdk)" Architecture)" = all ] ||
  fail "python3-zdk is not for every architecture"
# The shared library's package: its shlibs line, its trigger for ldconfig and
# no maintainer script, and a symbols file that names exactly what the library
# exports.
library_package=$(package_file "$folder" libzdk0)
control=$stage/control
mkdir "$control"
dpkg-deb -e "$library_package" "$control"
[ "$(cat "$control/shlibs")" = "libzdk 0 libzdk0 (>= $version)" ] || fail "libzdk0's shlibs: $(cat "$control/shlibs")"
[ "$(cat "$control/triggers")" = "activate-noawait ldconfig" ] || fail "libzdk0 does not trigger ldconfig"
[ ! -e "$control/postinst" ] && [ ! -e "$control/postrm" ] || fail "libzdk0 has maintainer scripts"
cmp -s "$control/symbols" "$source_dir/doc/debian/symbols" || fail "libzdk0's symbols are not doc/debian/symbols"
library=$(readlink -f "$libdir/libzdk.so.0")
symbols_check=$(cd "$stage" && dpkg-gensymbols -v"$version" -plibzdk0 -e"$library" \
  -I"$source_dir/doc/debian/symbols" -O/dev/null -c4 2>&1) ||
  fail "doc/debian/symbols is not what libzdk.so.0 exports: $symbols_check"
# The page, where the build made it: its folder as built, installed and packaged.
pages=()
if has_package zdkmerge && grep -qx 'ZDKMERGE_VIEWER:BOOL=ON' "$build/CMakeCache.txt"; then
  contents=$(dpkg-deb -c "$(package_file "$folder" zdkmerge)")
  for file in "$build"/viewer/*; do
    pages+=("usr/share/zdkmerge/viewer/${file##*/}")
    cmp -s "$file" "$stage/root/${pages[-1]}" || fail "/${pages[-1]} is not the build's"
    grep -q " \./${pages[-1]}\$" <<<"$contents" || fail "package lacks /${pages[-1]}"
  done
  [ "${#pages[@]}" -ge 3 ] || fail "only ${#pages[@]} files in $build/viewer"
fi
[ -f "$stage/root/usr/share/doc/zdkmerge/LICENSE" ] || fail "no license in share/doc/zdkmerge"
# Every file of every package bears the date that SOURCE_DATE_EPOCH gives.
dated=$(make_package dated SOURCE_DATE_EPOCH=1700000000)
for package in "${packages[@]}"; do
  other_dates=$(dpkg-deb --fsys-tarfile "$(package_file "$dated" "$package")" |
    TZ=UTC tar -tv --full-time | grep -v ' 2023-11-14 22:13:20 ' || true)
  [ -z "$other_dates" ] || fail "files of $package not dated by SOURCE_DATE_EPOCH: $other_dates"
done
# Without it, by the commit it is built from: packages made later, dated so,
# are the same bytes.
if commit_date=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null); then
  sleep 1
  again=$(make_package by_commit SOURCE_DATE_EPOCH="$commit_date")
  for package in "${packages[@]}"; do
    cmp -s "$(package_file "$folder" "$package")" "$(package_file "$again" "$package")" ||
      fail "two packages $package of one commit differ"
  done
else
  echo "$source_dir is not a git checkout: the packages' dates were not checked"
fi
if command -v lintian >/dev/null; then
  # Errors and warnings fail; the notes at info level that stay are explained in
  # HACKING.md.
  for package in "${packages[@]}"; do
    complaints=$(lintian --pedantic "$(package_file "$folder" "$package")" 2>&1 | grep -E '^[EW]:' || true)
    [ -z "$complaints" ] || fail "lintian: $complaints"
  done
else
  echo "lintian is not installed: the packages were not checked with it"
fi
# The Python module's package, installed into this system as root: the module
# is byte-compiled and imports, and once the package is removed nothing of it
# is left, so that "import zdk" fails as before. Where the packages are
# installed already, or something else gives "import zdk", they are left alone.
# dpkg, once apt or another dpkg that holds its lock is done (it refuses at
# once otherwise); its output where it fails.
dpkg_when_free() {
  local output attempt
  for attempt in $(seq 120); do
    output=$(dpkg "$@" 2>&1) && return 0
    grep -q 'lock' <<<"$output" || break
    sleep 5
  done
  echo "$output"
  return 1
}
if ! runs_library || [ "$(id -u)" -ne 0 ]; then
  echo "not root: the Python module's package was not installed"
elif dpkg-query -W libzdk0 python3-zdk >/dev/null 2>&1 || [ -e "$module" ] ||
  (cd "$stage" && "${plain_python[@]}" -c 'import zdk' 2>/dev/null); then
  echo "libzdk0, python3-zdk or a module zdk is on this system already: the package was not installed"
else
  installed=(python3-zdk libzdk0)
  module_made=1
  dpkg_output=$(dpkg_when_free -i "$(package_file "$folder" libzdk0)" "$(package_file "$folder" python3-zdk)" 2>&1) ||
    fail "the packages do not install: $dpkg_output"
  compiled=$(find "$module" -name '*.pyc')
  [ -n "$compiled" ] || fail "python3-zdk is not byte-compiled when installed"
  imported=$(cd "$stage" && "${plain_python[@]}" -c 'import zdk; print(zdk.library_version(), zdk.__file__)' 2>&1) ||
    fail "python3 does not import the installed module: $imported"
  [ "$imported" = "$version $module/__init__.py" ] || fail "python3 imports: $imported"
  dpkg_output=$(dpkg_when_free --purge python3-zdk libzdk0) || fail "the packages are not removed: $dpkg_output"
  installed=()
  [ ! -e "$module" ] || fail "removing python3-zdk leaves $(find "$module")"
  imported=$(cd "$stage" && "${plain_python[@]}" -c 'import zdk; print(zdk.__path__)' 2>&1) &&
    fail "python3 imports zdk after its package is removed: $imported"
fi
echo "install and package layout ok"
