#!/usr/bin/env bash
# The Windows build's tests, under Wine: builds the programs (warnings as
# errors), runs the Win32 backend's own tests (once more in code page 932),
# then the end-to-end tests of the Linux test programs against the .exe
# files, and the packer's .exe against the Linux packer.
# Usage: test-windows.sh <Linux build folder with qv_tests>
# Writes the number of tests passed to build-windows/tests-passed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
linux_build="$1"
build="${QV_WINDOWS_BUILD:-$root/build-windows}"
jobs="${QV_JOBS:-2}"

bash "$root/scripts/build-windows.sh" -DQV_WERROR=ON

# Wine takes code page 932 from a Japanese locale; install_deps.sh (run by
# build-windows.sh) makes it.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  echo "test-windows.sh: the ja_JP.UTF-8 locale is missing (scripts/install_deps.sh windows makes it)" >&2
  exit 1
fi

wine="$(dpkg -L wine64 | grep -m1 '/wine64$')"
export WINEDEBUG=-all WINEPREFIX="$build/wine-prefix" LC_ALL=C.UTF-8
# Wine's own helper processes outlive a program for a while; they go when
# this script ends, however it ends.
trap '"$(dirname "$wine")/wineserver" -k 2>/dev/null || true' EXIT

# The tests that ran and passed are counted from the JUnit and GoogleTest
# reports (a failure stops the script first); skipped ones are not counted.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --output-junit "$build/ctest-junit.xml" \
  </dev/null
passed="$(grep -c '<testcase .*status="run"' "$build/ctest-junit.xml")"

# The same end-to-end tests as on Linux, with the runner set to the .exe.
e2e_log="$build/e2e-under-wine.log"
e2e_report="$build/e2e-under-wine.xml"
QV_TEST_WINE="$wine" QV_TEST_PROGRAM="$build/quenvadrix.exe" \
  "$linux_build/qv_tests" --gtest_filter='*EndToEnd*:*Fault*:*FullDisk*:*OutputSafety*:*ConsolePipe*' \
  --gtest_output="xml:$e2e_report" </dev/null >"$e2e_log" 2>&1 || { cat "$e2e_log"; exit 1; }
grep -E '^\[  (PASSED|SKIPPED) ' "$e2e_log"
e2e_passed="$(grep -c '<testcase .*result="completed"' "$e2e_report")"

# The packer's end-to-end tables of update, delete, diff, extract and list, of -O, and of
# names the ANSI code page cannot hold, with the runner set to the .exe.
pack_e2e_log="$build/pack-e2e-under-wine.log"
pack_e2e_report="$build/pack-e2e-under-wine.xml"
QV_TEST_WINE="$wine" QV_TEST_PACK_PROGRAM="$build/quenvadrix-pack.exe" \
  "$linux_build/src/pack/qv_pack_tests" --gtest_filter='PackUpdateEndToEnd.*:PackCodePageEndToEnd.*:PackExtractEndToEnd.*:PackListEndToEnd.*:PackWindowsNamesEndToEnd.*' \
  --gtest_output="xml:$pack_e2e_report" </dev/null >"$pack_e2e_log" 2>&1 ||
  { cat "$pack_e2e_log"; exit 1; }
grep -E '^\[  (PASSED|SKIPPED) ' "$pack_e2e_log"
pack_e2e_passed="$(grep -c '<testcase .*result="completed"' "$pack_e2e_report")"

# The packer: the same tree packed by the Linux program and by the .exe
# under Wine gives the same archive, byte for byte.
pack_log="$build/pack-under-wine.log"
QV_WINE="$wine" bash "$root/scripts/test-windows-pack.sh" \
  "$linux_build/src/pack/quenvadrix-pack" "$build/quenvadrix-pack.exe" "$build/pack-test" \
  </dev/null >"$pack_log" 2>&1 || { cat "$pack_log"; exit 1; }
grep '^ok ' "$pack_log"
pack_passed="$(grep -c '^ok ' "$pack_log")"

# The zip is a download for Windows users: the two programs, README.txt and
# LICENSE.txt, every line ended by CR LF, and no mention of a file it lacks.
zip_check="$build/zip-check"
rm -rf "$zip_check" && mkdir -p "$zip_check"
(cd "$zip_check" && unzip -q "$build"/quenvadrix-*-win64.zip)
contents="$(cd "$zip_check" && ls | tr '\n' ' ')"
[[ "$contents" == "LICENSE.txt README.txt quenvadrix-pack.exe quenvadrix.exe " ]] ||
  { echo "the zip holds: $contents" >&2; exit 1; }
for text in README.txt LICENSE.txt; do
  lines="$(wc -l < "$zip_check/$text")"
  [[ "$lines" -gt 0 && "$(grep -c $'\r$' "$zip_check/$text")" == "$lines" ]] ||
    { echo "$text: not every line ends with CR LF" >&2; exit 1; }
done
if grep -nE 'README\.md|docs/|scripts/|\.1\.in|\([18]\)' "$zip_check/README.txt"; then
  echo "README.txt points at files the zip does not hold" >&2
  exit 1
fi
grep -q 'quenvadrix-pack create' "$zip_check/README.txt" && grep -q 'EFOpenError' "$zip_check/README.txt" ||
  { echo "README.txt lacks the packer's manual or the decisions" >&2; exit 1; }
echo "ok the zip: both programs, README.txt and LICENSE.txt with CR LF, nothing pointing elsewhere"

echo "$((passed + e2e_passed + pack_e2e_passed + pack_passed + 1))" > "$build/tests-passed"
