#!/usr/bin/env bash
# Builds the message-block stream harnesses with clang (libFuzzer, ASan,
# UBSan), replays the kept regression inputs, then fuzzes each harness for
# SECONDS (default 60). Exits non-zero on any crash, hang or sanitizer report;
# the input that caused it is left in BUILD_DIR/findings/<harness>/.
#   bash fuzz/run_decode_stream.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
build="${2:-$root/build-decode-fuzz}"
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=all -Wall -Wextra -Wshadow -Werror -I"$root/src" -I"$root/tools")
mkdir -p "$build"
clang++ "${flags[@]}" "$root/fuzz/decode_stream_fuzzer.cc" "$root/src/messages/decode_stream.cc" \
  -o "$build/decode_stream_fuzzer"
clang++ "${flags[@]}" "$root/fuzz/block_roundtrip_fuzzer.cc" "$root/src/messages/decode_stream.cc" \
  "$root/tools/block_encoder.cc" -o "$build/block_roundtrip_fuzzer"

# Seeds: the worked example of the format and a few encoded inputs.
seeds="$build/seeds/decode_stream"
mkdir -p "$seeds" "$build/seeds/block_roundtrip"
printf '\x1a\x29\x2c\x00\x62\x40\x19\x74\x40\x80\xbc\xcb\xbd\x00\xd9\xa7\xe6\x62\xc6\xff\x1f' \
  >"$seeds/worked_example"
printf '\x05Ok Ok Ok!!!!!!' >"$build/seeds/block_roundtrip/short_text"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
for harness in decode_stream_fuzzer block_roundtrip_fuzzer; do
  name="${harness%_fuzzer}"
  regressions="$root/fuzz/regressions/$name"
  if compgen -G "$regressions/*" >/dev/null; then
    echo "== $harness: replaying $(ls "$regressions" | wc -l) regression inputs"
    if ! "$build/$harness" -runs=1 "$regressions"/* >"$build/$harness.replay.log" 2>&1; then
      echo "FAILED: a regression input of $harness fails again; see $build/$harness.replay.log"
      tail -n 40 "$build/$harness.replay.log"
      status=1
      continue
    fi
  fi
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  echo "== $harness: fuzzing for ${seconds}s"
  if "$build/$harness" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len=20000 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$corpus" "$build/seeds/$name" >"$build/$harness.log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+.*DONE' \
      "$build/$harness.log" || true
  else
    echo "FAILED: $harness found a problem; see $build/$harness.log and $findings/"
    tail -n 60 "$build/$harness.log"
    status=1
  fi
done
exit "$status"
