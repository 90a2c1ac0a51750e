#!/usr/bin/env bash
# Builds the examples in examples/ against libzdk installed into a prefix of
# the test's own, as a user of the library would: the C program with
# pkg-config, the C++ one with find_package, and the Python script where
# there is one; then runs them on the example images and checks what they
# say against zdkinfo -j -l.
#   library_consumer_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() {
  echo "library_consumer_test: $*" >&2
  exit 1
}

prefix=$stage/prefix
for component in libzdk libzdk-dev python; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
done
libdir=$(dirname "$(find "$prefix" -name 'libzdk.so.0' | head -n 1)")
[ -d "$libdir" ] || fail "no libzdk.so.0 installed under $prefix"
export PKG_CONFIG_PATH=$libdir/pkgconfig
export LD_LIBRARY_PATH=$libdir

read -r -a zdk_flags <<<"$(pkg-config --cflags --libs zdk)"
cc -std=c99 -Wall -Wextra -pedantic -Werror "$source_dir/examples/c/zdk_records.c" "${zdk_flags[@]}" \
  -o "$stage/zdk_records"
cmake -S "$source_dir/examples/cpp" -B "$stage/cpp" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$stage/cpp" >/dev/null

# What zdk_records prints for an image, from zdkinfo's listing of it.
expected_listing() {
  "$build/zdkinfo" -j -l "$1" | jq -r --arg name "$1" '.images[0] |
    "\($name): profile \(.profile), \(.track_count) records",
    (.records[] | "  side \(.side) track \(.track | tostring | " " * (3 - length) + .)  " +
      "\(.sectors | tostring | " " * (2 - length) + .) sectors  " +
      (if .problem then "     0 bytes  crc32 none: \(.problem)" else
        "\((.unpacked_size // (.record_size - 16)) | tostring | " " * (6 - length) + .) bytes  " +
        "crc32 \(.crc32)" end))'
}

for image in "$source_dir"/examples/*.zdk; do
  name=${image##*/}
  listing=$("$stage/zdk_records" "$image") || fail "zdk_records failed on $name"
  [ "$listing" = "$(expected_listing "$image")" ] ||
    fail "zdk_records on $name: $listing"$'\n'"is not what zdkinfo lists"
  packed=$stage/packed-$name
  said=$("$stage/cpp/pack_image" "$image" "$packed") || fail "pack_image failed on $name"
  sound=$(grep -vc ' none: ' <<<"$(sed 1d <<<"$listing")")
  [ "$said" = "$packed: $sound records written" ] || fail "pack_image on $name said: $said"
  # The copy holds the same records, the damaged ones left out.
  [ "$("$stage/zdk_records" "$packed" | sed 1d)" = "$(sed 1d <<<"$listing" | grep -v ' none: ')" ] ||
    fail "the packed copy of $name does not hold its records"
  "$build/zdkinfo" -q "$packed" || fail "zdkinfo finds the packed copy of $name damaged"

  # The Python module's example prints what the C one does.
  script=$source_dir/examples/python/zdk_records.py
  if [ -f "$script" ]; then
    module=$(find "$prefix" -type d -name zdk -path '*python*' | head -n 1)
    [ -n "$module" ] || fail "no Python module zdk installed under $prefix"
    [ "$(PYTHONPATH=$(dirname "$module") python3 "$script" "$image")" = "$listing" ] ||
      fail "zdk_records.py on $name does not print what zdk_records does"
  fi
done
echo "the examples build against the installed library and read every example image"
