#!/usr/bin/env bash
# Where each thread's time goes in one extraction of a bench corpus:
#   bench/profile_threads.sh [PROFILE [PROGRAM [LABEL]]]
# PROFILE: game (default), small or big, generated as bench/run.sh does
# (run it once first, or set QV_BENCH_WORK to where its corpora are).
# PROGRAM: the unpacker to profile (default: the bench build's). Records
# `perf record -g` (Debian's linux-perf; as root), and appends to
# bench/results/threads-PROFILE.md a table per thread (inflate, structure
# check, waits, reads, writes, file creation, copies, the rest), with the
# load average of the machine at the time and the run's user, system and
# wall time of a second run (/usr/bin/time).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
profile="${1:-game}"
work="${QV_BENCH_WORK:-/tmp/qv-bench}"
program="${2:-${QV_BENCH_BUILD:-$root/build-bench}/quenvadrix}"
label="${3:-$(git -C "$root" rev-parse --short HEAD)}"
archive="$work/$profile/archive.res"
[ -f "$archive" ] || { echo "no corpus at $archive: run bench/run.sh $profile first" >&2; exit 1; }
out="$work/out-profile"
data="$work/perf-$profile.data"
results="$root/bench/results/threads-$profile.md"

rm -rf "$out" && mkdir -p "$out"
load="$(cut -d' ' -f1-3 /proc/loadavg)"
(cd "$out" && perf record -q -g -F 2999 -o "$data" -- "$program" "$archive" >/dev/null 2>&1)
perf script -F comm,pid,tid,ip,sym -i "$data" >"$data.txt" 2>/dev/null
rm -rf "$out" && mkdir -p "$out"
(cd "$out" && /usr/bin/time -f 'user %U s, system %S s, wall %e s' -o "$work/time-profile.txt" \
  "$program" "$archive" >/dev/null)
rm -rf "$out"
times="$(cat "$work/time-profile.txt")"
{
  echo "## $profile, $label, $(date -u '+%Y-%m-%d %H:%M') UTC"
  echo
  echo "Load average (1, 5, 15 min) at the start: $load. One run: $times."
  echo "Share of each thread's samples (perf record -g, 2999 Hz)."
  echo
  python3 "$root/bench/thread_profile.py" "$data.txt"
} | tee -a "$results"
