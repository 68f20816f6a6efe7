#!/bin/sh
# libupwrap's ABI held against the one stored for 1.0 (abi/libupwrap.abi):
# abidiff over the g++ build's shared library with its debugging
# information, the public headers deciding which types count. Fails on an
# incompatible change; a compatible one (a function added) is shown and
# passes. With --write as the third argument, stores the build's ABI as the
# baseline instead (scripts/abi-baseline). Arguments: the build directory,
# the source directory.
set -eu
build="$1"
source="$2"
library="$build/libupwrap.so.1"
baseline="$source/abi/libupwrap.abi"
command -v abidiff >/dev/null || { echo "abidiff is missing (scripts/install-deps abigail-tools)"; exit 77; }
headers="--headers-dir $source/include/upwrap --headers-dir $build/include/upwrap"
if [ "${3:-}" = "--write" ]; then
  abidw --no-corpus-path --short-locs --drop-private-types $headers --out-file "$baseline" "$library"
  echo "stored $baseline"
  exit 0
fi
status=0
abidiff --drop-private-types --headers-dir2 "$source/include/upwrap" \
  --headers-dir2 "$build/include/upwrap" "$baseline" "$library" > "$build/abidiff.txt" || status=$?
# abidiff's status is a set of bits: 1 an error, 2 a usage error, 4 a
# change, 8 an incompatible change.
if [ $((status & 3)) -ne 0 ]; then
  cat "$build/abidiff.txt"
  echo "abidiff failed (status $status)"
  exit 1
fi
if [ $((status & 8)) -ne 0 ]; then
  cat "$build/abidiff.txt"
  echo "libupwrap's ABI changed incompatibly: bump the major version or mend the change"
  exit 1
fi
[ "$status" -eq 0 ] || cat "$build/abidiff.txt"
echo "libupwrap's ABI: compatible with abi/libupwrap.abi"
