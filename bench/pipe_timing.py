#!/usr/bin/env python3
"""Times the program's output into a pipe: when the first bytes arrive, how
long the run takes, how many reads the output took and the longest wait
between two of them (the timed flush bounds it).
  pipe_timing.py RUNS COMMAND...   (run in the folder to extract into)"""
import os
import subprocess
import sys
import time


def one_run(command):
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    arrivals = []
    while True:
        data = os.read(child.stdout.fileno(), 65536)
        if not data:
            break
        arrivals.append(time.monotonic())
    child.wait()
    end = time.monotonic()
    if child.returncode != 0:
        sys.exit(f"exit code {child.returncode}: {' '.join(command)}")
    gaps = [b - a for a, b in zip([start] + arrivals, arrivals)]
    return (arrivals[0] - start if arrivals else 0.0, end - start, len(arrivals),
            max(gaps) if gaps else 0.0)


def main():
    runs = int(sys.argv[1])
    results = [one_run(sys.argv[2:]) for _ in range(runs)]
    results.sort(key=lambda r: r[1])
    first, run, reads, gap = results[len(results) // 2]
    print(f"median of {runs} runs: first output after {first * 1000:.1f} ms of a "
          f"{run * 1000:.1f} ms run, {reads} reads, longest wait between reads "
          f"{gap * 1000:.1f} ms")


if __name__ == "__main__":
    main()
