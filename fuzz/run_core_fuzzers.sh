#!/usr/bin/env bash
# Builds the core's libFuzzer harnesses with clang (ASan + UBSan) into
# build-fuzz, replays the kept regression inputs, then fuzzes each harness
# for SECONDS (default 60) from seeds made in code. Any crash, hang, leak or
# sanitizer report makes the script exit non-zero; the input that caused it
# is left in build-fuzz/findings/<harness>/.
#   bash fuzz/run_core_fuzzers.sh [SECONDS]
set -euo pipefail
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QV_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${QV_FUZZ_JOBS:-$(nproc)}"
harnesses=(archive_fuzzer masks_fuzzer paths_fuzzer)

cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
# Build-time helper programs are instrumented too; their exit-time leaks
# are not what is being tested here.
ASAN_OPTIONS=detect_leaks=0 ninja -C "$build" -j "$jobs" "${harnesses[@]}" make_fuzz_seeds

rm -rf "$build/seeds"
"$build/make_fuzz_seeds" "$build/seeds"

source "$root/fuzz/fuzz_harness.sh"
status=0
for harness in "${harnesses[@]}"; do
  run_harness "$build" "$harness" "$seconds" 8192 || status=1
done
exit "$status"
