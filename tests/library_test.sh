#!/bin/sh
# libupwrap as other programs use it: installed into a prefix of its own,
# then examples/consumer built against it with find_package and with
# pkg-config (shared and static), and from upwrap's sources with
# add_subdirectory; each run on a file that the installed upwrap made. Also
# what the shared library holds: its SONAME, and nothing exported but the
# interface. Arguments: the build directory, the source directory.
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
# Everything exported is in namespace upwrap.
others=$(nm -DC --defined-only "$lib" | cut -d' ' -f3- | grep -v '^upwrap::' || true)
[ -z "$others" ] || fail "libupwrap.so exports more than its interface: $others"

# An upload file from the installed programs.
mkdir "$stage/work"
cd "$stage/work"
cp "$source/examples/hello.txt" .
PATH="$prefix/bin" "$prefix/bin/upwrap" hello.txt /s < "$source/examples/hello.answers"
expect="Hello from upwrap
verdict 0, libupwrap $(sed -n 's/^project(upwrap VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")"
check() {
  said=$("$@" hello.out) || fail "$1 failed"
  [ "$said" = "$expect" ] || fail "$1 said: $said"
}

# find_package, from the installed tree: the shared and the static library.
cmake -S "$source/examples/consumer" -B "$stage/found" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$stage/found" >/dev/null
check "$stage/found/title"
check "$stage/found/title_static"
readelf -d "$stage/found/title_static" | grep -q libupwrap && fail "title_static needs the shared library"

# pkg-config, shared and static.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --exists upwrap || fail "pkg-config does not find upwrap"
pkg-config --static --libs upwrap | grep -q -- -lstdc++ || fail "pkg-config --static lacks -lstdc++"
c++ -std=c++20 "$source/examples/consumer/title.cpp" $(pkg-config --cflags --libs upwrap) \
  -o "$stage/title_pc"
LD_LIBRARY_PATH="$libdir" check "$stage/title_pc"
c++ -std=c++20 "$source/examples/consumer/title.cpp" $(pkg-config --cflags upwrap) \
  $(pkg-config --static --libs-only-L upwrap) -Wl,-Bstatic -lupwrap -Wl,-Bdynamic \
  -o "$stage/title_pc_static"
check "$stage/title_pc_static"

# add_subdirectory, from upwrap's sources.
cmake -S "$source/examples/consumer" -B "$stage/sub" -DUPWRAP_SOURCE_DIR="$source" >/dev/null
cmake --build "$stage/sub" >/dev/null
check "$stage/sub/title"
# The manual's worked example is the source built here.
sed -n '/^<!-- example: examples\/consumer\/title.cpp -->$/,/^<!-- end of example -->$/p' \
  "$source/docs/library.md" | sed '1,2d;$d' | sed '$d' > example.cpp
cmp -s example.cpp "$source/examples/consumer/title.cpp" ||
  fail "docs/library.md's example differs from examples/consumer/title.cpp"
echo "library: SONAME, exports, find_package, pkg-config and add_subdirectory consumers: fine"
