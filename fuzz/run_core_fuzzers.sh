#!/usr/bin/env bash
# Builds the core's libFuzzer harnesses (the fuzz preset) into build-fuzz,
# replays the kept regression inputs, then fuzzes each harness for SECONDS
# (default 60) from seeds made in code. Any crash, hang, leak or sanitizer
# report makes the script exit non-zero; the input that caused it is left in
# build-fuzz/findings/<harness>/.
#   bash fuzz/run_core_fuzzers.sh [SECONDS]
set -euo pipefail
seconds="${1:-60}"
source "$(dirname "$0")/build_fuzzers.sh"
source "$(dirname "$0")/fuzz_harness.sh"
harnesses=(archive_fuzzer masks_fuzzer paths_fuzzer)
build_fuzzers "${harnesses[@]}" make_fuzz_seeds

rm -rf "$fuzz_build/seeds"
"$fuzz_build/make_fuzz_seeds" "$fuzz_build/seeds"

status=0
for harness in "${harnesses[@]}"; do
  run_harness "$fuzz_build" "$harness" "$seconds" 8192 || status=1
done
exit "$status"
