#!/usr/bin/env bash
# Builds the native Windows programs on Linux: installs what is missing
# (MinGW-w64, the target's zlib, nasm, Wine), builds ISA-L for the target
# from Debian's source package, then build-windows/quenvadrix.exe,
# build-windows/quenvadrix-pack.exe and the zip that ships them.
# Everything fetched or built stays below build-windows/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QV_WINDOWS_BUILD:-$root/build-windows}"
jobs="${QV_JOBS:-2}"

bash "$root/scripts/install_deps.sh" windows

# ISA-L for the target: Debian's source package, fetched through an apt
# configuration of its own (the machine's sources stay as they are).
deps="$build/deps"
isal_prefix="$deps/isal"
if [[ ! -f "$isal_prefix/lib/libisal.a" ]]; then
  apt_dir="$deps/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache" "$deps/src"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
       "http://deb.debian.org/debian bookworm main" > "$apt_dir/sources.list"
  apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
  fetch_log="$deps/isal-fetch.log"
  if ! apt-get "${apt_options[@]}" update -qq >"$fetch_log" 2>&1 ||
     ! (cd "$deps/src" && apt-get "${apt_options[@]}" source --download-only libisal) \
       >>"$fetch_log" 2>&1; then
    cat "$fetch_log" >&2
    echo "build-windows.sh: cannot fetch the source package of ISA-L (libisal) from" \
         "deb.debian.org; the Windows build needs it" >&2
    exit 1
  fi
  rm -rf "$deps/src/isal"
  dpkg-source -x "$deps/src"/libisal_*.dsc "$deps/src/isal" >/dev/null
  make -C "$deps/src/isal" -f Makefile.unx arch=mingw AS=nasm \
       CC=x86_64-w64-mingw32-gcc-posix -j "$jobs" lib >"$deps/isal-build.log" 2>&1 ||
    { tail -20 "$deps/isal-build.log"; exit 1; }
  mkdir -p "$isal_prefix/include/isa-l" "$isal_prefix/lib"
  cp "$deps/src/isal/include"/*.h "$isal_prefix/include/isa-l/"
  cp "$deps/src/isal/bin/isa-l.a" "$isal_prefix/lib/libisal.a"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DQV_TARGET_DEPS="$isal_prefix" "$@" >/dev/null
ninja -C "$build" -j "$jobs"

# The zip: both programs and the README, nothing else.
version="$(sed -n 's/^project(quenvadrix VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
zip_name="quenvadrix-$version-win64.zip"
staging="$build/zip"
rm -rf "$staging" "$build/$zip_name"
mkdir -p "$staging"
for program in quenvadrix.exe quenvadrix-pack.exe; do
  [[ -f "$build/$program" ]] && cp "$build/$program" "$staging/"
done
cp "$root/README.md" "$staging/README.md"
(cd "$staging" && zip -q -X "../$zip_name" ./*)
echo "built $build/$zip_name"
