#!/usr/bin/env bash
# Checks what a user of the sources and of the Debian package meets:
#  1. a plain configure and build without GoogleTest gives every program,
#     with one line of notice about the tests;
#  2. the .deb of a release build: its control data and contents, lintian,
#     and (as root) installing, running and removing it.
#   scripts/test_packaging.sh RELEASE_BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
fail() { echo "FAILED: $*"; exit 1; }

echo "== plain build with GoogleTest hidden"
plain="$root/build-ci-plain"
mkdir -p "$plain"
cmake -S "$root" -B "$plain" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$plain/configure.log" 2>&1 ||
  { cat "$plain/configure.log"; fail "configure without GoogleTest"; }
[[ "$(grep -c 'GoogleTest not found' "$plain/configure.log")" == 1 ]] ||
  fail "no single notice about the missing GoogleTest"
cmake --build "$plain" -j "$(nproc)" >"$plain/build.log" 2>&1 ||
  { tail -n 40 "$plain/build.log"; fail "build without GoogleTest"; }
for program in quenvadrix src/pack/quenvadrix-pack blockcodec sample.res; do
  [[ -e "$plain/$program" ]] || fail "$program was not built"
done
[[ ! -e "$plain/qv_tests" ]] || fail "tests were built without GoogleTest"

echo "== Debian package"
rm -f "$build"/quenvadrix_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; fail "cpack"; }
deb="$(ls "$build"/quenvadrix_*.deb)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
info="$(dpkg-deb -I "$deb")"
for field in "Package: quenvadrix" "Version: $version" "Section: utils" "Maintainer: " \
             "Description: " "Depends: .*libc6" "Depends: .*zlib1g"; do
  grep -q "^ $field" <<<"$info" || fail "control data lack \"$field\""
done
contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for file in usr/bin/quenvadrix usr/bin/quenvadrix-pack usr/share/man/man1/quenvadrix.1.gz \
            usr/share/man/man1/quenvadrix-pack.1.gz usr/share/doc/quenvadrix/copyright \
            usr/share/doc/quenvadrix/changelog.gz usr/share/doc/quenvadrix/README.md \
            usr/share/bash-completion/completions/quenvadrix \
            usr/share/bash-completion/completions/quenvadrix-pack; do
  grep -qx "\./$file" <<<"$contents" || fail "the package lacks $file"
done
if command -v lintian >/dev/null; then
  lint_status=0
  lint="$(lintian --fail-on error "$deb" 2>&1)" || lint_status=$?
  grep -v 'running with root privileges' <<<"$lint" || true
  [[ "$lint_status" -eq 0 ]] || fail "lintian reports errors"
  echo "lintian: no errors"
else
  fail "lintian is not installed"
fi

if [[ "$(id -u)" != 0 ]]; then
  echo "not root: the package is not installed"
  exit 0
fi
if dpkg -s quenvadrix >/dev/null 2>&1; then
  echo "quenvadrix is installed on this machine already: the package is not installed over it"
  exit 0
fi
dpkg -i "$deb" >/dev/null || fail "dpkg -i"
trap 'dpkg -r quenvadrix >/dev/null 2>&1 || true' EXIT
[[ "$(/usr/bin/quenvadrix-pack --version)" == "quenvadrix-pack $version" ]] || fail "installed packer"
/usr/bin/quenvadrix | tr -d '\r' | grep -q '^Usage : quenvadrix ' || fail "installed unpacker"
[[ "$(man -w quenvadrix)" == /usr/share/man/man1/quenvadrix.1.gz ]] || fail "man quenvadrix"
installed="$(dpkg -L quenvadrix | while read -r path; do [[ -f "$path" ]] && echo "$path"; done)"
dpkg -r quenvadrix >/dev/null || fail "dpkg -r"
trap - EXIT
while read -r path; do
  [[ ! -e "$path" ]] || fail "$path is still there after dpkg -r"
done <<<"$installed"
echo "package installed, run and removed: $deb"
