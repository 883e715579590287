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

source "$root/fuzz/fuzz_harness.sh"
status=0
for harness in decode_stream_fuzzer block_roundtrip_fuzzer; do
  run_harness "$build" "$harness" "$seconds" 20000 || status=1
done
exit "$status"
