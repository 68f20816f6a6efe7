#!/bin/sh
# Installs the build into a staging directory and runs the installed upwrap
# as a user would, with only the staged bin/ on PATH, so the staged kvt
# judges its file; then builds the four .deb packages (the programs, the
# shared library, the development files, the Python module), checks what
# each holds and that lintian finds nothing, installs the library's two into
# a root of their own and builds a program on them, imports the Python
# module unpacked beside the library; and renders the manual pages. Arguments: the build directory, the source
# directory.
set -eu
build="$1"
source="$2"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
bin="$stage/root/usr/bin"
for f in usr/bin/upwrap usr/bin/kvt usr/share/man/man1/upwrap.1.gz usr/share/man/man1/kvt.1.gz \
         usr/share/doc/upwrap/README.md \
         usr/share/doc/upwrap/copyright usr/share/doc/upwrap/changelog.gz; do
  [ -f "$stage/root/$f" ] || { echo "not installed: /$f"; exit 1; }
done

mkdir "$stage/work"
cd "$stage/work"
cp "$source/examples/hello.txt" .
PATH="$bin" "$bin/upwrap" hello.txt < "$source/examples/hello.answers" > out.txt
grep -q "^How is input file compressed: kvt: hello.out: accepted$" out.txt
grep -q "^Upload file ready in <hello.out>.$" out.txt
PATH="$bin" "$bin/kvt" hello.out /s

(cd "$stage" && cpack -G DEB -B "$stage/deb" --config "$build/CPackConfig.cmake" >/dev/null)
version=$(sed -n 's/^project(upwrap VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
arch=$(dpkg --print-architecture)
programs="$stage/deb/upwrap_${version}_$arch.deb"
library="$stage/deb/libupwrap1_${version}_$arch.deb"
development="$stage/deb/libupwrap-dev_${version}_$arch.deb"
python_deb="$stage/deb/python3-upwrap_${version}_all.deb"
for deb in "$programs" "$library" "$development" "$python_deb"; do
  [ -f "$deb" ] || { echo "not made: $deb"; ls "$stage/deb"; exit 1; }
done
holds() {
  deb="$1"
  shift
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | sort > files.txt
  for f in "$@"; do
    grep -qx "$f" files.txt || { echo "$(basename "$deb") lacks $f"; cat files.txt; exit 1; }
  done
}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)
holds "$programs" /usr/bin/upwrap /usr/bin/kvt /usr/share/man/man1/upwrap.1.gz \
  /usr/share/man/man1/kvt.1.gz /usr/share/doc/upwrap/copyright /usr/share/doc/upwrap/changelog.gz
holds "$library" "/usr/lib/$multiarch/libupwrap.so.1" /usr/share/doc/libupwrap1/copyright
holds "$development" /usr/include/upwrap/upload_header.h /usr/include/upwrap/check.h \
  /usr/include/upwrap/upwrap_version.h \
  "/usr/lib/$multiarch/libupwrap.so" "/usr/lib/$multiarch/libupwrap.a" \
  "/usr/lib/$multiarch/pkgconfig/upwrap.pc" "/usr/lib/$multiarch/cmake/upwrap/upwrapConfig.cmake" \
  /usr/share/man/man3/libupwrap.3.gz /usr/share/doc/libupwrap-dev/library.md \
  /usr/share/doc/libupwrap-dev/examples/title.cpp /usr/share/doc/libupwrap-dev/examples/create.cpp \
  /usr/share/doc/libupwrap-dev/examples/memory.cpp /usr/share/doc/libupwrap-dev/examples/versions.cpp \
  /usr/share/doc/libupwrap-dev/examples/CMakeLists.txt /usr/share/doc/libupwrap-dev/examples/title_c.c \
  /usr/share/doc/libupwrap-dev/examples/memory_c.c /usr/include/upwrap/upwrap.h
holds "$python_deb" /usr/lib/python3/dist-packages/upwrap/__init__.py \
  /usr/lib/python3/dist-packages/upwrap/__main__.py /usr/lib/python3/dist-packages/upwrap/_native.py \
  /usr/lib/python3/dist-packages/upwrap/_version.py /usr/lib/python3/dist-packages/upwrap/py.typed \
  /usr/share/doc/python3-upwrap/copyright /usr/share/doc/python3-upwrap/changelog.gz
grep -q __pycache__ files.txt && { echo "python3-upwrap holds compiled files"; exit 1; }
dpkg-deb --ctrl-tarfile "$python_deb" | tar -t | grep -q postinst ||
  { echo "python3-upwrap makes no bytecode on install"; exit 1; }
[ "$(dpkg-deb -f "$python_deb" Architecture)" = all ] || { echo "python3-upwrap is not Architecture: all"; exit 1; }
[ "$(dpkg-deb -f "$python_deb" Depends)" = "python3:any, libupwrap1 (= $version)" ] ||
  { echo "python3-upwrap depends on: $(dpkg-deb -f "$python_deb" Depends)"; exit 1; }
# The installed version header tells the version, nothing of how it was made.
dpkg-deb --fsys-tarfile "$development" | tar -xO ./usr/include/upwrap/upwrap_version.h |
  grep -Eiq 'template|clang-format|@|\.in\b' && { echo "upwrap_version.h carries build notes"; exit 1; }
# Each package says what it is in a synopsis of its own, and the changelog
# is signed by the packages' Maintainer.
synopses=$(for deb in "$programs" "$library" "$development" "$python_deb"; do
  dpkg-deb -f "$deb" Description | head -n 1; done | sort -u | wc -l)
[ "$synopses" -eq 4 ] || { echo "the packages share a synopsis"; exit 1; }
maintainer=$(dpkg-deb -f "$programs" Maintainer)
dpkg-deb --fsys-tarfile "$programs" | tar -xO ./usr/share/doc/upwrap/changelog.gz | gzip -d |
  grep -q "^ -- $maintainer  " || { echo "the changelog is not signed by $maintainer"; exit 1; }
[ "$(dpkg-deb -f "$programs" Section)" = hamradio ] || { echo "section is not hamradio"; exit 1; }
dpkg-deb -f "$programs" Depends | grep -q libc6 || { echo "dependencies not filled in"; exit 1; }
dpkg-deb -f "$library" Depends | grep -q libstdc++6 || { echo "the library's dependencies are missing"; exit 1; }
dpkg-deb -f "$development" Depends | grep -qx "libupwrap1 (= $version)" ||
  { echo "the development package does not depend on its library"; exit 1; }
# ldconfig runs by the system's trigger, and the library says which package
# provides it.
dpkg-deb --ctrl-tarfile "$library" | tar -t | grep -q triggers || { echo "no ldconfig trigger"; exit 1; }
dpkg-deb --ctrl-tarfile "$library" | tar -t | grep -Eq 'postinst|postrm' &&
  { echo "the library has maintainer scripts"; exit 1; }
# The Maintainer is a build setting whose default is a placeholder: that
# one remark may stand, nothing else.
if command -v lintian >/dev/null; then
  lintian --pedantic -I "$programs" "$library" "$development" "$python_deb" 2>/dev/null > lintian.txt || true
  # The overrides are for the g++ build, which is the one released, and
  # each must be needed there; the clang build does not need the .comment
  # ones.
  unused='^$'
  grep -q '^CMAKE_CXX_COMPILER:.*clang' "$build/CMakeCache.txt" && unused=': unused-override '
  remarks=$(grep -E '^[EWIPX]: ' lintian.txt | grep -v ': .*maintainer' | grep -v "$unused" || true)
  [ -z "$remarks" ] || { echo "lintian: $remarks"; exit 1; }
  lintian_said="lintian: $(wc -l < lintian.txt) remarks"
else
  echo "lintian is missing (scripts/install-deps lintian installs it)"
  exit 77
fi

# The packages installed into a root of their own: a program built with
# the development package's header and -lupwrap runs with the library's.
root="$stage/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless \
  --log=/dev/null -i "$library" "$development" >/dev/null 2>&1
c++ -std=c++17 "$source/examples/consumer/title.cpp" -I"$root/usr/include" \
  -L"$root/usr/lib/$multiarch" -lupwrap -o title
# The package's pkg-config file names /usr, whose directories pkg-config
# leaves out.
[ "$(PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" pkg-config --cflags upwrap | tr -d ' ')" = "" ] &&
  [ "$(PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" pkg-config --libs upwrap | tr -d ' ')" = "-lupwrap" ] ||
  { echo "pkg-config gives the system's own directories"; exit 1; }
LD_LIBRARY_PATH="$root/usr/lib/$multiarch" ./title hello.out | grep -qx "Hello from upwrap" ||
  { echo "the program built on the installed packages failed"; exit 1; }

# The Python package and the library's, unpacked side by side and nothing
# installed: the module imports from there, finds the library by its
# SONAME where the loader is told to look, and checks a file as kvt does.
unpacked="$stage/unpacked"
dpkg-deb -x "$library" "$unpacked"
dpkg-deb -x "$python_deb" "$unpacked"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
(cd "$stage/work" &&
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$unpacked/usr/lib/python3/dist-packages" \
  LD_LIBRARY_PATH="$unpacked/usr/lib/$multiarch" "$python" -c "import upwrap" &&
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$unpacked/usr/lib/python3/dist-packages" \
  LD_LIBRARY_PATH="$unpacked/usr/lib/$multiarch" "$python" -m upwrap hello.out > python.txt &&
  PATH="$bin" "$bin/kvt" --json hello.out > kvt.txt && cmp -s python.txt kvt.txt) ||
  { echo "the unpacked python3-upwrap does not check as kvt does"; exit 1; }
# Without the library there, the import says what is missing (unless the
# system has one of its own).
ldconfig -p 2>/dev/null | grep -q 'libupwrap\.so\.1 ' ||
said=$(cd "$stage/work" && PYTHONDONTWRITEBYTECODE=1 \
  PYTHONPATH="$unpacked/usr/lib/python3/dist-packages" "$python" -c "import upwrap" 2>&1) &&
  { echo "upwrap imported without its library"; exit 1; }
[ -z "${said+set}" ] || echo "$said" | grep -q "libupwrap.so.1 cannot be loaded" ||
  { echo "the import without the library says: $said"; exit 1; }

# The units, as systemd reads them (they cannot be started on a machine
# whose first process is not systemd), with the program they name where
# the package put it here.
if command -v systemd-analyze >/dev/null; then
  units="$stage/units"
  mkdir -p "$units"
  dpkg-deb -x "$programs" "$stage/programs"
  for unit in "$stage"/programs/usr/lib/systemd/system/*; do
    name=$(basename "$unit")
    sed "s|/usr/bin/kvt-spool|$stage/programs/usr/bin/kvt-spool|" "$unit" > "$units/$name"
  done
  ln -s kvt-spool@.service "$units/kvt-spool@srv-station.service"
  ln -s kvt-spool-once@.service "$units/kvt-spool-once@srv-station.service"
  ln -s kvt-spool-once@.timer "$units/kvt-spool-once@srv-station.timer"
  said=$(cd "$units" && systemd-analyze verify --man=no kvt-spool@srv-station.service \
    kvt-spool-once@srv-station.timer kvt-spool-once@srv-station.service 2>&1) ||
    { echo "systemd-analyze verify: $said"; exit 1; }
  [ -z "$said" ] || { echo "systemd-analyze verify: $said"; exit 1; }
fi

for page in upwrap.1 kvt.1 kvt-spool.1 libupwrap.3; do
  warnings=$(groff -ww -z -man "$source/man/$page" 2>&1)
  [ -z "$warnings" ] || { echo "$page: $warnings"; exit 1; }
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$source/man/$page" 2>&1 >/dev/null)
  [ -z "$rendered" ] || { echo "$page: $rendered"; exit 1; }
done
echo "install, packages and manual pages: fine ($(cd "$stage/deb" && echo *.deb), $lintian_said)"
