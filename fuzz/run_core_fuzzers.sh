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

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
for harness in "${harnesses[@]}"; do
  corpus_name="${harness%_fuzzer}"
  regressions="$root/fuzz/regressions/$corpus_name"
  if compgen -G "$regressions/*" >/dev/null; then
    echo "== $harness: replaying $(ls "$regressions" | wc -l) regression inputs"
    if ! "$build/$harness" -runs=1 "$regressions"/* >"$build/$harness.replay.log" 2>&1; then
      echo "FAILED: a regression input of $harness fails again; see $build/$harness.replay.log"
      tail -n 40 "$build/$harness.replay.log"
      status=1
      continue
    fi
  fi
  corpus="$build/corpus/$corpus_name"
  findings="$build/findings/$corpus_name"
  mkdir -p "$corpus" "$findings"
  echo "== $harness: fuzzing for ${seconds}s"
  if "$build/$harness" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$corpus" "$build/seeds/$corpus_name" >"$build/$harness.log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+.*DONE' \
      "$build/$harness.log" || true
  else
    echo "FAILED: $harness found a problem; see $build/$harness.log and $findings/"
    tail -n 60 "$build/$harness.log"
    status=1
  fi
done
exit "$status"
