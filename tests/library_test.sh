#!/bin/sh
# libupwrap as other programs use it: installed into a prefix of its own,
# then the four C++ examples (title, create, memory, versions) built against
# it with find_package and with pkg-config, shared and static each, by g++
# and by clang++, the two C ones (title_c, memory_c) as C99 on the shared
# library, and from upwrap's sources with add_subdirectory, where the
# programs are off and no JSON library is needed; each one run. Also what
# the shared library holds: its SONAME, and nothing exported but namespace
# upwrap and the C functions named upw_. Arguments: the build directory,
# the source directory.
set -eu
build="$1"
source="$2"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "$*"; exit 1; }

prefix="$stage/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$(ls -d "$prefix"/lib*/libupwrap.so.1 "$prefix"/lib/*/libupwrap.so.1 2>/dev/null | head -n 1)
[ -n "$lib" ] || fail "no libupwrap.so.1 installed"
libdir=$(dirname "$lib")

readelf -d "$lib" | grep -q 'SONAME.*\[libupwrap\.so\.1\]' || fail "SONAME is not libupwrap.so.1"
soname_major=$(readelf -d "$lib" | sed -n 's/.*SONAME.*libupwrap\.so\.\([0-9]*\).*/\1/p')
# Everything exported is in namespace upwrap, or a C function named upw_.
others=$(nm -DC --defined-only "$lib" | cut -d' ' -f3- | grep -v '^upwrap::' | grep -v '^upw_' ||
  true)
# Every function upwrap.h declares is exported under its own name.
declared=$(sed -n 's/^UPW_API .*[ *]\(upw_[a-z_]*\)(.*/\1/p' "$source/include/upwrap/upwrap.h")
[ "$(echo "$declared" | wc -l)" -eq "$(grep -c '^UPW_API' "$source/include/upwrap/upwrap.h")" ] ||
  fail "a declaration of upwrap.h is not read here"
for function in $declared; do
  nm -D --defined-only "$lib" | grep -q " T $function\$" || fail "libupwrap.so lacks $function"
done
[ -z "$others" ] || fail "libupwrap.so exports more than its interface: $others"

# An upload file from the installed programs.
mkdir "$stage/work"
cd "$stage/work"
cp "$source/examples/hello.txt" .
PATH="$prefix/bin" "$prefix/bin/upwrap" hello.txt /s < "$source/examples/hello.answers"
version=$(sed -n 's/^project(upwrap VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
major=${version%%.*}
[ "$major" = "$soname_major" ] || fail "version $version, SONAME number $soname_major"
number=$(echo "$version" | awk -F. '{print $1 * 10000 + $2 * 100 + $3}')

# The items of an upload file but its times and its header sum, and its
# body: what two runs at different moments share.
without_times() {
  "$prefix/bin/kvt" "$1" /j | jq -c '[.verdict, .body, [.items[] | select(.name != "create date"
    and .name != "last modified" and .name != "header checksum") | [.id, .hex]]]'
}
expected_items=$(without_times hello.out)

# Runs the four programs built in $1 (with the suffix $2).
run_examples() {
  said=$("$1/title$2" hello.out) || fail "$1/title$2 failed"
  [ "$said" = "Hello from upwrap
verdict 0, libupwrap $version" ] || fail "$1/title$2 said: $said"
  said=$("$1/versions$2") || fail "$1/versions$2: the version macros disagree: $said"
  [ "$said" = "built with $version ($version, number $number), running with $version" ] ||
    fail "$1/versions$2 said: $said"
  rm -f made.out
  said=$("$1/create$2" hello.txt made.out N0CALL ALL "Hello from upwrap" "sample test") ||
    fail "$1/create$2 failed: $said"
  [ "$said" = "verdict 0" ] || fail "$1/create$2 said: $said"
  [ "$(without_times made.out)" = "$expected_items" ] ||
    fail "$1/create$2 made another file than upwrap: $(without_times made.out)"
  rm -f memory.out
  "$1/memory$2" memory.out N0CALL ALL "Made in memory" || fail "$1/memory$2 failed"
  "$prefix/bin/kvt" memory.out /s || fail "kvt rejects what $1/memory$2 made"
  # The C programs, on the C interface of the shared library.
  if [ -z "$2" ]; then
    said=$("$1/title_c" hello.out) || fail "$1/title_c failed"
    [ "$said" = "Hello from upwrap
verdict 0, libupwrap $version" ] || fail "$1/title_c said: $said"
    rm -f memory_c.out
    "$1/memory_c" memory_c.out N0CALL ALL "Made in C" || fail "$1/memory_c failed"
    said=$("$1/title_c" memory_c.out) || fail "the check rejects what $1/memory_c made"
    [ "$said" = "Made in C
verdict 0, libupwrap $version" ] || fail "$1/title_c said of memory_c.out: $said"
    "$prefix/bin/kvt" memory_c.out /s || fail "kvt rejects what $1/memory_c made"
    if "$1/memory_c" memory_c.out N0CALL ALL "Again"; then fail "$1/memory_c wrote over a file"; fi
  fi
}

compilers="g++"
command -v clang++ >/dev/null && compilers="g++ clang++"

# find_package, from the installed tree: the shared and the static library.
for cxx in $compilers; do
  found="$stage/found-$cxx"
  cmake -S "$source/examples/consumer" -B "$found" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
  cmake --build "$found" >/dev/null
  LD_LIBRARY_PATH="$libdir" run_examples "$found" ""
  run_examples "$found" _static
  for program in title create memory versions; do
    readelf -d "$found/${program}_static" | grep -q libupwrap &&
      fail "${program}_static needs the shared library"
  done
done

# pkg-config, shared and static.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --exists upwrap || fail "pkg-config does not find upwrap"
pkg-config --static --libs upwrap | grep -q -- -lstdc++ || fail "pkg-config --static lacks -lstdc++"
for cxx in $compilers; do
  pc="$stage/pc-$cxx"
  mkdir "$pc"
  for program in title create memory versions; do
    "$cxx" -std=c++17 "$source/examples/consumer/$program.cpp" $(pkg-config --cflags --libs upwrap) \
      -o "$pc/$program"
    # The static library as docs/library.md tells it.
    "$cxx" -std=c++17 "$source/examples/consumer/$program.cpp" $(pkg-config --cflags upwrap) \
      $(pkg-config --static --libs-only-L upwrap) -Wl,-Bstatic -lupwrap -Wl,-Bdynamic \
      -o "$pc/${program}_static"
  done
  cc=gcc
  [ "$cxx" = clang++ ] && cc=clang
  for program in title_c memory_c; do
    "$cc" -std=c99 -Wall -Wextra -Werror -pedantic "$source/examples/consumer/$program.c" \
      $(pkg-config --cflags --libs upwrap) -o "$pc/$program"
  done
  LD_LIBRARY_PATH="$libdir" run_examples "$pc" ""
  run_examples "$pc" _static
done

# add_subdirectory, from upwrap's sources: the library alone, so that a
# configure without the JSON package passes and no compile sees its headers.
cmake -S "$source/examples/consumer" -B "$stage/sub" -DUPWRAP_SOURCE_DIR="$source" \
  -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  --no-warn-unused-cli >/dev/null ||
  fail "add_subdirectory needs more than the library"
cmake --build "$stage/sub" >/dev/null
grep -q 'json-include\|nlohmann' "$stage/sub/compile_commands.json" &&
  fail "a subproject's compile commands name the JSON library"
grep -q '/upwrap/tool/\|kvt/main.cpp' "$stage/sub/compile_commands.json" &&
  fail "a subproject builds the programs"
run_examples "$stage/sub" ""
run_examples "$stage/sub" _static

# The manual's worked examples are the sources built here.
for example in title.cpp create.cpp memory.cpp memory_c.c; do
  sed -n "/^<!-- example: examples\/consumer\/$example -->\$/,/^<!-- end of example -->\$/p" \
    "$source/docs/library.md" | sed '1,2d;$d' | sed '$d' > "$example"
  [ -s "$example" ] && cmp -s "$example" "$source/examples/consumer/$example" ||
    fail "docs/library.md's example differs from examples/consumer/$example"
done
echo "library: SONAME, exports, find_package, pkg-config and add_subdirectory consumers: fine"
