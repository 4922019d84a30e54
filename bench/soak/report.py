#!/usr/bin/env python3
"""Reads the engine's "stats:" lines (QV_STATS=60) and prints the per-minute table, then each figure's
slope after the first minute as % of the first minute's figure per minute (least squares over minutes
2 to the last). Growth beyond noise is a slope of 1 % or more."""
import re
import sys

FIELDS = [("rss_kib", "RSS KiB"), ("fds", "fds"), ("threads", "threads"), ("gl", "GL objects"), ("al", "AL sources")]
rows = []
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r"stats: t=(\d+) (.*)", line.strip())
    if m:
        values = dict(kv.split("=") for kv in m.group(2).split())
        rows.append((int(m.group(1)), {k: int(values[k]) for k, _ in FIELDS}))
if not rows:
    sys.exit("report: no stats lines in " + sys.argv[1])

print("minute " + " ".join("%12s" % title for _, title in FIELDS))
for minute, (_, values) in enumerate(rows, 1):
    print("%6d " % minute + " ".join("%12d" % values[k] for k, _ in FIELDS))

later = rows[1:]
print("slope after the first minute, % of minute 1 per minute:")
worst = 0.0
for key, title in FIELDS:
    first = rows[0][1][key]
    if len(later) < 2 or first == 0:
        print("  %-11s n/a (%s)" % (title, "too few minutes" if len(later) < 2 else "minute 1 is 0"))
        continue
    xs = [t / 60.0 for t, _ in later]
    ys = [v[key] for _, v in later]
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    percent = 100.0 * slope / first
    worst = max(worst, percent)
    print("  %-11s %+.2f %%" % (title, percent))
print("growth: " + ("none beyond noise" if worst < 1.0 else "a slope of %.2f %% per minute" % worst))
