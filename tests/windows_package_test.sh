#!/usr/bin/env bash
# Builds the Windows .zip from a Windows build and checks what it holds: both
# programs, the README and the license, and programs that load no DLL beyond
# the system's.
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
for file in zdkmerge.exe zdkinfo.exe README.md LICENSE; do
  [ -f "$folder/$file" ] || fail "$(basename "$zip") lacks $file"
done
for program in zdkmerge.exe zdkinfo.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$folder/$program" | sed -n 's/^\tDLL Name: //p')
  for dll in $dlls; do
    case "${dll,,}" in
      kernel32.dll | msvcrt.dll | shell32.dll | user32.dll | advapi32.dll) ;;
      *) fail "$program needs $dll" ;;
    esac
  done
done
echo "$(basename "$zip"): $(cd "$folder" && echo *)"
