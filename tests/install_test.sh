#!/bin/sh
# Installs the build into a staging directory and runs the installed upwrap
# as a user would, with only the staged bin/ on PATH, so the staged kvt
# judges its file; then builds the .deb and checks what it holds, and
# renders both manual pages. Arguments: the build directory, the source
# directory.
set -eu
build="$1"
source="$2"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >/dev/null
bin="$stage/root/usr/bin"
for f in usr/bin/upwrap usr/bin/kvt usr/share/man/man1/upwrap.1.gz usr/share/man/man1/kvt.1.gz \
         usr/share/doc/upwrap/README.md usr/share/doc/upwrap/LICENSE \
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
deb=$(ls "$stage"/deb/*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' | sort > files.txt
for f in /usr/bin/upwrap /usr/bin/kvt /usr/share/man/man1/upwrap.1.gz /usr/share/man/man1/kvt.1.gz \
         /usr/share/doc/upwrap/copyright /usr/share/doc/upwrap/changelog.gz; do
  grep -qx "$f" files.txt || { echo ".deb lacks $f"; cat files.txt; exit 1; }
done
[ "$(dpkg-deb -f "$deb" Section)" = hamradio ] || { echo "section is not hamradio"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q libc6 || { echo "dependencies not filled in"; exit 1; }
# The Maintainer is a build setting whose default is a placeholder: that
# one remark may stand, nothing else.
if command -v lintian >/dev/null; then
  lintian "$deb" 2>/dev/null > lintian.txt || true
  remarks=$(grep -E '^[EW]: ' lintian.txt | grep -v 'upwrap: .*maintainer' || true)
  [ -z "$remarks" ] || { echo "lintian: $remarks"; exit 1; }
  lintian_said="lintian: $(wc -l < lintian.txt) remarks"
else
  echo "lintian is missing (scripts/install-deps lintian installs it)"
  exit 77
fi

for page in upwrap kvt; do
  warnings=$(groff -ww -z -man "$source/man/$page.1" 2>&1)
  [ -z "$warnings" ] || { echo "$page.1: $warnings"; exit 1; }
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$source/man/$page.1" 2>&1 >/dev/null)
  [ -z "$rendered" ] || { echo "$page.1: $rendered"; exit 1; }
done
echo "install, package and manual pages: fine ($(basename "$deb"), $lintian_said)"
