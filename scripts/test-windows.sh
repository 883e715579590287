#!/usr/bin/env bash
# The Windows build's tests, under Wine: builds the programs (warnings as
# errors), runs the Win32 backend's own tests (once more in code page 932),
# then the end-to-end tests of the Linux test program against the .exe, and
# the packer's .exe against the Linux packer.
# Usage: test-windows.sh <Linux build folder with qv_tests>
# Writes the number of tests passed to build-windows/tests-passed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux_build="$1"
build="${QV_WINDOWS_BUILD:-$root/build-windows}"
jobs="${QV_JOBS:-2}"

bash "$root/scripts/build-windows.sh" -DQV_WERROR=ON

# Wine takes code page 932 from a Japanese locale, which must exist.
# Its definition comes with Debian's locales package.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  if ! dpkg -s locales >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends locales >/dev/null
  fi
  localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi

wine="$(dpkg -L wine64 | grep -m1 '/wine64$')"
export WINEDEBUG=-all WINEPREFIX="$build/wine-prefix" LC_ALL=C.UTF-8
# Wine's own helper processes outlive a program for a while; they go when
# this script ends, however it ends.
trap '"$(dirname "$wine")/wineserver" -k 2>/dev/null || true' EXIT

ctest --test-dir "$build" --output-on-failure -j "$jobs" </dev/null | tee "$build/ctest.log"
passed="$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$build/ctest.log")"

# The same end-to-end tests as on Linux, with the runner set to the .exe.
e2e_log="$build/e2e-under-wine.log"
QV_TEST_WINE="$wine" QV_TEST_PROGRAM="$build/quenvadrix.exe" \
  "$linux_build/qv_tests" --gtest_filter='*EndToEnd*:*Fault*:*FullDisk*:*OutputSafety*' \
  </dev/null >"$e2e_log" 2>&1 || { cat "$e2e_log"; exit 1; }
grep -E '^\[  (PASSED|SKIPPED) ' "$e2e_log"
e2e_passed="$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$e2e_log")"

# The packer: the same tree packed by the Linux program and by the .exe
# under Wine gives the same archive, byte for byte.
pack_log="$build/pack-under-wine.log"
QV_WINE="$wine" bash "$root/scripts/test-windows-pack.sh" \
  "$linux_build/src/pack/quenvadrix-pack" "$build/quenvadrix-pack.exe" "$build/pack-test" \
  </dev/null >"$pack_log" 2>&1 || { cat "$pack_log"; exit 1; }
grep '^ok ' "$pack_log"
pack_passed="$(grep -c '^ok ' "$pack_log")"

echo "$((passed + e2e_passed + pack_passed))" > "$build/tests-passed"
