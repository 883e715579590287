#!/usr/bin/env python3
"""The unpacker's CPU time against the one-core floor, measured side by side.

    cpu_floor.py RUNS UNPACKER FLOOR ARCHIVE OUT

Runs the unpacker (into OUT, from inside it) and the floor program
(qv_floor ARCHIVE OUT) in turn, RUNS times each, OUT emptied and the page
cache's dirty data synced before every run. The machine's speed drifts by tens
of per cent within an hour, so the two are only compared when measured
together. Prints the medians: the unpacker's wall, user and system time (of
the child process), the floor's wall, user and system time (its own report),
and the unpacker's user + system time over the floor's wall time.
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time


def fresh(out):
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    subprocess.run(["sync"], check=True)


def main():
    runs, unpacker, floor, archive, out = int(sys.argv[1]), *sys.argv[2:6]
    archive = os.path.abspath(archive)
    ours, floors = [], []
    for _ in range(runs):
        fresh(out)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run([unpacker, archive], cwd=out, stdout=subprocess.DEVNULL, check=True)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        ours.append((wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime))
        fresh(out)
        words = subprocess.run([floor, archive, out], capture_output=True, text=True,
                               check=True).stdout.split()
        # "wall W s, user U s, system S s"
        floors.append((float(words[1]), float(words[4]), float(words[7])))
    shutil.rmtree(out, ignore_errors=True)

    def median(rows, i):
        return statistics.median(row[i] for row in rows)

    cpu = statistics.median(row[1] + row[2] for row in ours)
    floor_wall = median(floors, 0)
    print(f"unpacker: wall {median(ours, 0):.3f} s, user {median(ours, 1):.3f} s, "
          f"system {median(ours, 2):.3f} s, user + system {cpu:.3f} s")
    print(f"floor:    wall {floor_wall:.3f} s, user {median(floors, 1):.3f} s, "
          f"system {median(floors, 2):.3f} s")
    print(f"unpacker's user + system over the floor's wall: {cpu / floor_wall:.2f}x "
          f"(medians of {runs} runs each, load average at the end "
          f"{' '.join(open('/proc/loadavg').read().split()[:3])})")


if __name__ == "__main__":
    main()
