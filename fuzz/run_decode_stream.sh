#!/usr/bin/env bash
# Builds the message-block stream harnesses (the fuzz preset), replays the
# kept regression inputs, then fuzzes each harness for SECONDS (default 60).
# Exits non-zero on any crash, hang or sanitizer report; the input that
# caused it is left in build-fuzz/findings/<harness>/.
#   bash fuzz/run_decode_stream.sh [SECONDS]
set -euo pipefail
seconds="${1:-60}"
source "$(dirname "$0")/build_fuzzers.sh"
source "$(dirname "$0")/fuzz_harness.sh"
build_fuzzers decode_stream_fuzzer block_roundtrip_fuzzer

# Seeds: the worked example of the format and a few encoded inputs.
seeds="$fuzz_build/seeds/decode_stream"
mkdir -p "$seeds" "$fuzz_build/seeds/block_roundtrip"
printf '\x1a\x29\x2c\x00\x62\x40\x19\x74\x40\x80\xbc\xcb\xbd\x00\xd9\xa7\xe6\x62\xc6\xff\x1f' \
  >"$seeds/worked_example"
printf '\x05Ok Ok Ok!!!!!!' >"$fuzz_build/seeds/block_roundtrip/short_text"

status=0
for harness in decode_stream_fuzzer block_roundtrip_fuzzer; do
  run_harness "$fuzz_build" "$harness" "$seconds" 20000 || status=1
done
exit "$status"
