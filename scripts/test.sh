#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice (a
# release build with warnings as errors, and an ASan + UBSan build), checks
# a plain build without GoogleTest and the Debian package, then gives each
# fuzz harness a short run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install_deps.sh" test
jobs="$(nproc)"

passed=0
# Configures the preset (CMakePresets.json), builds it and runs its tests.
run_suite() {
  local preset="$1" dir="$2"
  (cd "$root" && cmake --preset "$preset" >/dev/null)
  ninja -C "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" | tee "$dir/ctest.log"
  passed=$((passed + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest.log")))
}

run_suite release "$root/build-ci"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_suite asan "$root/build-ci-asan"
# The zlib-only program: no fast engine and no second thread.
run_suite zlib-only "$root/build-ci-zlib"

bash "$root/scripts/test_packaging.sh" "$root/build-ci"

# The Windows build, cross-compiled and tested under Wine.
bash "$root/scripts/test-windows.sh" "$root/build-ci"
passed=$((passed + $(cat "$root/build-windows/tests-passed")))

# Short fuzz runs (libFuzzer with ASan + UBSan); any finding fails the run.
fuzz_seconds="${QV_FUZZ_SECONDS:-60}"
bash "$root/fuzz/run_fuzzers.sh" "$fuzz_seconds"

echo "tests: $passed passed, 0 failed"
