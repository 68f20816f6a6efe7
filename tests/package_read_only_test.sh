#!/bin/sh
# Makes the packages with the whole file system read-only but the build
# folder, in a mount namespace of the test's own: nothing of the build is
# written anywhere else. Arguments: the build directory. Status 77 where no
# such namespace can be made.
set -eu
build=$(cd "$1" && pwd)
out="$build/read-only-packages"
rm -rf "$out"
mkdir -p "$out/tmp"
trap 'rm -rf "$out"' EXIT
if ! unshare -rm sh -c "mount --bind '$build' '$build' && mount -o remount,bind,ro / && \
    ! touch /upwrap-read-only-probe 2>/dev/null" 2>/dev/null; then
  echo "no mount namespace with a read-only root can be made here"
  exit 77
fi
unshare -rm sh -c "mount --bind '$build' '$build' && mount -o remount,bind,ro / && \
  cd '$build' && TMPDIR='$out/tmp' cpack -G DEB -B '$out' --config '$build/CPackConfig.cmake'" \
  > "$out/tmp/cpack.txt" 2>&1 || { cat "$out/tmp/cpack.txt"; echo "the packages could not be made"; exit 1; }
count=$(ls "$out"/*.deb | wc -l)
[ "$count" -eq 4 ] || { ls "$out"; echo "made $count packages, not 4"; exit 1; }
echo "the four packages made with only the build folder writable"
