# Sourced by the fuzz scripts. run_harness BUILD HARNESS SECONDS MAX_LEN
# replays fuzz/regressions/<name>/ and then fuzzes BUILD/HARNESS for SECONDS
# from BUILD/corpus/<name> and BUILD/seeds/<name>, where <name> is the
# harness without "_fuzzer". Returns non-zero on any finding, which is kept
# in BUILD/findings/<name>/.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

run_harness() {
  local build="$1" harness="$2" seconds="$3" max_len="$4"
  local name="${harness%_fuzzer}"
  local regressions
  regressions="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/regressions/$name"
  if compgen -G "$regressions/*" >/dev/null; then
    echo "== $harness: replaying $(ls "$regressions" | wc -l) regression inputs"
    if ! "$build/$harness" -runs=1 "$regressions"/* >"$build/$harness.replay.log" 2>&1; then
      echo "FAILED: a regression input of $harness fails again; see $build/$harness.replay.log"
      tail -n 40 "$build/$harness.replay.log"
      return 1
    fi
  fi
  local corpus="$build/corpus/$name" findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings" "$build/seeds/$name"
  echo "== $harness: fuzzing for ${seconds}s"
  if "$build/$harness" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$findings/" \
      "$corpus" "$build/seeds/$name" >"$build/$harness.log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+.*DONE' \
      "$build/$harness.log" || true
  else
    echo "FAILED: $harness found a problem; see $build/$harness.log and $findings/"
    tail -n 60 "$build/$harness.log"
    return 1
  fi
}
