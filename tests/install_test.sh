#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR and checks the installed files,
# then builds the Debian package and checks what it holds.
#   tests/install_test.sh BUILD-DIR VERSION
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
tool="$stage/root/usr/bin/zdkmerge"
page="$stage/root/usr/share/man/man1/zdkmerge.1"
[ -x "$tool" ] || fail "no executable $tool"
[ -f "$page" ] || fail "no manual page $page"
banner=$("$tool" -D -b)
[ "$banner" = "Varno ZDK merger $version" ] || fail "banner '$banner' is not version $version"
grep -q "^\.TH ZDKMERGE 1 .* \"zdkmerge $version\"" "$page" || fail "manual page is not version $version"
warnings=$(groff -ww -z -man "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"
rendered=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
[ -z "$rendered" ] || fail "man warns: $rendered"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES DIAGNOSTICS EXAMPLES; do
  grep -q "^\.SH $section\$" "$page" || fail "manual page lacks $section"
done

(cd "$stage" && cpack --config "$build/CPackConfig.cmake" -B "$stage/package" >/dev/null)
deb=$(ls "$stage"/package/*.deb)
contents=$(dpkg-deb -c "$deb")
grep -q ' \./usr/bin/zdkmerge$' <<<"$contents" || fail "package lacks /usr/bin/zdkmerge"
grep -q ' \./usr/share/man/man1/zdkmerge\.1\.gz$' <<<"$contents" ||
  fail "package lacks the compressed manual page"
[ "$(dpkg-deb -f "$deb" Section)" = otherosfs ] || fail "package section"
dpkg-deb -f "$deb" Depends | grep -qw libc6 || fail "package does not depend on libc6"
echo "install and package layout ok"
