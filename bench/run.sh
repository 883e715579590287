#!/usr/bin/env bash
# Benchmarks quenvadrix against unzip and bsdtar on generated corpora.
#   bench/run.sh [PROFILE...]      profiles: game small big (default: all three)
#   bench/run.sh micro             the micro-benchmarks only
#   bench/run.sh create [PROFILE...]  packing: quenvadrix-pack create at
#                                  several levels against zip -r -6, 7-Zip's
#                                  zip at -mx=5 and -mx=9, and bsdtar, in
#                                  interleaved rounds; wall, user and system
#                                  time, archive size and the load average of
#                                  every run (bench/results/create.md)
#   bench/run.sh pipe              output into a pipe: when the first line
#                                  arrives, reads, longest wait (game corpus)
#   bench/run.sh update            quenvadrix-pack update of one file of the
#                                  game archive against cp of the archive on
#                                  the same disk, in interleaved rounds; the
#                                  medians and their ratio
#                                  (bench/results/update.md)
#   bench/run.sh verify            quenvadrix-pack verify against list of
#                                  an archive of 200,000 tiny entries
#                                  (bench/tiny_archive.cc), in interleaved
#                                  rounds; wall and user + system time, the
#                                  medians and their ratio
#                                  (bench/results/verify.md)
#   bench/run.sh damaged           quenvadrix-pack extract and verify of an
#                                  archive of 2,000 entries of about 64 KiB
#                                  whose streams all fail at their last byte
#                                  (bench/damaged_archive.cc) against
#                                  quenvadrix on it, in interleaved hyperfine
#                                  rounds; the medians and their ratios
#                                  (bench/results/damaged.md)
#   bench/run.sh floor [PROFILE]   the unpacker's user + system time against
#                                  the one-core floor (bench/floor.cc: ISA-L's
#                                  inflate and the files' writes), measured
#                                  in turn (bench/results/cpu-floor.md;
#                                  default profile game)
#   bench/run.sh extract           quenvadrix-pack extract into an empty
#                                  folder against quenvadrix (game corpus),
#                                  and extract -p of the big corpus's 1 GiB
#                                  entry into a pipe against unzip -p of the
#                                  same file; hyperfine's means and their
#                                  ratios (bench/results/extract.md)
# Builds a Release tree, generates each corpus (deterministic), packs it with
# quenvadrix-pack and, the same files, as a .zip, then times the three
# extractors side by side with hyperfine, each into a fresh folder, and
# measures their peak memory with /usr/bin/time. Writes bench/results/
# results.md and results.png from the summaries of every profile run so far.
# Needs: hyperfine unzip zip libarchive-tools time gnuplot-nox python3
#        libbenchmark-dev libisal-dev (plus the project's build packages);
#        create also p7zip-full, installed here when missing.
# Environment: QV_BENCH_WORK (corpora, archives and output; default
# /tmp/qv-bench), QV_BENCH_BUILD (default build-bench), QV_BENCH_RUNS.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
work="${QV_BENCH_WORK:-/tmp/qv-bench}"
build="${QV_BENCH_BUILD:-$root/build-bench}"
results="$root/bench/results"
profiles=("$@")
mode=extract
if [ "${profiles[0]:-}" = create ]; then
  mode=create
  profiles=("${profiles[@]:1}")
fi
[ ${#profiles[@]} -gt 0 ] || profiles=(game small big)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON \
  -DQV_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j2 quenvadrix quenvadrix-pack qv_make_corpus qv_micro_bench >/dev/null
tool="$build/quenvadrix"
pack="$build/src/pack/quenvadrix-pack"
mkdir -p "$work" "$results"

if [ "${profiles[0]}" = micro ]; then
  "$build/bench/qv_micro_bench" --benchmark_min_time=0.3 | tee "$results/micro.txt"
  exit 0
fi

# Generated once: the corpus is the same every time.
make_corpus() {
  local profile="$1" dir="$work/$1"
  if [ ! -f "$dir/.complete" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    "$build/bench/qv_make_corpus" "$profile" "$dir/files"
    "$pack" create -C "$dir" "$dir/archive.res" files >/dev/null
    (cd "$dir" && zip -q -r archive.zip files)
    touch "$dir/.complete"
  fi
}

if [ "${profiles[0]}" = pipe ]; then
  make_corpus game
  out="$work/out-pipe"
  rm -rf "$out" && mkdir "$out"
  (cd "$out" && python3 "$root/bench/pipe_timing.py" "${QV_BENCH_RUNS:-5}" "$tool" \
    "$work/game/archive.res") | tee "$results/pipe.txt"
  rm -rf "$out"
  exit 0
fi

if [ "${profiles[0]}" = floor ]; then
  profile="${profiles[1]:-game}"
  make_corpus "$profile"
  ninja -C "$build" -j2 qv_floor >/dev/null
  {
    echo "## $profile, $(git -C "$root" rev-parse --short HEAD), $(date -u '+%Y-%m-%d %H:%M') UTC"
    echo
    python3 "$root/bench/cpu_floor.py" "${QV_BENCH_RUNS:-9}" "$tool" "$build/bench/qv_floor" \
      "$work/$profile/archive.res" "$work/out-floor" | sed 's/^/    /'
    echo
  } | tee -a "$results/cpu-floor.md"
  exit 0
fi

if [ "${profiles[0]}" = update ]; then
  make_corpus game
  dir="$work/game"
  runs="${QV_BENCH_RUNS:-7}"
  # The corpus file of median size, changed by one line, replaces its entry.
  file="$(cd "$dir" && find files -type f -printf '%s %p\n' | sort -n |
          awk '{ name[NR] = $2 } END { print name[int((NR + 1) / 2)] }')"
  changed="$work/update-file"
  { cat "$dir/$file"; echo "one line more"; } >"$changed"
  entry="${file//\//\\}"
  copy="$work/update-copy.res"
  target="$work/update-target.res"
  now() { date +%s%N; }
  tsv="$work/update.tsv"
  : >"$tsv"
  for ((round = 1; round <= runs; round++)); do
    # cp of the archive, into a file that does not exist yet; then the same
    # with the copy put on disk, as update puts its file on disk before the
    # move.
    rm -f "$target"
    start=$(now); cp "$dir/archive.res" "$target"; end=$(now)
    cp_ns=$((end - start))
    rm -f "$target"
    start=$(now); cp "$dir/archive.res" "$target" && sync "$target"; end=$(now)
    cp_sync_ns=$((end - start))
    # update of one entry, on a copy made before the clock starts.
    cp "$dir/archive.res" "$copy"
    start=$(now); "$pack" update "$copy" --as "$entry" "$changed" >/dev/null; end=$(now)
    update_ns=$((end - start))
    echo "$round $cp_ns $cp_sync_ns $update_ns $(cut -d' ' -f1 /proc/loadavg)" | tee -a "$tsv"
  done
  # The result must be the old archive with that one entry changed.
  "$pack" diff "$dir/archive.res" "$copy" >"$work/update-diff.txt" || true
  [ "$(cat "$work/update-diff.txt")" = "changed  $entry" ] ||
    { echo "update changed more than the one entry:" >&2; cat "$work/update-diff.txt" >&2; exit 1; }
  rm -f "$copy" "$target"
  python3 - "$tsv" "$dir/archive.res" "$entry" >"$results/update.md" <<'PY'
import os, statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
median = lambda column: statistics.median(int(row[column]) for row in rows) / 1e6
cp, cp_sync, update = median(1), median(2), median(3)
print(f"# update of one entry against cp of the archive\n")
print(f"Archive: {os.path.getsize(sys.argv[2]):,} bytes (game corpus); entry replaced: "
      f"`{sys.argv[3]}`; {len(rows)} interleaved rounds, medians; load "
      f"{min(float(r[4]) for r in rows):.2f} to {max(float(r[4]) for r in rows):.2f}.\n")
print("| run | median ms |\n|---|---:|")
print(f"| cp | {cp:.1f} |\n| cp, then sync of the copy | {cp_sync:.1f} |\n"
      f"| quenvadrix-pack update (puts the file on disk) | {update:.1f} |\n")
print(f"update / cp: **{update / cp:.2f}x**; update / (cp + sync): {update / cp_sync:.2f}x")
PY
  cat "$results/update.md"
  exit 0
fi

if [ "${profiles[0]}" = verify ]; then
  ninja -C "$build" -j2 qv_tiny_archive >/dev/null
  archive="$work/tiny.res"
  [ -f "$archive" ] || "$build/bench/qv_tiny_archive" 200000 "$archive"
  runs="${QV_BENCH_RUNS:-5}"
  tsv="$work/verify.tsv"
  : >"$tsv"
  for ((round = 1; round <= runs; round++)); do
    row="$round"
    for command in list verify; do
      # wall seconds, then user + system seconds
      row="$row $( { /usr/bin/time -f '%e %U %S' "$pack" "$command" "$archive" >/dev/null; } 2>&1 |
                   tail -1 | awk '{ printf "%s %.2f", $1, $2 + $3 }')"
    done
    echo "$row $(cut -d' ' -f1 /proc/loadavg)" | tee -a "$tsv"
  done
  python3 - "$tsv" "$archive" "$(git -C "$root" rev-parse --short HEAD)" >"$results/verify.md" <<'PY'
import os, statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
median = lambda column: statistics.median(float(row[column]) for row in rows)
list_wall, list_cpu, verify_wall, verify_cpu = (median(c) for c in (1, 2, 3, 4))
print("# verify against list, 200,000 tiny entries\n")
print(f"Archive: {os.path.getsize(sys.argv[2]):,} bytes (bench/tiny_archive.cc); commit "
      f"{sys.argv[3]}; {len(rows)} interleaved rounds, medians; load "
      f"{min(float(r[5]) for r in rows):.2f} to {max(float(r[5]) for r in rows):.2f}.\n")
print("| run | wall s | user + system s |\n|---|---:|---:|")
print(f"| list | {list_wall:.2f} | {list_cpu:.2f} |\n| verify | {verify_wall:.2f} | {verify_cpu:.2f} |\n")
print(f"verify / list: **{verify_wall / list_wall:.2f}x** wall, {verify_cpu / list_cpu:.2f}x "
      "user + system")
PY
  cat "$results/verify.md"
  exit 0
fi

if [ "${profiles[0]}" = damaged ]; then
  ninja -C "$build" -j2 qv_damaged_archive >/dev/null
  archive="$work/damaged.res"
  [ -f "$archive" ] || "$build/bench/qv_damaged_archive" 2000 "$archive"
  out="$work/out-damaged"
  rounds="${QV_BENCH_RUNS:-5}"
  load="$(cut -d' ' -f1-3 /proc/loadavg)"
  # Every command fails (the entries are damaged): -i takes its time anyway.
  for ((round = 1; round <= rounds; round++)); do
    hyperfine -i --runs 2 --export-json "$work/damaged-$round.json" \
      --prepare "rm -rf '$out' && mkdir '$out'" \
      -n quenvadrix "cd '$out' && '$tool' '$archive'" \
      -n extract "'$pack' extract -C '$out' '$archive'" \
      -n verify "'$pack' verify '$archive'" >/dev/null
  done
  rm -rf "$out"
  python3 - "$work" "$rounds" "$archive" "$load" "$(cut -d' ' -f1-3 /proc/loadavg)" \
    "$(git -C "$root" rev-parse --short HEAD)" >"$results/damaged.md" <<'PY'
import json, os, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
times = {}
for round in range(1, rounds + 1):
    for result in json.load(open(f"{work}/damaged-{round}.json"))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
median = {name: statistics.median(values) for name, values in times.items()}
print("# extract and verify of an archive whose entries all fail\n")
print(f"Archive: {os.path.getsize(sys.argv[3]):,} bytes, 2,000 compressed entries of about "
      f"64 KiB, each stream's last byte flipped (bench/damaged_archive.cc); commit {sys.argv[6]}; "
      f"{rounds} interleaved hyperfine rounds of 2 runs each, medians; load {sys.argv[4]} before, "
      f"{sys.argv[5]} after.\n")
print("| run | median s | runs |\n|---|---:|---:|")
for name, value in median.items():
    print(f"| {name} | {value:.3f} | {len(times[name])} |")
print()
print(f"extract / quenvadrix: **{median['extract'] / median['quenvadrix']:.2f}x** "
      "(target: at most 1.25x)\n")
print(f"verify / extract: **{median['verify'] / median['extract']:.2f}x** (target: at most 1x)")
PY
  cat "$results/damaged.md"
  exit 0
fi

if [ "${profiles[0]}" = extract ]; then
  make_corpus game
  make_corpus big
  game="$work/game"
  big="$work/big"
  out="$work/out-extract"
  runs="${QV_BENCH_RUNS:-5}"
  load="$(cut -d' ' -f1-3 /proc/loadavg)"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/extract-game.json" \
    --prepare "rm -rf '$out' && mkdir '$out'" \
    -n quenvadrix "cd '$out' && '$tool' '$game/archive.res'" \
    -n extract "'$pack' extract -C '$out' '$game/archive.res'"
  rm -rf "$out" && "$pack" extract -C "$out" "$game/archive.res"
  diff -rq "$game/files" "$out/files" >/dev/null || { echo "extract: output differs" >&2; exit 1; }
  rm -rf "$out"
  # The one entry of the big corpus, its data into a pipe.
  entry="$(cd "$big" && find files -type f)"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/extract-pipe.json" \
    -n "extract -p" "'$pack' extract -p '$big/archive.res' '$entry' | cat >/dev/null" \
    -n "unzip -p" "unzip -p '$big/archive.zip' '$entry' | cat >/dev/null"
  cmp <("$pack" extract -p "$big/archive.res" "$entry") "$big/$entry" ||
    { echo "extract -p: output differs" >&2; exit 1; }
  python3 - "$work/extract-game.json" "$work/extract-pipe.json" "$load" "$(nproc)" \
    >"$results/extract.md" <<'PY'
import json, sys
def means(path):
    return {r["command"]: (r["mean"], r["stddev"] or 0.0, len(r["times"]))
            for r in json.load(open(path))["results"]}
game, pipe = means(sys.argv[1]), means(sys.argv[2])
print("# quenvadrix-pack extract\n")
print(f"Load average before the runs: {sys.argv[3]}; {sys.argv[4]} cores; "
      "hyperfine, one warm-up run, each command's runs in a row.\n")
print("| run | mean s | stddev s | runs |\n|---|---:|---:|---:|")
for table in (game, pipe):
    for name, (mean, sd, n) in table.items():
        print(f"| {name} | {mean:.3f} | {sd:.3f} | {n} |")
print()
print(f"Game corpus into an empty folder, extract / quenvadrix: "
      f"**{game['extract'][0] / game['quenvadrix'][0]:.2f}x** (target: at most 1.10x)\n")
print(f"1 GiB entry into a pipe, extract -p / unzip -p: "
      f"**{pipe['extract -p'][0] / pipe['unzip -p'][0]:.2f}x** (target: at most 1.00x)")
PY
  cat "$results/extract.md"
  exit 0
fi

if [ "$mode" = create ]; then
  missing=()
  command -v 7z >/dev/null || missing+=(p7zip-full)
  command -v zip >/dev/null || missing+=(zip)
  command -v bsdtar >/dev/null || missing+=(libarchive-tools)
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
  # name, then the command run in the corpus folder writing $out.
  creators=(
    "pack-1|'$pack' create -1 \"\$out\" files"
    "pack-6|'$pack' create \"\$out\" files"
    "pack-9|'$pack' create -9 \"\$out\" files"
    "pack-10|'$pack' create -10 \"\$out\" files"
    "pack-12|'$pack' create -12 \"\$out\" files"
    "zip-6|zip -q -r -6 \"\$out\" files"
    "7z-mx5|7z a -bd -tzip -mx=5 -mmt=2 \"\$out\" files"
    "7z-mx9|7z a -bd -tzip -mx=9 -mmt=2 \"\$out\" files"
    "bsdtar|bsdtar -a -cf \"\$out\" files"
  )
  tsv="$work/create.tsv"
  : >"$tsv"
  for profile in "${profiles[@]}"; do
    make_corpus "$profile"
    dir="$work/$profile"
    runs="${QV_BENCH_RUNS:-$([ "$profile" = big ] && echo 1 || echo 3)}"
    for ((round = 1; round <= runs; round++)); do
      for creator in "${creators[@]}"; do
        name="${creator%%|*}"
        out="$work/create-out.zip"
        rm -f "$out"
        (cd "$dir" && out="$out" /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" \
          bash -c "${creator#*|}" >/dev/null)
        echo "$profile $name $round $(cat "$work/time.txt") $(stat -c %s "$out")" \
             "$(cut -d' ' -f1 /proc/loadavg)" | tee -a "$tsv"
      done
    done
    rm -f "$work/create-out.zip"
  done
  python3 "$root/bench/summarize.py" create "$tsv" "$results/create.md"
  echo "Wrote $results/create.md"
  exit 0
fi

for profile in "${profiles[@]}"; do
  dir="$work/$profile"
  echo "== $profile"
  make_corpus "$profile"
  out="$work/out-$profile"
  load="$(cut -d' ' -f1-3 /proc/loadavg)"
  runs="${QV_BENCH_RUNS:-$([ "$profile" = big ] && echo 5 || echo 10)}"
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/$profile.hyperfine.json" \
    --prepare "rm -rf '$out' && mkdir '$out'" \
    -n quenvadrix "cd '$out' && '$tool' '$dir/archive.res'" \
    -n unzip "unzip -q -o '$dir/archive.zip' -d '$out'" \
    -n bsdtar "bsdtar -xf '$dir/archive.zip' -C '$out'"
  # Each tool's result must be the corpus itself; then its peak memory.
  : >"$work/$profile.memory"
  for name in quenvadrix unzip bsdtar; do
    rm -rf "$out" && mkdir "$out"
    case "$name" in
      quenvadrix) command=("$tool" "$dir/archive.res") ;;
      unzip) command=(unzip -q -o "$dir/archive.zip" -d "$out") ;;
      bsdtar) command=(bsdtar -xf "$dir/archive.zip" -C "$out") ;;
    esac
    (cd "$out" && /usr/bin/time -f '%M' -o "$work/time.txt" "${command[@]}" >/dev/null)
    diff -rq "$dir/files" "$out/files" >/dev/null || { echo "$name: output differs" >&2; exit 1; }
    echo "$name $(cat "$work/time.txt")" >>"$work/$profile.memory"
  done
  rm -rf "$out"
  python3 "$root/bench/summarize.py" profile "$profile" "$work/$profile.hyperfine.json" \
    "$work/$profile.memory" "$dir" "$results/summary-$profile.json" "$load"
done

python3 "$root/bench/summarize.py" report "$results"
gnuplot "$results/plot.gp"
rm -f "$results/plot.gp" "$results/plot.dat"
echo "Wrote $results/results.md and $results/results.png"
