#!/usr/bin/env bash
# Builds the differential inflate fuzzer (fast path against zlib alone; the
# fuzz preset) and runs it for SECONDS (default 60) from a few seeds.
#   bash fuzz/run_inflate_diff.sh [SECONDS]
set -euo pipefail
seconds="${1:-60}"
source "$(dirname "$0")/build_fuzzers.sh"
build_fuzzers inflate_diff_fuzzer
out="$fuzz_build/inflate_diff"
mkdir -p "$out/corpus"
# A few seeds: complete streams of each kind, so mutation starts from valid data.
printf '\x02\x00\x00\x40\x1f\x06\x00' >"$out/corpus/seed_generated"
printf '\x02\x00\x00\xff\xff\x06\xe0' >"$out/corpus/seed_generated_noisy"
printf '\x02\x20\x00\xff\xff\x06\xe0' >"$out/corpus/seed_generated_noisy_split"
printf '\x02\x02\x10\xff\x7f\x09\x02' >"$out/corpus/seed_generated_trailing"
printf '\x01\x00\x00\x4b\x4c\x4a\x06\x00' >"$out/corpus/seed_raw"
printf '\x00\x00\x00\x78\x9c\x4b\x4c\x4a\x06\x00\x02\x4d\x01\x27' >"$out/corpus/seed_zlib"
exec "$fuzz_build/inflate_diff_fuzzer" -max_total_time="$seconds" -max_len=8192 -len_control=10 \
  -timeout=20 -rss_limit_mb=1024 -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus"
