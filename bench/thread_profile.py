#!/usr/bin/env python3
"""Per-thread breakdown of one extraction, from `perf script` of a
`perf record -g` run: for each thread, the share of its samples in inflate
(the one-pass inflater counts here, its check included), the structure
check, waiting, reads, writes, file creation and the rest.

thread_profile.py PERF_SCRIPT_TEXT [TITLE]   (prints a Markdown table)

A sample is put in the first category that its call chain shows, looked at
from the leaf up: a kernel sample under a system call counts for that call.
"""
import collections
import re
import sys

# (category, patterns matched against a frame's symbol), in priority order.
CATEGORIES = [
    ("wait", [r"PauseProcessor", r"sched_yield", r"futex", r"WaitFor",
              r"pthread_cond", r"condition_variable"]),
    ("create", [r"sys_openat", r"sys_open\b", r"do_sys_open", r"sys_mkdir",
                r"sys_newfstatat", r"sys_statx", r"sys_close", r"sys_ftruncate",
                r"sys_lstat", r"sys_newlstat", r"sys_fstat"]),
    ("read", [r"sys_pread", r"sys_read\b", r"ksys_read", r"ksys_pread",
              r"sys_lseek"]),
    ("write", [r"sys_write", r"ksys_write", r"sys_pwrite"]),
    ("inflate", [r"decode_huffman", r"isal_inflate", r"igzip", r"inflate",
                 r"IsalEngine", r"ExactInflater", r"InflateAhead", r"RunExact",
                 r"OnePass",
                 r"adler", r"Adler"]),
    ("check", [r"DeflateCheck", r"deflate_format::", r"RunPair", r"PrefixCode",
               r"Reader::"]),
    ("copy", [r"memmove", r"memcpy", r"CopyStoredEntry"]),
]
ORDER = ["inflate", "check", "wait", "read", "write", "create", "copy", "other"]


def classify(frames):
    # A system call decides a kernel sample; otherwise the leaf's own kind.
    for name, patterns in CATEGORIES[:4]:
        for frame in frames:
            if any(re.search(p, frame) for p in patterns):
                return name
    leaf = frames[0] if frames else ""
    for name, patterns in CATEGORIES[4:]:
        if any(re.search(p, leaf) for p in patterns):
            return name
    # The caller of a library leaf (a memmove in the check is the check's).
    for frame in frames[1:4]:
        for name, patterns in CATEGORIES[4:6]:
            if any(re.search(p, frame) for p in patterns):
                return name
    return "other"


def main():
    path = sys.argv[1]
    title = sys.argv[2] if len(sys.argv) > 2 else ""
    counts = collections.defaultdict(collections.Counter)
    header = re.compile(r"^(\S.*?)\s+(\d+)(?:/(\d+))?\s+")
    tid = None
    frames = []

    def flush():
        if tid is not None:
            counts[tid][classify(frames)] += 1

    with open(path, errors="replace") as f:
        for line in f:
            if not line.strip():
                flush()
                tid = None
                frames = []
                continue
            if not line[0].isspace():
                m = header.match(line)
                if m:
                    pid = int(m.group(2))
                    tid = (pid, int(m.group(3) or m.group(2)))
                continue
            parts = line.split(None, 1)
            if len(parts) == 2:
                frames.append(parts[1].strip())
    flush()
    if title:
        print(f"### {title}\n")
    # The calling thread is the one whose id is the process's.
    threads = sorted(counts.items(), key=lambda kv: (kv[0][0] != kv[0][1], -sum(kv[1].values())))
    print("| thread | samples | " + " | ".join(ORDER) + " |")
    print("|---|---:|" + "---:|" * len(ORDER))
    for (pid, t), c in threads:
        samples = sum(c.values())
        label = "calling" if pid == t else "helper" if samples == max(sum(x.values()) for (p2, t2), x in threads if p2 != t2) else "other"
        shares = " | ".join(f"{100.0 * c[k] / samples:.0f} %" for k in ORDER)
        print(f"| {label} | {samples} | {shares} |")
    print()


if __name__ == "__main__":
    main()
