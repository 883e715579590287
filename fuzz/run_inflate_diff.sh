#!/usr/bin/env bash
# Builds the differential inflate fuzzer (fast path against zlib alone) with
# libFuzzer, ASan and UBSan, and runs it for a while.
#   fuzz/run_inflate_diff.sh [SECONDS] [BUILD_DIR]
# Needs clang, libclang-rt-dev, zlib1g-dev and libisal-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
out="${2:-build-inflate-fuzz}"
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Wall -Wextra -Wshadow -Werror -Isrc -Itests \
  fuzz/inflate_diff_fuzzer.cc src/archive/entry_data.cc src/archive/deflate_check.cc \
  src/archive/parallel_check.cc \
  src/archive/engines/isal_engine.cc \
  src/app/fatal_error.cc -pthread -lisal -lz -o "$out/inflate_diff_fuzzer"
# A few seeds: complete streams of each kind, so mutation starts from valid data.
printf '\x02\x00\x00\x40\x1f\x06\x00' >"$out/corpus/seed_generated"
printf '\x02\x00\x00\xff\xff\x06\xe0' >"$out/corpus/seed_generated_noisy"
printf '\x02\x20\x00\xff\xff\x06\xe0' >"$out/corpus/seed_generated_noisy_split"
printf '\x02\x02\x10\xff\x7f\x09\x02' >"$out/corpus/seed_generated_trailing"
printf '\x01\x00\x00\x4b\x4c\x4a\x06\x00' >"$out/corpus/seed_raw"
printf '\x00\x00\x00\x78\x9c\x4b\x4c\x4a\x06\x00\x02\x4d\x01\x27' >"$out/corpus/seed_zlib"
exec "$out/inflate_diff_fuzzer" -max_total_time="$seconds" -max_len=8192 -len_control=10 \
  -timeout=20 -rss_limit_mb=1024 -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus"
