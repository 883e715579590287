#!/usr/bin/env bash
# The whole check, as CI runs it. Installs what is missing, then makes seven
# builds and tests each:
#  1-3. release (warnings as errors), asan (ASan + UBSan) and zlib-only
#       (zlib alone, one thread): configure, build and test presets of
#       those names (CMakePresets.json), every tier of ctest;
#  3a.  tsan (ThreadSanitizer): the same, the tests labelled `threads` only
#       (the test preset picks them);
#  4.   a plain build with GoogleTest hidden, and the Debian package of the
#       release build (scripts/test_packaging.sh);
#  5.   the Windows programs, cross-built, with their tests and the e2e
#       tests run against the .exe under Wine (scripts/test-windows.sh);
#  6.   the fuzz harnesses (clang, the fuzz preset), each replayed on its
#       kept inputs and fuzzed for QV_FUZZ_SECONDS (default 60).
# Ends with "tests: N passed, 0 failed", N counted from the JUnit reports of
# the four ctest runs and what scripts/test-windows.sh counted; any failure
# stops the script before that line.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install_deps.sh" test
echo "== installing took $SECONDS s"
jobs="$(nproc)"

# Prints how long the step before took, so that a slow step is seen.
step_start=$SECONDS
step_done() {
  echo "== $1 took $((SECONDS - step_start)) s"
  step_start=$SECONDS
}

passed=0
# Configures, builds and tests one preset; adds the tests that ran and
# passed (skipped ones are not counted) to `passed`.
run_suite() {
  local preset="$1" dir="$2"
  (cd "$root" && cmake --preset "$preset" >/dev/null)
  ninja -C "$dir" -j "$jobs"
  (cd "$root" && ctest --preset "$preset" -j "$jobs" --output-junit "$dir/ctest-junit.xml")
  passed=$((passed + $(grep -c '<testcase .*status="run"' "$dir/ctest-junit.xml")))
}

run_suite release "$root/build-ci"
step_done release
run_suite asan "$root/build-ci-asan"
step_done asan
run_suite zlib-only "$root/build-ci-zlib"
step_done zlib-only
run_suite tsan "$root/build-ci-tsan"
step_done tsan

bash "$root/scripts/test_packaging.sh" "$root/build-ci"
step_done "plain build and package"

bash "$root/scripts/test-windows.sh" "$root/build-ci"
passed=$((passed + $(cat "$root/build-windows/tests-passed")))
step_done windows

fuzz_seconds="${QV_FUZZ_SECONDS:-60}"
bash "$root/fuzz/run_fuzzers.sh" "$fuzz_seconds"
step_done fuzzing

echo "tests: $passed passed, 0 failed"
