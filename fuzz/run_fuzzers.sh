#!/usr/bin/env bash
# Builds the libFuzzer harnesses (the fuzz preset: clang, the whole core
# instrumented, ASan + UBSan) into build-fuzz and runs each harness of the
# table below:
#   1. replays what it must still pass: the kept regression inputs
#      (fuzz/regressions/<name>/), the findings of past runs
#      (build-fuzz/findings/<name>/) and its whole corpus with the seeds;
#   2. fuzzes it for SECONDS (default 60) from that corpus;
#   3. prints its executions, executions per second and coverage.
# Any crash, hang, leak or sanitizer report fails the script; the input that
# caused it is kept in build-fuzz/findings/<name>/.
#   bash fuzz/run_fuzzers.sh [SECONDS] [HARNESS...]   (all harnesses if none)
# The harnesses run side by side, one a core (QV_FUZZ_PARALLEL sets how many).
# QV_FUZZ_JOBS sets the build's parallel jobs (default: the number of cores).
set -euo pipefail
seconds="${1:-60}"
shift || true
fuzz_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$fuzz_root/build-fuzz"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# harness                 max_len  seeds         extra libFuzzer flags
table=(
  "archive_fuzzer          8192   made_in_code"
  "masks_fuzzer            8192   made_in_code"
  "paths_fuzzer            8192   made_in_code"
  "decode_stream_fuzzer    20000  decode_stream"
  "block_roundtrip_fuzzer  20000  block_roundtrip"
  "inflate_diff_fuzzer     8192   inflate_diff  -len_control=10"
)

# Seeds written here rather than by make_fuzz_seeds: the worked example of
# the message-block format, and complete deflate streams of each kind.
write_seeds() {
  local kind="$1" dir="$2"
  case "$kind" in
    made_in_code) ;;  # make_fuzz_seeds wrote them
    decode_stream)
      printf '\x1a\x29\x2c\x00\x62\x40\x19\x74\x40\x80\xbc\xcb\xbd\x00\xd9\xa7\xe6\x62\xc6\xff\x1f' \
        >"$dir/worked_example" ;;
    block_roundtrip)
      printf '\x05Ok Ok Ok!!!!!!' >"$dir/short_text" ;;
    inflate_diff)
      printf '\x02\x00\x00\x40\x1f\x06\x00' >"$dir/generated"
      printf '\x02\x00\x00\xff\xff\x06\xe0' >"$dir/generated_noisy"
      printf '\x02\x20\x00\xff\xff\x06\xe0' >"$dir/generated_noisy_split"
      printf '\x02\x02\x10\xff\x7f\x09\x02' >"$dir/generated_trailing"
      printf '\x02\x80\x00\xff\xff\x10\x20' >"$dir/generated_full_flushes_split"
      printf '\x02\x80\x00\xff\xff\x1a\x20' >"$dir/generated_sync_flushes_split"
      printf '\x01\x00\x00\x4b\x4c\x4a\x06\x00' >"$dir/raw"
      printf '\x00\x00\x00\x78\x9c\x4b\x4c\x4a\x06\x00\x02\x4d\x01\x27' >"$dir/zlib" ;;
  esac
}

selected=("$@")
rows=()
for row in "${table[@]}"; do
  read -r harness _ <<<"$row"
  if [ "${#selected[@]}" -eq 0 ] || [[ " ${selected[*]} " == *" $harness "* ]]; then
    rows+=("$row")
  fi
done
if [ "${#rows[@]}" -eq 0 ]; then
  echo "no such harness: ${selected[*]}" >&2
  exit 2
fi

targets=(make_fuzz_seeds)
for row in "${rows[@]}"; do
  read -r harness _ <<<"$row"
  targets+=("$harness")
done
(cd "$fuzz_root" && cmake --preset fuzz >/dev/null)
# Build-time helper programs are instrumented too; their exit-time leaks are
# not what is being tested here.
ASAN_OPTIONS=detect_leaks=0 ninja -C "$build" -j "${QV_FUZZ_JOBS:-$(nproc)}" "${targets[@]}"
rm -rf "$build/seeds"
"$build/make_fuzz_seeds" "$build/seeds"

# Says what failed, with the log's tail.
failed() {
  echo "FAILED: $1; see $2"
  tail -n 60 "$2"
}

# Runs one row of the table: its replays, its timed run and a line of what
# it reached. Returns non-zero on any failure.
run_row() {
  local harness max_len seed_kind extra
  read -r harness max_len seed_kind extra <<<"$1"
  local name="${harness%_fuzzer}"
  local corpus="$build/corpus/$name" seeds="$build/seeds/$name" findings="$build/findings/$name"
  mkdir -p "$corpus" "$seeds" "$findings"
  write_seeds "$seed_kind" "$seeds"
  local log="$build/$harness.log"
  local flags=()
  read -r -a flags <<<"${extra:-}"

  # 1. What must still pass.
  local kept=()
  for dir in "$fuzz_root/fuzz/regressions/$name" "$findings"; do
    if compgen -G "$dir/*" >/dev/null; then kept+=("$dir"/*); fi
  done
  if [ "${#kept[@]}" -gt 0 ]; then
    echo "== $harness: replaying ${#kept[@]} regression inputs and past findings"
    "$build/$harness" -runs=1 "${kept[@]}" >"$build/$harness.replay.log" 2>&1 ||
      { failed "a kept input of $harness fails" "$build/$harness.replay.log"; return 1; }
  fi
  echo "== $harness: replaying its corpus ($(ls "$corpus" | wc -l) inputs) and seeds"
  "$build/$harness" -runs=0 -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 "${flags[@]}" \
    "$corpus" "$seeds" >"$build/$harness.replay.log" 2>&1 ||
    { failed "the corpus of $harness fails" "$build/$harness.replay.log"; return 1; }

  # 2. The timed run; new findings go to $findings, so that the next run
  #    replays them first.
  echo "== $harness: fuzzing for ${seconds}s"
  if ! "$build/$harness" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$findings/" "${flags[@]}" \
      "$corpus" "$seeds" >"$log" 2>&1; then
    failed "$harness found a problem (the input is in $findings/)" "$log"
    return 1
  fi

  # 3. What the run reached.
  local execs rate coverage
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")"
  coverage="$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)"
  echo "   $execs executions, $rate per second, $coverage, corpus $(ls "$corpus" | wc -l)"
}

# The rows run side by side, one a core (QV_FUZZ_PARALLEL to change): each
# harness still gets its SECONDS on a core of its own. Their reports are
# printed in the table's order once all have ended.
parallel="${QV_FUZZ_PARALLEL:-$(nproc)}"
for row in "${rows[@]}"; do
  read -r harness _ <<<"$row"
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  rm -f "$build/$harness.status"
  (
    if run_row "$row"; then result=0; else result=1; fi
    echo "$result" >"$build/$harness.status"
  ) >"$build/$harness.report" 2>&1 &
done
wait
status=0
for row in "${rows[@]}"; do
  read -r harness _ <<<"$row"
  cat "$build/$harness.report"
  [ "$(cat "$build/$harness.status" 2>/dev/null)" = 0 ] || status=1
done
exit "$status"
