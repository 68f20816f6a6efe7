#!/bin/sh
# One whole upwrap run and one kvt run under valgrind's memcheck: any error
# or leak fails. Arguments: valgrind, and the upwrap and the kvt to run.
set -eu
valgrind="$1"
upwrap="$2"
kvt="$3"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
head -c 200000 /dev/urandom > in.bin
check="$valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all"
mkdir bin
cp "$kvt" bin/kvt
printf 'N0CALL\nALL\nTitle\nkw\nBID\nP\n255\nkind\n255\npacker\n' |
  PATH="$dir/bin" $check "$upwrap" in.bin /b /y /s
$check "$kvt" in.out /l > listing
grep -q "accepted" listing
echo "memcheck: no errors, no leaks"
