#!/usr/bin/env bash
# Builds zlib for the page's WebAssembly into PREFIX (include/ and lib/libz.a),
# from the source package of the Debian release this machine runs: emscripten's
# own zlib would be downloaded from elsewhere. apt fetches it through a sources
# list of its own in PREFIX, so the machine's lists are left as they are.
#   viewer/wasm_zlib.sh PREFIX
set -euo pipefail
prefix=$(realpath -m "$1")
work=$prefix/source
rm -rf "$work" && mkdir -p "$work"/lists/partial "$work"/cache/archives/partial
# The source package from where the machine takes its release's binaries.
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
archive=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' | awk -v r="$release" '$1 == r { print $2; exit }')
[ -n "$archive" ] || { echo "viewer/wasm_zlib.sh: apt knows no archive of $release" >&2; exit 1; }
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive $release main" \
  >"$work/sources.list"
apt=(apt-get -q -o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/nonexistent
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Debug::NoLocking=1)
cd "$work"
"${apt[@]}" update >/dev/null
# As root apt would hand the download to its own user, who cannot write here.
"${apt[@]}" -o APT::Sandbox::User=root source --download-only zlib >/dev/null
dpkg-source --no-check -x zlib_*.dsc zlib >/dev/null
cd zlib
emconfigure ./configure --static --prefix="$prefix" >/dev/null
emmake make -j"$(nproc)" install >/dev/null
