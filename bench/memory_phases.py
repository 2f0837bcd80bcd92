#!/usr/bin/env python3
"""Where a run's peak resident memory comes from, and when.

Runs a program and samples it every few milliseconds until it ends: resident, anonymous and
file-backed memory (/proc/<pid>/smaps_rollup), its threads and the kernel's high-water mark
(VmHWM). A sample between two others misses a short rise, but the high-water mark keeps it: the
sample in which the mark last grew tells when the peak came (the start, the downloads, a run's
end) and what it was made of. At the largest sampled total the process's mappings are read
once more and split into the program and each library (file-backed and their own written
pages), the main heap, the threads' heaps, the threads' stacks and other anonymous memory.

The kernel raises its mark when it takes pages away (a release of read-only pages, a freed
block's mapping, a heap trimmed) and at the end: the mark growing between two samples means the
peak came just before such a moment between them. What the program's exit itself adds after the
last sample is not seen.

usage: memory_phases.py [--every MS] OUT program [arguments...]
  Writes OUT.samples (one line per sample), OUT.smaps (the mappings at the largest sampled
  total) and OUT.txt (the summary). Made to be put before the program of bench/crawl.sh:
    BENCH_WRAP="python3 bench/memory_phases.py /tmp/run1" bash bench/crawl.sh 0 8 <program>
  crawl.sh's peak RSS is then that of this script or the program, whichever is larger (the
  script holds some 10 MB): read the summary's instead. The program's exit status is this
  script's.
"""
import os
import re
import subprocess
import sys
import time


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def status_field(text, name):
    m = re.search(r"^%s:\s+(\d+)" % name, text, re.M)
    return int(m.group(1)) if m else 0


def split_mappings(smaps):
    """KB resident per kind of mapping: {name: [resident, anonymous]}."""
    kinds = {}
    rows = []
    for line in smaps.splitlines():
        m = re.match(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$", line)
        if m:
            rows.append({"start": int(m.group(1), 16), "size": (int(m.group(2), 16) - int(m.group(1), 16)) // 1024,
                         "perm": m.group(3), "name": m.group(4), "rss": 0, "anon": 0})
            continue
        key, _, value = line.partition(":")
        if rows and key in ("Rss", "Anonymous"):
            rows[-1]["rss" if key == "Rss" else "anon"] = int(value.split()[0])
    for i, r in enumerate(rows):
        name = r["name"]
        if not name:
            guarded = i > 0 and rows[i - 1]["perm"] == "---p" and rows[i - 1]["size"] <= 64
            if r["start"] % (64 << 20) == 0:
                name = "[thread heaps]"  # the C library's heaps of other threads: 64 MB aligned
            elif guarded and r["size"] >= 1024:
                name = "[thread stacks]"
            else:
                name = "[other anonymous]"
        entry = kinds.setdefault(name, [0, 0])
        entry[0] += r["rss"]
        entry[1] += r["anon"]
    return kinds


def main():
    args = sys.argv[1:]
    every = 0.005
    if len(args) >= 2 and args[0] == "--every":
        every = float(args[1]) / 1000
        args = args[2:]
    if len(args) < 2:
        sys.exit(__doc__)
    out, command = args[0], args[1:]
    child = subprocess.Popen(command)
    t0 = time.monotonic()
    samples = []  # (seconds, rss, anon, file, threads, hwm)
    best, best_smaps = 0, None
    while True:
        pid, wait_status = os.waitpid(child.pid, os.WNOHANG)
        if pid:
            break
        rollup = read("/proc/%d/smaps_rollup" % child.pid)
        status = read("/proc/%d/status" % child.pid)
        if not rollup or not status:
            time.sleep(every)
            continue
        fields = dict((k, int(v.split()[0])) for k, _, v in
                      (line.partition(":") for line in rollup.splitlines()[1:]) if v.strip())
        rss, anon = fields.get("Rss", 0), fields.get("Anonymous", 0)
        samples.append((time.monotonic() - t0, rss, anon, rss - anon, status_field(status, "Threads"),
                        status_field(status, "VmHWM")))
        if rss > best + 64:
            best = rss
            best_smaps = read("/proc/%d/smaps" % child.pid) or best_smaps
        time.sleep(every)
    code = os.waitstatus_to_exitcode(wait_status)
    child.returncode = code
    end = time.monotonic() - t0
    with open(out + ".samples", "w") as f:
        f.write("seconds rss_kb anon_kb file_kb threads hwm_kb\n")
        for s in samples:
            f.write("%.3f %d %d %d %d %d\n" % s)
    lines = []
    if samples:
        top = max(samples, key=lambda s: s[1])
        hwm = samples[-1][5]
        before, after = samples[0], samples[0]
        for previous, s in zip(samples, samples[1:]):
            if s[5] > previous[5]:
                before, after = previous, s
        lines.append("run %.2f s, %d samples; peak %d KB by the kernel's mark at the last sample"
                     % (end, len(samples), hwm))
        lines.append("the mark last grew between the samples at %.3f and %.3f s (%.0f%% of the run)"
                     % (before[0], after[0], 100 * after[0] / max(end, 1e-9)))
        for label, s in (("before", before), ("after", after)):
            lines.append("  %-6s rss %d, anonymous %d, file-backed %d KB, %d threads"
                         % (label, s[1], s[2], s[3], s[4]))
        lines.append("largest sampled total at %.3f s: rss %d, anonymous %d, file-backed %d KB, %d threads"
                     % (top[0], top[1], top[2], top[3], top[4]))
    if best_smaps:
        open(out + ".smaps", "w").write(best_smaps)
        lines.append("%9s %9s  mapping (at the largest sampled total)" % ("file_kb", "anon_kb"))
        kinds = split_mappings(best_smaps)
        for name, (rss, anon) in sorted(kinds.items(), key=lambda kv: -kv[1][0]):
            if rss >= 64:
                lines.append("%9d %9d  %s" % (rss - anon, anon, name))
    with open(out + ".txt", "w") as f:
        f.write("\n".join(lines) + "\n")
    sys.exit(code)


if __name__ == "__main__":
    main()
