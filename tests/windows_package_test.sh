#!/usr/bin/env bash
# Builds the Windows .zip from a Windows build and checks what it holds: the
# three programs, the README and the license; programs that load no DLL
# beyond the system's, and that run.
#   tests/windows_package_test.sh BUILD-DIR
set -euo pipefail
build=$(cd "$1" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$stage" && cpack --config "$build/CPackConfig.cmake" -B "$stage/package" >/dev/null)
zip=$(ls "$stage"/package/*.zip)
unzip -q "$zip" -d "$stage/unpacked"
folder=$(ls -d "$stage"/unpacked/*/)
for file in zdkmerge.exe zdkinfo.exe zdkpick.exe README.md LICENSE; do
  [ -f "$folder/$file" ] || fail "$(basename "$zip") lacks $file"
done
for program in zdkmerge.exe zdkinfo.exe zdkpick.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$folder/$program" | sed -n 's/^\tDLL Name: //p')
  for dll in $dlls; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | shell32.dll | user32.dll | advapi32.dll) ;;
      *) fail "$program needs $dll" ;;
    esac
  done
done
# Each program starts under Wine and tells the version that the .zip is named
# with (Windows ends its lines with CR LF).
version=$(basename "$zip" | sed -n 's/^zdkmerge-\(.*\)-win64\.zip$/\1/p')
run() { wine "$folder/$1" "${@:2}" </dev/null | tr -d '\r'; }
[ "$(run zdkmerge.exe -D -b)" = "Varno ZDK merger $version" ] || fail "zdkmerge.exe is not version $version"
[ "$(run zdkinfo.exe --version)" = "zdkinfo $version" ] || fail "zdkinfo.exe is not version $version"
[ "$(run zdkpick.exe --version)" = "zdkpick $version" ] || fail "zdkpick.exe is not version $version"
echo "$(basename "$zip"): $(cd "$folder" && echo *)"
