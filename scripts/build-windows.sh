#!/usr/bin/env bash
# Builds the native Windows programs on Linux: installs what is missing
# (MinGW-w64, the target's zlib, nasm, Wine), builds ISA-L and libdeflate for
# the target from Debian's source packages, then build-windows/quenvadrix.exe,
# build-windows/quenvadrix-pack.exe and the zip that ships them.
# Everything fetched or built stays below build-windows/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QV_WINDOWS_BUILD:-$root/build-windows}"
jobs="${QV_JOBS:-2}"

bash "$root/scripts/install_deps.sh" windows

# ISA-L and libdeflate for the target: Debian's source packages (the same
# versions as the Linux build's), fetched through an apt configuration of its
# own (the machine's sources stay as they are).
deps="$build/deps"
isal_prefix="$deps/isal"
deflate_prefix="$deps/libdeflate"
apt_dir="$deps/apt"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
fetch_source() {  # PACKAGE: unpacked into $deps/src/PACKAGE
  local fetch_log="$deps/$1-fetch.log"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache" "$deps/src"
  : >"$fetch_log"
  if [[ ! -f "$apt_dir/lists/.updated" ]]; then
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
         "http://deb.debian.org/debian bookworm main" > "$apt_dir/sources.list"
    apt-get "${apt_options[@]}" update -qq >>"$fetch_log" 2>&1 &&
      touch "$apt_dir/lists/.updated"
  fi
  if [[ ! -f "$apt_dir/lists/.updated" ]] ||
     ! (cd "$deps/src" && apt-get "${apt_options[@]}" source --download-only "$1") \
       >>"$fetch_log" 2>&1; then
    cat "$fetch_log" >&2
    echo "build-windows.sh: cannot fetch the source package $1 from" \
         "deb.debian.org; the Windows build needs it" >&2
    exit 1
  fi
  rm -rf "${deps:?}/src/$1"
  dpkg-source -x "$deps/src/$1"_*.dsc "$deps/src/$1" >/dev/null
}
if [[ ! -f "$isal_prefix/lib/libisal.a" ]]; then
  fetch_source libisal
  make -C "$deps/src/libisal" -f Makefile.unx arch=mingw AS=nasm \
       CC=x86_64-w64-mingw32-gcc-posix -j "$jobs" lib >"$deps/isal-build.log" 2>&1 ||
    { tail -20 "$deps/isal-build.log"; exit 1; }
  mkdir -p "$isal_prefix/include/isa-l" "$isal_prefix/lib"
  cp "$deps/src/libisal/include"/*.h "$isal_prefix/include/isa-l/"
  cp "$deps/src/libisal/bin/isa-l.a" "$isal_prefix/lib/libisal.a"
fi
if [[ ! -f "$deflate_prefix/lib/libdeflate.a" ]]; then
  fetch_source libdeflate
  # The library's C files alone, compiled as its Makefile does (-O2), into
  # a static library: the programs link it in.
  src="$deps/src/libdeflate"
  objects="$deps/libdeflate-obj"
  rm -rf "$objects" && mkdir -p "$objects"
  # One compiler a core; any failure stops the build with the log's tail.
  printf '%s\n' "$src"/lib/*.c "$src"/lib/x86/*.c |
    xargs -P "$jobs" -I {} sh -c 'x86_64-w64-mingw32-gcc-posix -O2 -fomit-frame-pointer \
      -std=c99 -I "$1" -c "$2" -o "$3/$(basename "$(dirname "$2")")_$(basename "$2" .c).o"' \
      _ "$src" {} "$objects" >>"$deps/libdeflate-build.log" 2>&1 ||
    { tail -20 "$deps/libdeflate-build.log"; exit 1; }
  mkdir -p "$deflate_prefix/include" "$deflate_prefix/lib"
  x86_64-w64-mingw32-ar rcs "$deflate_prefix/lib/libdeflate.a" "$objects"/*.o
  cp "$src/libdeflate.h" "$deflate_prefix/include/"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DQV_TARGET_DEPS="$isal_prefix;$deflate_prefix" "$@" >/dev/null
ninja -C "$build" -j "$jobs"

# The zip, a download for Windows users: both programs, README.txt (for
# them, with both manuals as text at its end) and LICENSE.txt, with CR LF
# line ends; nothing that points at a file it does not hold.
version="$(sed -n 's/^project(quenvadrix VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
zip_name="quenvadrix-$version-win64.zip"
staging="$build/zip"
rm -rf "$staging" "$build/$zip_name"
mkdir -p "$staging"
for program in quenvadrix.exe quenvadrix-pack.exe; do
  cp "$build/$program" "$staging/"
done
manual() {  # PAGE: the man page as plain text, its references to other pages as words
  # (put in before groff fills the lines, so that they stay within 78 columns)
  sed -e "s/@PROJECT_VERSION@/$version/" \
      -e 's/^\.BR quenvadrix\\-pack (1)/.BR quenvadrix\\-pack \\ (below)/' \
      -e 's/^\.BR quenvadrix (1)/.BR quenvadrix \\ (above)/' "$root/packaging/man/$1.1.in" |
    groff -t -man -Tascii -P-c -P-b -P-u -rLL=76n 2>/dev/null | col -bx |
    sed -e 's/quenvadrix-pack(1)/quenvadrix-pack (below)/g' -e 's/quenvadrix(1)/quenvadrix (above)/g' \
        -e 's/QUENVADRIX-PACK(1)/QUENVADRIX-PACK/g' -e 's/QUENVADRIX(1)/QUENVADRIX/g'
}
{
  sed "s/@PROJECT_VERSION@/$version/" "$root/packaging/windows/README.txt"
  manual quenvadrix
  printf '\n\n'
  manual quenvadrix-pack
} | sed 's/\r$//; s/$/\r/' > "$staging/README.txt"
sed 's/\r$//; s/$/\r/' "$root/LICENSE" > "$staging/LICENSE.txt"
(cd "$staging" && zip -q -X "../$zip_name" quenvadrix.exe quenvadrix-pack.exe README.txt LICENSE.txt)
echo "built $build/$zip_name"
