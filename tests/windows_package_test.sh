#!/usr/bin/env bash
# Builds the Windows .zip from a Windows build and checks what it holds: the
# three programs, a README for Windows users, the three manual pages as text,
# the example images and the license, the library (zdk.dll, its import
# library and its header) and the Python module, and no README for building;
# programs and a library that load no DLL beyond the system's, a library that
# exports only zdk_ calls, and programs that run.
#   tests/windows_package_test.sh BUILD-DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$stage" && cpack --config "$build/CPackConfig.cmake" -B "$stage/package" >/dev/null)
zip=$(ls "$stage"/package/*.zip)
unzip -q "$zip" -d "$stage/unpacked"
folder=$(ls -d "$stage"/unpacked/*/)
for file in zdkmerge.exe zdkinfo.exe zdkpick.exe README.txt LICENSE.txt \
  zdkmerge.txt zdkinfo.txt zdkpick.txt zdk.dll lib/libzdk.dll.a include/zdk/zdk.h zdk/__init__.py; do
  [ -f "$folder/$file" ] || fail "$(basename "$zip") lacks $file"
done
[ ! -e "$folder/README.md" ] || fail "$(basename "$zip") holds the README for building"
# The texts are for Windows' editors: CR LF throughout, no overstrike, and
# ASCII, which Notepad reads right in any code page.
for text in README.txt LICENSE.txt zdkmerge.txt zdkinfo.txt zdkpick.txt; do
  ! grep -q -v $'\r$' "$folder/$text" || fail "$text has a line that does not end with CR LF"
  ! grep -q $'\b' "$folder/$text" || fail "$text holds backspaces"
  ! LC_ALL=C grep -q -P '[^\x00-\x7f]' "$folder/$text" || fail "$text is not ASCII"
done
# The example images that README.txt and the manuals use, as in the source.
images=0
for image in "$source_dir"/examples/*.zdk; do
  cmp -s "$image" "$folder/examples/${image##*/}" || fail "examples\\${image##*/} is not the source's"
  images=$((images + 1))
done
[ "$images" -ge 5 ] || fail "only $images example images in $source_dir/examples"
# The page, where the build was given one: as that build made it.
viewer=$(sed -n 's/^ZDKMERGE_VIEWER_FOLDER:PATH=//p' "$build/CMakeCache.txt")
if [ -n "$viewer" ]; then
  for file in "$viewer"/*; do
    cmp -s "$file" "$folder/share/zdkmerge/viewer/${file##*/}" ||
      fail "share\\zdkmerge\\viewer\\${file##*/} is not the page as built"
  done
fi
! grep -q -i 'apt-get\|cmake' "$folder/README.txt" || fail "README.txt tells how to build"
for shell in cmd PowerShell %ERRORLEVEL% \$LASTEXITCODE; do
  grep -q -F "$shell" "$folder/README.txt" || fail "README.txt does not name $shell"
done
for page in zdkmerge zdkinfo zdkpick; do
  for heading in NAME SYNOPSIS 'EXIT STATUS' 'SEE ALSO'; do
    grep -q "^$heading" "$folder/$page.txt" || fail "$page.txt lacks $heading: not a rendered page"
  done
done
for program in zdkmerge.exe zdkinfo.exe zdkpick.exe zdk.dll; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$folder/$program" | sed -n 's/^\tDLL Name: //p')
  for dll in $dlls; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | shell32.dll | user32.dll | advapi32.dll) ;;
      *) fail "$program needs $dll" ;;
    esac
  done
done
exports=$(x86_64-w64-mingw32-objdump -p "$folder/zdk.dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p')
[ -n "$exports" ] || fail "zdk.dll exports nothing"
! grep -v '^zdk_' <<<"$exports" || fail "zdk.dll exports more than the zdk_ calls"
cmp -s "$source_dir/libzdk/include/zdk/zdk.h" "$folder/include/zdk/zdk.h" || fail "include\\zdk\\zdk.h is not the source's"
cmp -s "$source_dir/python/zdk/__init__.py" "$folder/zdk/__init__.py" || fail "zdk\\__init__.py is not the source's"
# Each program starts under Wine and tells the version that the .zip is named
# with (Windows ends its lines with CR LF).
version=$(basename "$zip" | sed -n 's/^zdkmerge-\(.*\)-win64\.zip$/\1/p')
run() { wine "$folder/$1" "${@:2}" </dev/null | tr -d '\r'; }
[ "$(run zdkmerge.exe -D -b)" = "Varno ZDK merger $version" ] || fail "zdkmerge.exe is not version $version"
[ "$(run zdkinfo.exe --version | sed -n 1p)" = "zdkinfo (zdkmerge) $version" ] || fail "zdkinfo.exe is not version $version"
[ "$(run zdkpick.exe --version | sed -n 1p)" = "zdkpick (zdkmerge) $version" ] || fail "zdkpick.exe is not version $version"
echo "$(basename "$zip"): $(cd "$folder" && echo *)"
