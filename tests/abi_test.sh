#!/bin/sh
# libupwrap's ABI held against the stored one (abi/libupwrap.abi): abidiff
# over the g++ build's shared library, the public headers deciding which
# types count. It reads the types from the library's debugging information,
# so the build must have it (RelWithDebInfo, as the presets build, or
# Debug). Fails on every change but functions added: a record that grows or
# moves a field, a function that changes or goes, data exported. Constants
# are compiled into the programs and are not in the library: a unit test
# pins them. With --write as the third argument, stores the build's ABI as
# the baseline instead (scripts/abi-baseline). Arguments: the build
# directory, the source directory.
set -eu
build="$1"
source="$2"
library="$build/libupwrap.so.1"
baseline="$source/abi/libupwrap.abi"
command -v abidiff >/dev/null || { echo "abidiff is missing (scripts/install-deps abigail-tools)"; exit 77; }
if ! readelf -S --wide "$library" | grep -q '\.debug_info'; then
  echo "$library has no debugging information: build it as RelWithDebInfo or Debug"
  exit 1
fi
headers="--headers-dir $source/include/upwrap --headers-dir $build/include/upwrap"
if [ "${3:-}" = "--write" ]; then
  abidw --no-corpus-path --short-locs --drop-private-types $headers --out-file "$baseline" "$library"
  echo "stored $baseline"
  exit 0
fi
status=0
# --harmless: the changes abidiff calls harmless count too.
abidiff --harmless --drop-private-types --headers-dir2 "$source/include/upwrap" \
  --headers-dir2 "$build/include/upwrap" "$baseline" "$library" > "$build/abidiff.txt" || status=$?
# abidiff's status is a set of bits: 1 an error, 2 a usage error, 4 a
# change, 8 an incompatible change.
if [ $((status & 3)) -ne 0 ]; then
  cat "$build/abidiff.txt"
  echo "abidiff failed (status $status)"
  exit 1
fi
if [ "$status" -eq 0 ]; then
  echo "libupwrap's ABI: as abi/libupwrap.abi stores it"
  exit 0
fi
# Every summary line ("Functions changes summary: 0 Removed, 1 Changed, 2
# Added functions", the same for variables and for symbols without
# debugging information): anything but added functions is a change.
changed=$(grep 'changes summary:' "$build/abidiff.txt" |
  sed -e 's/ (\([0-9]*\) filtered out)/ \1 Filtered/g' |
  awk '{ kind = $1; for (i = 2; i < NF; i++) if ($i ~ /^[0-9]+$/ && $i > 0) {
           word = $(i + 1); sub(/,$/, "", word)
           if (!(word == "Added" && kind ~ /^Function/)) print kind, $i, word } }')
cat "$build/abidiff.txt"
if [ -n "$changed" ]; then
  echo "$changed"
  echo "libupwrap's ABI changed: mend the change, or make it on purpose (a new major version"
  echo "where programs built on the old one would break) and renew the baseline"
  echo "with scripts/abi-baseline"
  exit 1
fi
echo "libupwrap's ABI: functions added to abi/libupwrap.abi; renew it with scripts/abi-baseline"
